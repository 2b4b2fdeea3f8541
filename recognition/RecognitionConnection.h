#pragma once

#include "AudioBacklog.h"
#include "RecognitionProvider.h"
#include "ServiceStatus.h"

#include <QAbstractSocket>
#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <atomic>
#include <memory>

class ConfigManager;
class ConnectionHandOver;
class QTimer;
class QWebSocket;

// The connection to the speech recognition service: a secure WebSocket that opens a recognition
// stream with its START frame, takes audio once that stream's gate has opened, and is reopened
// whenever it drops: at once after a connection that worked, later and later while attempts keep
// failing, and only rarely while the service refuses the account. A watchdog gives up a handshake
// that never completes and a connection that stops answering. It tells why it waits, and knows
// nothing of microphones or captions.
//
// No speech is lost across a reconnection: from the first gate's opening on, audio that comes
// while no connection can take it waits in a backlog (AudioBacklog) and goes out on the next
// connection once its gate opens, no faster than twice real time, with the live audio behind it.
//
// The service ends every stream after an hour, so the connection is handed over before that:
// kOpenNextAfterMs after a connection's START frame the next one is opened beside it and sent
// its START frame, while the old one goes on streaming and delivering results. Once the new
// one's gate has opened, the old one's next final result (the end of a sentence) is delivered,
// the audio moves over to the new one and the old one is closed; at kForceSwitchAfterMs the
// audio moves over without waiting for a sentence end. Results come from one connection at a
// time: nothing the old one says after the switch is delivered. A planned hand-over is no
// reconnection: the status does not change. Should the old connection end while the new one is
// opening, the new one is given up and the ordinary reconnection (with the backlog) takes over;
// should the new one fail, it is tried again while the old one goes on.
//
// What differs between services — the request, the frame that opens a stream and its gate, the
// keep-alive, the end of a stream, what a message means, whether streams last an hour at most —
// comes from the provider the service settings choose (RecognitionProvider, a new one for each
// connection); everything above holds for every provider. A provider that needs a keep-alive gets
// one whenever no audio has gone for kKeepAliveAfterMs; one with an end-of-stream frame gets it
// before the closing handshake, and the service's last results are delivered before it closes.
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
    // No more connection attempts; the open connection, if any, is closed with a closing
    // handshake (an attempt still under way is aborted). Its end is reported as any other's.
    // start() opens a new one. Audio waiting to go out is dropped: a new start() begins afresh,
    // dropping audio until its own first gate opens.
    void stop();
    bool isStarted() const { return m_IsStarted; }
    // The program ends: a stream whose provider ends it with a frame of its own (a Vosk server,
    // Deepgram) gets that frame now, written at once; nothing else changes. No event loop is
    // needed.
    void endStreamAtExit();

    // Whether audio goes out now: the connection is open and its gate has opened.
    bool canSendAudio() const { return m_CanSendAudio; }
    // One chunk of PCM, captured after the one before. Before the first gate since start() opened
    // it is dropped. After that it goes out as one binary message if the gate is open and nothing
    // waits; otherwise it waits in the backlog, behind what came before.
    void sendAudio(const QByteArray &chunk);
    // Whether audio of an outage is being sent (the backlog drains).
    bool isCatchingUp() const { return m_CatchingUp; }
    // Off: audio that comes while the gate is closed is dropped, as if there were no backlog. For
    // measurements of what the backlog saves.
    void setBacklogEnabled(bool enabled);

    // Other limits for the watchdog than kHandshakeTimeoutMs and kSilenceTimeoutMs, for tests that
    // cannot wait that long. Takes effect from the next connection attempt on.
    void setTimeouts(int handshakeTimeoutMs, int silenceTimeoutMs);
    // Other delays than the program's for the waits between attempts (kReconnectDelayMs doubling
    // up to kMaxReconnectDelayMs; kRefusedReconnectDelayMs) and for a connection to count as
    // working (kWorksAfterMs), for tests that cannot wait that long.
    void setReconnectDelays(int firstMs, int maxMs, int refusedMs, int worksAfterMs);
    // Other times than kOpenNextAfterMs and kForceSwitchAfterMs for the hand-over to the next
    // connection, for tests that cannot wait an hour. Takes effect from the next START frame on.
    void setHandOverTimes(int openNextAfterMs, int forceSwitchAfterMs);

    // The account or the endpoint changed: a refused account may be accepted now, so the next
    // attempt comes at once (the open connection, if any, is replaced by one with the new values).
    void accountChanged();
    // The pair's spoken language changed: a stream that carries the language is replaced by one
    // with the new language; others go on.
    void languageChanged();
    // The name of the provider of the connection in use (or the last one); empty before any.
    QString providerName() const { return m_ProviderName; }
    // Another wait than kKeepAliveAfterMs before a keep-alive goes, for tests that cannot wait that
    // long. Takes effect from the next connection on.
    void setKeepAliveAfter(int ms) { m_KeepAliveAfterMs = ms; }

    // No connection receives audio before its START frame, nor in this long after it.
    static constexpr int kAudioGateDelayMs = 1000;
    static constexpr int kReconnectDelayMs = 500;
    // Attempts that fail one after another wait twice as long as the one before, up to this.
    static constexpr int kMaxReconnectDelayMs = 30000;
    // A service that refused the account is asked again this rarely, until the account changes.
    static constexpr int kRefusedReconnectDelayMs = 30000;
    // A connection works once its START frame was sent and either a result came or it stayed open
    // this long without an error message; the drop of one that worked is followed by a new attempt
    // after kReconnectDelayMs.
    static constexpr int kWorksAfterMs = 2000;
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
    // The service ends a stream an hour after its START frame. This long after it the next
    // connection is opened beside it...
    static constexpr int kOpenNextAfterMs = 55 * 60 * 1000;
    // ... and takes over at the old one's next final result, or at the latest this long after it.
    static constexpr int kForceSwitchAfterMs = 59 * 60 * 1000;
    // A provider that needs a keep-alive gets one when no audio has gone for this long (a pause,
    // a source with nothing playing, a backlog that has not started to drain).
    static constexpr int kKeepAliveAfterMs = 4000;

