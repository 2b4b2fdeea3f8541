#pragma once

#include "RecognitionProvider.h"
#include "ServiceSettings.h"

#include <QAbstractSocket>
#include <QObject>
#include <QString>
#include <memory>

class QTimer;
class QWebSocket;

// Tries a recognition account on a connection of its own, beside the program's: opens the
// service, sends the START frame and one second of silence, and reports whether the service
// stayed quiet for a while after it (no error message, no close). With a provider that ends a
// stream with a frame of its own (a Vosk server, Deepgram), the stream is ended that way after
// the silence and the test reports whether the service closed it cleanly, and what it said.
// Safe to delete at any time.
class RecognitionProbe : public QObject
{
    Q_OBJECT

public:
    static constexpr int kHandshakeTimeoutMs = 10000;
    static constexpr int kChunkIntervalMs = 100;
    // Silence: 16 kHz mono 16-bit, 100 ms a chunk, one second in all.
    static constexpr int kChunkBytes = 3200;
    static constexpr int kChunks = 10;
    // How long the service must stay quiet after the silence for the account to count as working.
    static constexpr int kQuietMs = 2000;

    explicit RecognitionProbe(QObject *parent = nullptr);
    ~RecognitionProbe() override;

    // Starts a test with these values, ending a running one first (which then reports nothing).
    // spokenLanguage: the program's code of the language a provider that takes one is asked for.
    void start(const ServiceSettings &values, const QString &spokenLanguage = QStringLiteral("zh"));
    // Ends a running test without a report.
    void cancel();
    bool isRunning() const { return m_Socket != nullptr; }

    // For tests: shorter waits. The amount of silence sent stays the same.
    void setTimings(int handshakeTimeoutMs, int chunkIntervalMs, int quietMs);

signals:
    // Once per test that was not cancelled: whether the account works, and in words what happened.
    void sig_Finished(bool works, const QString &message);

private:
    void onConnected();
    void onTextMessage(const QString &message);
    void onSocketError(QAbstractSocket::SocketError error);
    void onDisconnected();
    void sendChunk();
    void finish(bool works, const QString &message);
    void dropSocket();

    // Reports on a later pass, as every other outcome is.
    void finishLater(bool works, const QString &message);

    QWebSocket *m_Socket = nullptr;
    std::unique_ptr<RecognitionProvider> m_Provider;
    // The end-of-stream frame went out.
    bool m_EndSent = false;
    // The last sentence the service sent, partial or final.
    QString m_Heard;
    QTimer *m_HandshakeTimer = nullptr;
    QTimer *m_ChunkTimer = nullptr;
    QTimer *m_QuietTimer = nullptr;
    // Counts the tests begun and ended, so a report queued for an ended one is dropped.
    quint64 m_Attempt = 0;
    int m_ChunksSent = 0;
    bool m_Connected = false;
    bool m_CertificateRejected = false;
};
