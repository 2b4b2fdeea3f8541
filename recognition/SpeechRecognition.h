#pragma once

#include "TranslationData.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <atomic>

class ConfigManager;
class QAudioDeviceInfo;
class QIODevice;
class QThread;
class QTimer;
class QWebSocket;
class TranslationManager;

// The one connection to the speech recognition service, and the capture loop that feeds it.
//
// Everything but the capture loop runs on the thread the recognizer lives on (the GUI thread):
// the socket, its timers, result parsing and the caption model. The capture loop runs on a
// worker thread of its own and hands every chunk to the socket's thread.
class SpeechRecognition : public QObject
{
    Q_OBJECT

public:
    // The process-wide recognizer on the process-wide configuration store and caption model.
    static SpeechRecognition *instance();

    explicit SpeechRecognition(QObject *parent = nullptr);
    // A recognizer on the given store and model, which must outlive it.
    SpeechRecognition(ConfigManager *config, TranslationDatas *model, QObject *parent = nullptr);
    // Stops the capture loop and waits for it, then closes the connection.
    ~SpeechRecognition() override;

    void startRecognition();

    // Other limits for the connection watchdog than the program's (kHandshakeTimeoutMs,
    // kSilenceTimeoutMs), for tests that cannot wait that long. Takes effect from the next
    // connection attempt on.
    void setConnectionTimeouts(int handshakeTimeoutMs, int silenceTimeoutMs);

    // No connection receives audio before its START frame, nor in this long after it.
    static constexpr int kAudioGateDelayMs = 1000;
    static constexpr int kReconnectDelayMs = 500;
    // Chunks are read from the microphone this often, at most kMaxChunkBytes at a time.
    static constexpr int kReadIntervalMs = 10;
    static constexpr int kMaxChunkBytes = 4096;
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
    // At process exit, how long the capture thread is given to leave.
    static constexpr unsigned long kExitWaitMs = 3000;

signals:
    void sig_RecognitionStatusChanged(TranslationData data);
    void sig_OpenConnectError(QString errorMsg);

private:
    // Connection (SpeechRecognition.cpp)
    void openConnection();
    void sendStartFrame();
    void onDisconnected();
    void sendAudio(const QByteArray &chunk);

    // Connection watchdog (SpeechRecognition.cpp)
    void onSocketConnected();
    // A pong or a frame came: the connection is alive.
    void onHeardFromService();
    void onHandshakeTimeout();
    void onSilenceTimeout();
    // Ends the current connection attempt; it is reopened after the usual delay.
    void abandonConnection();

    // Ends the capture loop and waits for its thread up to the given time.
    void stopCapture(unsigned long timeoutMs);

    // Capture loop on the worker thread (AudioCapture.cpp)
    void captureAudio();
    // The configured microphone, or the system's default one when none is configured.
    QAudioDeviceInfo chosenDevice() const;
    // Until stopped, the microphone changes, or (when it is gone) the microphone goes away.
    void readAudio(QIODevice *stream, const QAudioDeviceInfo &device);
    // Until stopped or the microphone changes; with untilUsable also until the chosen
    // microphone can be opened (it was missing, or did not record the format, and now does).
    void waitForDevice(bool untilUsable);

    // Results and translation answers (ResultParser.cpp)
    void parseResult(const QString &message);
    void onTranslationFinished(const QString &srcText, const QString &dstText, const QString &from,
                               const QString &to);
    void onTranslationFailed(const QString &srcText);
    void notifyStatusChanged(const TranslationData &data);

    QWebSocket *m_WebSocket = nullptr;
    TranslationManager *m_TranslationManager = nullptr;
    std::atomic_bool m_CanSendAudio{false};
    std::atomic_bool m_IsStopped{true};
    std::atomic_bool m_IsDeviceChanged{false};

    ConfigManager *m_Config = nullptr;
    TranslationDatas *m_Model = nullptr;
    QThread *m_CaptureThread = nullptr;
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