signals:
    // A whole text message of the service, delivered on a later pass of the event loop than the
    // one that received it.
    void sig_MessageReceived(const QString &message);
    // What such a message says, right after it: the sentence being recognised, or (isFinal) the
    // whole of a sentence that has ended. A message that repeats the one before is neither
    // delivered nor read again.
    void sig_Result(bool isFinal, const QString &text);
    // The chosen provider does not recognise the pair's spoken language: no connection is opened
    // until the language or the service settings change.
    void sig_LanguageNotRecognised(const QString &language);
    // A connection that was open has ended (dropped, given up or replaced).
    void sig_ConnectionEnded();
    // A connection attempt begins.
    void sig_Connecting();
    // The connection works (see kWorksAfterMs).
    void sig_Working();
    // The connection dropped or an attempt failed; the next attempt comes in delayMs. errNo and
    // errMsg: the error message the service sent before (0: none); errorText: the socket's words.
    void sig_Reconnecting(ServiceStatus::DropReason reason, int delayMs, int errNo, const QString &errMsg,
                          const QString &errorText);
    // The service refused the account (an error message, then its close, before any result); the
    // next attempt comes in delayMs, or at once when the account changes.
    void sig_AccountRefused(int errNo, const QString &errMsg, int delayMs);
    // The backlog started or stopped draining.
    void sig_CatchingUp(bool catchingUp);
    // A message of `bytes` bytes of audio was written to the connection. The protocol has no
    // acknowledgements: whether it reached the service is known only from what the service says.
    void sig_AudioSent(int bytes);

