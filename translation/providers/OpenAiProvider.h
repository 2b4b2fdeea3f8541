#pragma once

#include "ServiceSettings.h"
#include "TranslationProvider.h"

// Any OpenAI-compatible chat service (Ollama, llama.cpp's server, a cloud service): POST
// {base}/chat/completions with the model, a system prompt asking for the translation of one
// sentence on one line and nothing else, the session's last sentences and their translations as
// context, temperature 0.2, no streaming; "Authorization: Bearer <key>" where a key is set. The
// translation is choices[0].message.content without a <think>…</think> part. 401 refuses the
// account; 429 (with Retry-After) and 5xx ask to try later. A model on this machine answers one
// request at a time.
class OpenAiProvider : public TranslationProvider
{
public:
    explicit OpenAiProvider(const ServiceSettings &settings);

    QString id() const override;
    int defaultRequestsPerSecond() const override { return 2; }
    int maxInFlight() const override;
    int contextSentences() const override { return m_Context; }
    // The language in words, as the prompt names it.
    QString languageCode(const QString &code, bool asTarget) const override;
    ProviderRequest build(const QString &text, const QString &from, const QString &to,
                          const QList<QPair<QString, QString>> &context) const override;
    ProviderReply read(const ProviderAnswer &answer, const QString &text) const override;

    static QString systemPrompt(const QString &fromWords, const QString &toWords);

private:
    QUrl m_Url;
    QString m_Model;
    QString m_Key;
    int m_Context = 0;
};
