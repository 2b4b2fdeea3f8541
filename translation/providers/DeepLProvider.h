#pragma once

#include "ServiceSettings.h"
#include "TranslationProvider.h"

// DeepL API v2: POST {host}/v2/translate, "Authorization: DeepL-Auth-Key <key>", JSON
// {"text":[…],"source_lang","target_lang"}; the host is the free one for keys ending in ":fx".
// Answers {"translations":[{"detected_source_language","text"}]}; 403 key refused, 429 too many
// requests, 456 quota used up (final until the user acts), 5xx busy.
class DeepLProvider : public TranslationProvider
{
public:
    explicit DeepLProvider(const ServiceSettings &settings);

    QString id() const override;
    int defaultRequestsPerSecond() const override { return 5; }
    QString languageCode(const QString &code, bool asTarget) const override;
    ProviderRequest build(const QString &text, const QString &from, const QString &to,
                          const QList<QPair<QString, QString>> &context) const override;
    ProviderReply read(const ProviderAnswer &answer, const QString &text) const override;

    // The host a key belongs to without a deeplUrl setting.
    static QUrl hostForKey(const QString &key);

private:
    QUrl m_Url;
    QString m_Key;
};