private:
    // Connects the socket in use (m_WebSocket) to this.
    void wireSocket();
    void openConnection();
    // What every attempt starts from, a new one (not open, not working yet) and a standby
    // connection taking over (open, and working as the one it replaces).
    void beginAttempt(bool isOpen, bool works);
    void sendStartFrame();
    void onDisconnected();
    // What every end of a connection stops, without scheduling the next attempt.
    void onDisconnectedQuietly();
    // Decides the wait before the next attempt, tells why, and starts it.
    void scheduleReconnect();
    void onSocketConnected();
    // A pong or a frame came: the connection is alive.
    void onHeardFromService();
    void onHandshakeTimeout();
    void onSilenceTimeout();
    // Ends the current connection attempt; it is reopened after the usual delay.
    void abandonConnection(ServiceStatus::DropReason reason);
    void onTextMessage(const QString &message);
    // Acts on what a message of the connection in use says (its errors, a result that shows the
    // connection works, the end of a sentence for a hand-over).
    void noteEvent(const RecognitionEvent &event);
    void deliver(const QString &message, const RecognitionEvent &event);
    std::unique_ptr<RecognitionProvider> createProvider() const;
    void onKeepAliveDue();
    // The socket failed its opening handshake with an HTTP status instead of the upgrade.
    void noteHandshakeRefusal();
    void onConnectionWorks();
    // Why the attempt that just ended failed.
    ServiceStatus::DropReason dropReason(QString *errorText) const;
    // Sends what the backlog lets go now, and comes back when it lets the next frame go.
    void pumpAudio();
    void setCatchingUp(bool catchingUp);
    // The hand-over's times for the connection in use, counted from its START frame sent
    // sinceStartMs ago.
    void armHandOver(qint64 sinceStartMs);
    void stopHandOver();
    void onOpenNextDue();
    // The latest time for the connection in use has come.
    void onForceSwitchDue();
    void switchToNext();

    ConfigManager *m_Config = nullptr;
    QWebSocket *m_WebSocket = nullptr;
    // The protocol of the connection in use.
    std::unique_ptr<RecognitionProvider> m_Provider;
    QString m_ProviderName;
    std::atomic_bool m_CanSendAudio{false};
    bool m_IsStarted = false;
    // Counts START frames; a gate timer only opens the gate for the connection that armed it.
    quint64 m_StartCount = 0;
    quint64 m_ConnectionAttempts = 0;
    bool m_IsReconnectPending = false;
    // Set while the connection is replaced on purpose: its drop schedules nothing.
    bool m_IsReplacing = false;
    bool m_IsSslConfigurationStale = false;

    // The current attempt: what happened on it.
    bool m_WasOpen = false;
    bool m_IsEndReported = false;
    bool m_Works = false;
    bool m_GotResult = false;
    int m_ErrNo = 0;
    QString m_ErrMsg;
    RecognitionEvent::Meaning m_ErrMeaning = RecognitionEvent::Meaning::Unknown;
    bool m_SawSslErrors = false;
    QAbstractSocket::SocketError m_SocketError = QAbstractSocket::UnknownSocketError;
    QString m_SocketErrorText;
    // Set when the watchdog ended the attempt.
    bool m_IsAbandoned = false;
    ServiceStatus::DropReason m_AbandonReason = ServiceStatus::DropReason::NetworkError;

    // Attempts that failed one after another (the drop of a working connection counts as one).
    int m_FailedAttempts = 0;
    int m_FirstReconnectDelayMs = kReconnectDelayMs;
    int m_MaxReconnectDelayMs = kMaxReconnectDelayMs;
    int m_RefusedReconnectDelayMs = kRefusedReconnectDelayMs;

    QTimer *m_ReconnectTimer = nullptr;
    // From the START frame on, until the connection counts as working.
    QTimer *m_WorksTimer = nullptr;

    // Runs from openConnection() until the socket reports the connection open.
    QTimer *m_HandshakeTimer = nullptr;
    // While the connection is open: sends a ping on every tick.
    QTimer *m_PingTimer = nullptr;
    // While the connection is open: restarted by every pong and frame from the service.
    QTimer *m_SilenceTimer = nullptr;
    QElapsedTimer m_SinceHeard;

    AudioBacklog m_Backlog;
    // Brings the backlog's next frame out when its pace lets it go.
    QTimer *m_PumpTimer = nullptr;
    bool m_BacklogEnabled = true;
    // A gate has opened since start(): from then on no audio is dropped.
    bool m_GateHasOpened = false;
    bool m_CatchingUp = false;

    // The planned hand-over to the next connection.
    ConnectionHandOver *m_HandOver = nullptr;
    int m_OpenNextAfterMs = kOpenNextAfterMs;
    int m_ForceSwitchAfterMs = kForceSwitchAfterMs;
    QTimer *m_OpenNextTimer = nullptr;
    QTimer *m_ForceSwitchTimer = nullptr;
    // The connection in use has reached its latest time: the next one takes over once ready.
    bool m_IsSwitchForced = false;
    // Next connections that failed one after another during this hand-over.
    int m_HandOverFailures = 0;

    // The keep-alive, for providers that need one: since the last audio or keep-alive went out.
    QTimer *m_KeepAliveTimer = nullptr;
    QElapsedTimer m_SinceAudio;
    int m_KeepAliveAfterMs = kKeepAliveAfterMs;
};
