#pragma once

#include "RecognitionProvider.h"
#include "ServiceSettings.h"

// The service the program started with: its START frame opens a stream, audio waits a second
// for the gate, results are "MID_TEXT"/"FIN_TEXT" messages and errors carry "err_no"; the
// service ends a stream after an hour, so the connection hands over before that.
class BaiduProvider : public RecognitionProvider
{
public:
    explicit BaiduProvider(const ServiceSettings &settings);

    QString name() const override;
    QNetworkRequest request() const override;
    QString openingMessage() const override;
    QString openingMessageForLog() const override;
    int audioGateDelayMs() const override;
    RecognitionEvent read(const QString &message) override;
    // The service tells a refused account in a message, after the upgrade: an HTTP status at the
    // handshake is judged as any failed attempt.
    RecognitionEvent handshakeRefused(int httpStatus, const QString &reason) const override;
    bool limitsStreamLength() const override { return true; }

    // No connection receives audio before its START frame, nor in this long after it.
    static constexpr int kAudioGateDelayMs = 1000;

private:
    QUrl m_Url;
    qint64 m_AppId = 0;
    QString m_AppKey;
};
