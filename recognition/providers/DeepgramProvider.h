#pragma once

#include "RecognitionProvider.h"

#include <QStringList>
#include <QUrl>

// Deepgram's live streaming API: the stream's parameters go in the URL's query and the key in an
// "Authorization: Token …" header; audio goes at once as binary PCM frames. "Results" messages
// carry interim text (is_final false), final segments (is_final true) and the end of an utterance
// (speech_final true, or an "UtteranceEnd" message); the sentence is the final segments since the
// last end. While no audio goes a {"type":"KeepAlive"} frame keeps the stream open (the service
// closes it after about 10 s with neither); {"type":"CloseStream"} ends it. A refused key is a 401
// at the handshake, a key without credit a 402, too many streams a 429.
class DeepgramProvider : public RecognitionProvider
{
public:
    // language: the service's own code (deepgramLanguage()).
    DeepgramProvider(const QUrl &url, const QString &model, const QString &language, const QString &key);

    // The service's code for one of the program's language codes; empty for one it does not
    // recognise.
    static QString deepgramLanguage(const QString &programLanguage);

    QString name() const override;
    QNetworkRequest request() const override;
    QString openingMessage() const override;
    QString keepAliveMessage() const override;
    QString endOfStreamMessage() const override;
    RecognitionEvent read(const QString &message) override;
    bool carriesLanguage() const override { return true; }

    // An utterance ends after this much silence even where no final segment says so.
    static constexpr int kUtteranceEndMs = 1000;
    static constexpr int kMaxMessageChars = 256 * 1024;

private:
    // The final segments since the last end, joined.
    QString finals() const;
    RecognitionEvent endSentence();
    RecognitionEvent partial(const QString &text);

    QUrl m_Url;
    QString m_Model;
    QString m_Language;
    QString m_Key;
    QStringList m_Finals;
    QString m_LastPartial;
};
