#pragma once

#include "RecognitionProvider.h"

#include <QUrl>

// A Vosk server (self-hosted, offline): a text frame with the sample rate opens the stream, audio
// goes at once as binary PCM frames, and the server answers every frame with the sentence so far
// ({"partial" : "…"}) or, when a sentence ends, its text ({"text" : "…", "result" : […]}). The
// exact text {"eof" : 1} ends the stream: the server sends the last result and closes. There is
// no account; the server's model decides the language.
class VoskProvider : public RecognitionProvider
{
public:
    explicit VoskProvider(const QUrl &url);

    QString name() const override;
    QNetworkRequest request() const override;
    // The server assumes 8 kHz without it.
    QString openingMessage() const override;
    QString endOfStreamMessage() const override;
    RecognitionEvent read(const QString &message) override;

    // A message longer than this is no sentence, and is not read.
    static constexpr int kMaxMessageChars = 256 * 1024;

private:
    QUrl m_Url;
    // The partial text last passed on: the server repeats it about a hundred times a second.
    QString m_LastPartial;
    bool m_HasPartial = false;
};
