#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <atomic>

class ConfigManager;
class QTimer;
class QWebSocket;

// The connection to the speech recognition service: a secure WebSocket that opens a recognition
// stream with its START frame, takes audio once that stream's gate has opened, and is reopened
// whenever it drops. A watchdog gives up a handshake that never completes and a connection that
// stops answering. It knows nothing of microphones or captions.
//
// Lives on one thread (the GUI thread); canSendAudio() may be read from any thread.
class RecognitionConnection : public QObject
{
    Q_OBJECT

public:
    // Endpoint and credentials come from the store's service settings, read anew for every
    // connection attempt; the trusted CAs once, here.
    explicit RecognitionConnection(ConfigManager *config, QObject *parent = nullptr);
    ~RecognitionConnection() override;

    // Opens the first connection; from then on every drop is followed by a new one. A second
    // call does nothing.
    void start();
    // No more connection attempts; the open connection, if any, is aborted.
    void stop();
    bool isStarted() const { return m_IsStarted; }

    // Whether audio goes out now: the connection is open and its gate has opened.
    bool canSendAudio() const { return m_CanSendAudio; }
    // One chunk of PCM as one binary message, if the gate is open; otherwise it is dropped.
    void sendAudio(const QByteArray &chunk);

    // Other limits for the watchdog than kHandshakeTimeoutMs and kSilenceTimeoutMs, for tests that
    // cannot wait that long. Takes effect from the next connection attempt on.
    void setTimeouts(int handshakeTimeoutMs, int silenceTimeoutMs);

    // No connection receives audio before its START frame, nor in this long after it.
    static constexpr int kAudioGateDelayMs = 1000;
    static constexpr int kReconnectDelayMs = 500;
    // A server that accepts the TCP connection and then says nothing leaves the socket connecting
    // for ever, without a disconnection: an opening handshake (TCP, TLS, WebSocket) that has not
    // completed in this time is given up, and the connection reopened as after a drop.
    static constexpr int kHandshakeTimeoutMs = 10000;
    // Likewise an open connection that went silent (a network change, a proxy that dropped the
    // flow): it is pinged with WebSocket control frames, and when neither a pong nor any message
    // has come for this long it is given up and reopened.
    static constexpr int kSilenceTimeoutMs = 10000;
    // Pings go out this many times per silence limit.
    static constexpr int kPingsPerSilenceTimeout = 4;

signals:
    // A whole text message of the service, delivered on a later pass of the event loop than the
    // one that received it.
    void sig_MessageReceived(const QString &message);

private:
    void openConnection();
    void sendStartFrame();
    void onDisconnected();
    void onSocketConnected();
    // A pong or a frame came: the connection is alive.
    void onHeardFromService();
    void onHandshakeTimeout();
    void onSilenceTimeout();
    // Ends the current connection attempt; it is reopened after the usual delay.
    void abandonConnection();

    ConfigManager *m_Config = nullptr;
    QWebSocket *m_WebSocket = nullptr;
    std::atomic_bool m_CanSendAudio{false};
    bool m_IsStarted = false;
    // Counts START frames; a gate timer only opens the gate for the connection that armed it.
    quint64 m_StartCount = 0;
    quint64 m_ConnectionAttempts = 0;
    bool m_IsReconnectPending = false;

    // Runs from openConnection() until the socket reports the connection open.
    QTimer *m_HandshakeTimer = nullptr;
    // While the connection is open: sends a ping on every tick.
    QTimer *m_PingTimer = nullptr;
    // While the connection is open: restarted by every pong and frame from the service.
    QTimer *m_SilenceTimer = nullptr;
    QElapsedTimer m_SinceHeard;
};
