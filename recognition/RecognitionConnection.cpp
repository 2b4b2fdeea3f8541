#include "RecognitionConnection.h"

#include "ConfigManager.h"
#include "ConnectionHandOver.h"
#include "Logging.h"
#include "RecognitionProviders.h"

#include <QAbstractSocket>
#include <QList>
#include <QRegularExpression>
#include <QSslError>
#include <QTimer>
#include <QWebSocket>

RecognitionConnection::RecognitionConnection(ConfigManager *config, QObject *parent)
    : QObject(parent)
    , m_Config(config)
    , m_WebSocket(new QWebSocket(QString(), QWebSocketProtocol::Version13, this))
{
    qRegisterMetaType<QAbstractSocket::SocketError>();
    qRegisterMetaType<QAbstractSocket::SocketState>();
    qRegisterMetaType<QList<QSslError>>();
    qRegisterMetaType<ServiceStatus::DropReason>();

    // The service is trusted through the system's CAs and the configured extra ones; TLS errors
    // are never ignored, so a certificate that does not verify fails the handshake.
    m_WebSocket->setSslConfiguration(m_Config->serviceSettings().sslConfiguration());

    wireSocket();

    m_HandshakeTimer = new QTimer(this);
    m_HandshakeTimer->setSingleShot(true);
    m_HandshakeTimer->setTimerType(Qt::PreciseTimer);
    connect(m_HandshakeTimer, &QTimer::timeout, this, &RecognitionConnection::onHandshakeTimeout);
    m_PingTimer = new QTimer(this);
    connect(m_PingTimer, &QTimer::timeout, this, [this] { m_WebSocket->ping(); });
    m_SilenceTimer = new QTimer(this);
    m_SilenceTimer->setSingleShot(true);
    m_SilenceTimer->setTimerType(Qt::PreciseTimer);
    connect(m_SilenceTimer, &QTimer::timeout, this, &RecognitionConnection::onSilenceTimeout);
    setTimeouts(kHandshakeTimeoutMs, kSilenceTimeoutMs);

    m_ReconnectTimer = new QTimer(this);
    m_ReconnectTimer->setSingleShot(true);
    m_ReconnectTimer->setTimerType(Qt::PreciseTimer);
    connect(m_ReconnectTimer, &QTimer::timeout, this, [this] {
        m_IsReconnectPending = false;
        if (m_IsStarted)
            openConnection();
    });
    m_WorksTimer = new QTimer(this);
    m_WorksTimer->setSingleShot(true);
    m_WorksTimer->setTimerType(Qt::PreciseTimer);
    m_WorksTimer->setInterval(kWorksAfterMs);
    connect(m_WorksTimer, &QTimer::timeout, this, [this] {
        if (m_ErrNo == 0 && m_WebSocket->state() == QAbstractSocket::ConnectedState)
            onConnectionWorks();
    });

    m_KeepAliveTimer = new QTimer(this);
    m_KeepAliveTimer->setSingleShot(true);
    connect(m_KeepAliveTimer, &QTimer::timeout, this, &RecognitionConnection::onKeepAliveDue);

    m_PumpTimer = new QTimer(this);
    m_PumpTimer->setSingleShot(true);
    m_PumpTimer->setTimerType(Qt::PreciseTimer);
    connect(m_PumpTimer, &QTimer::timeout, this, &RecognitionConnection::pumpAudio);

    m_HandOver = new ConnectionHandOver(m_Config, this);
    connect(m_HandOver, &ConnectionHandOver::sig_Ready, this, [this] {
        // Forced already: no sentence end to wait for.
        if (m_IsSwitchForced)
            switchToNext();
    });
    connect(m_HandOver, &ConnectionHandOver::sig_Failed, this, [this] {
        // The connection in use goes on; the next one is tried again, later and later as attempts
        // keep failing.
        if (!m_IsStarted || m_WebSocket->state() != QAbstractSocket::ConnectedState)
            return;
        const qint64 doubled = qint64(m_FirstReconnectDelayMs) << qMin(m_HandOverFailures, 20);
        ++m_HandOverFailures;
        m_OpenNextTimer->start(int(qMin<qint64>(doubled, m_MaxReconnectDelayMs)));
    });
    // Precise: a coarse timer may fire minutes early on an hour's interval.
    m_OpenNextTimer = new QTimer(this);
    m_OpenNextTimer->setSingleShot(true);
    m_OpenNextTimer->setTimerType(Qt::PreciseTimer);
    connect(m_OpenNextTimer, &QTimer::timeout, this, &RecognitionConnection::onOpenNextDue);
    m_ForceSwitchTimer = new QTimer(this);
    m_ForceSwitchTimer->setSingleShot(true);
    m_ForceSwitchTimer->setTimerType(Qt::PreciseTimer);
    connect(m_ForceSwitchTimer, &QTimer::timeout, this, &RecognitionConnection::onForceSwitchDue);
}

void RecognitionConnection::wireSocket()
{
    // What the service says decides how soon a dropped connection is tried again: seen at once,
    // before the close that may follow an error message. Results are delivered as whole messages
    // only, each on a pass of its own.
    connect(m_WebSocket, &QWebSocket::textMessageReceived, this, &RecognitionConnection::onTextMessage,
            Qt::DirectConnection);
    connect(
        m_WebSocket, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), this,
        [this](QAbstractSocket::SocketError error) {
            m_SocketError = error;
            m_SocketErrorText = m_WebSocket->errorString();
            noteHandshakeRefusal();
        },
        Qt::DirectConnection);
    connect(
        m_WebSocket, &QWebSocket::sslErrors, this, [this] { m_SawSslErrors = true; }, Qt::DirectConnection);
    connect(
        m_WebSocket, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), this,
        [this](QAbstractSocket::SocketError error) {
            qCDebug(lcRecognition) << "QWebSocket::error:" << error << m_WebSocket->errorString();
        },
        Qt::QueuedConnection);
    // Only a disconnection leads to a new connection, but some errors on an open connection (a
    // TLS record that does not decrypt, for one) leave the stream dead while the TCP connection
    // stays up. Such a connection is ended, which then takes the ordinary way to a new one.
    connect(
        m_WebSocket, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), this,
        [this] {
            if (m_WebSocket->state() != QAbstractSocket::ConnectedState)
                return;
            const quint64 attempt = m_ConnectionAttempts;
            QMetaObject::invokeMethod(
                this,
                [this, attempt] {
                    if (attempt == m_ConnectionAttempts &&
                        m_WebSocket->state() != QAbstractSocket::UnconnectedState)
                        m_WebSocket->abort();
                },
                Qt::QueuedConnection);
        },
        Qt::DirectConnection);
    connect(m_WebSocket, &QWebSocket::connected, this, &RecognitionConnection::sendStartFrame,
            Qt::QueuedConnection);
    // The watchdog follows the socket as it goes: a connection that opens is watched from then on.
    connect(m_WebSocket, &QWebSocket::connected, this, &RecognitionConnection::onSocketConnected,
            Qt::DirectConnection);
    connect(m_WebSocket, &QWebSocket::pong, this, &RecognitionConnection::onHeardFromService,
            Qt::DirectConnection);
    connect(m_WebSocket, &QWebSocket::textFrameReceived, this, &RecognitionConnection::onHeardFromService,
            Qt::DirectConnection);
    connect(m_WebSocket, &QWebSocket::binaryFrameReceived, this, &RecognitionConnection::onHeardFromService,
            Qt::DirectConnection);
    connect(m_WebSocket, &QWebSocket::disconnected, this, &RecognitionConnection::onDisconnected,
            Qt::DirectConnection);
    connect(
        m_WebSocket, &QWebSocket::sslErrors, this,
        [](const QList<QSslError> &errors) { qCDebug(lcRecognition) << "QWebSocket::sslErrors:" << errors; },
        Qt::QueuedConnection);
    connect(
        m_WebSocket, &QWebSocket::stateChanged, this,
        [](QAbstractSocket::SocketState state) {
            qCDebug(lcRecognition) << "QWebSocket::stateChanged:" << state;
        },
        Qt::QueuedConnection);
}

RecognitionConnection::~RecognitionConnection()
{
    m_IsStarted = false;
    // The socket reports its last disconnection while it goes; nothing here is to hear it.
    disconnect(m_WebSocket, nullptr, this, nullptr);
    delete m_WebSocket;
}

void RecognitionConnection::start()
{
    if (m_IsStarted)
        return;
    // A connection still closing after stop() goes now; its end was reported or is reported here.
    if (m_WebSocket->state() != QAbstractSocket::UnconnectedState)
        m_WebSocket->abort();
    m_IsStarted = true;
    // A fresh start: no failures behind it.
    m_FailedAttempts = 0;
    openConnection();
}

void RecognitionConnection::stop()
{
    m_IsStarted = false;
    m_IsReconnectPending = false;
    m_ReconnectTimer->stop();
    m_WorksTimer->stop();
    m_HandshakeTimer->stop();
    m_PingTimer->stop();
    m_SilenceTimer->stop();
    m_CanSendAudio = false;
    ++m_StartCount;
    // A new start begins afresh: no audio from before it, and none before its first gate.
    m_PumpTimer->stop();
    m_Backlog.clear();
    m_GateHasOpened = false;
    setCatchingUp(false);
    stopHandOver();
    m_KeepAliveTimer->stop();
    const QString endOfStream = m_Provider ? m_Provider->endOfStreamMessage() : QString();
    if (m_WebSocket->state() == QAbstractSocket::ConnectedState && !endOfStream.isEmpty()) {
        // The stream is ended the provider's way: the service sends its last results, which are
        // delivered, and closes; one that does not is left after the handshake limit.
        qCDebug(lcRecognition) << "sendText:" << endOfStream;
        m_WebSocket->sendTextMessage(endOfStream);
        m_WebSocket->flush();
        const quint64 attempt = m_ConnectionAttempts;
        QTimer::singleShot(m_HandshakeTimer->interval(), this, [this, attempt] {
            if (!m_IsStarted && attempt == m_ConnectionAttempts &&
                m_WebSocket->state() != QAbstractSocket::UnconnectedState)
                m_WebSocket->abort();
        });
    } else if (m_WebSocket->state() == QAbstractSocket::ConnectedState) {
        // An open connection ends with a closing handshake, as a client that is done; a service
        // that does not answer it is left after the handshake limit.
        m_WebSocket->close(QWebSocketProtocol::CloseCodeNormal);
        const quint64 attempt = m_ConnectionAttempts;
        QTimer::singleShot(m_HandshakeTimer->interval(), this, [this, attempt] {
            if (!m_IsStarted && attempt == m_ConnectionAttempts &&
                m_WebSocket->state() != QAbstractSocket::UnconnectedState)
                m_WebSocket->abort();
        });
    } else if (m_WebSocket->state() != QAbstractSocket::UnconnectedState) {
        m_WebSocket->abort();
    }
}

void RecognitionConnection::endStreamAtExit()
{
    const QString endOfStream = m_Provider ? m_Provider->endOfStreamMessage() : QString();
    if (endOfStream.isEmpty() || m_WebSocket->state() != QAbstractSocket::ConnectedState)
        return;
    qCDebug(lcRecognition) << "sendText:" << endOfStream;
    m_WebSocket->sendTextMessage(endOfStream);
    m_WebSocket->flush();
}

void RecognitionConnection::setTimeouts(int handshakeTimeoutMs, int silenceTimeoutMs)
{
    m_HandshakeTimer->setInterval(handshakeTimeoutMs);
    m_SilenceTimer->setInterval(silenceTimeoutMs);
    m_PingTimer->setInterval(qMax(1, silenceTimeoutMs / kPingsPerSilenceTimeout));
}

void RecognitionConnection::setReconnectDelays(int firstMs, int maxMs, int refusedMs, int worksAfterMs)
{
    m_FirstReconnectDelayMs = firstMs;
    m_MaxReconnectDelayMs = maxMs;
    m_RefusedReconnectDelayMs = refusedMs;
    m_WorksTimer->setInterval(worksAfterMs);
}

void RecognitionConnection::accountChanged()
{
    m_IsSslConfigurationStale = true;
    m_FailedAttempts = 0;
    if (!m_IsStarted)
        return;
    m_ReconnectTimer->stop();
    m_IsReconnectPending = false;
    m_IsReplacing = true;
    if (m_WebSocket->state() != QAbstractSocket::UnconnectedState)
        m_WebSocket->abort();
    m_IsReplacing = false;
    onDisconnectedQuietly();
    openConnection();
}

void RecognitionConnection::languageChanged()
{
    if (!m_IsStarted)
        return;
    // A connection that waits for a language its provider recognises, or one whose stream
    // carries the language, starts anew; any other goes on.
    if (m_Provider && !m_Provider->carriesLanguage())
        return;
    if (!m_Provider && !m_ProviderName.isEmpty() &&
        !RecognitionProviders::carriesLanguage(m_Config->serviceSettings()))
        return;
    accountChanged();
}

std::unique_ptr<RecognitionProvider> RecognitionConnection::createProvider() const
{
    return RecognitionProviders::create(m_Config->serviceSettings(), m_Config->translationFrom());
}

void RecognitionConnection::openConnection()
{
    beginAttempt(false, false);
    if (m_IsSslConfigurationStale) {
        // Another CA file may have been configured.
        m_IsSslConfigurationStale = false;
        m_WebSocket->setSslConfiguration(m_Config->serviceSettings().sslConfiguration());
    }
    m_Provider = createProvider();
    if (!m_Provider) {
        // Nothing is sent: the service would not understand what it hears.
        m_ProviderName = ServiceSettings::recognizerName(m_Config->serviceSettings().recognitionProvider);
        qCDebug(lcRecognition) << "the spoken language is not recognised by" << m_ProviderName << ":"
                               << m_Config->translationFrom();
        emit sig_LanguageNotRecognised(m_Config->translationFrom());
        return;
    }
    m_ProviderName = m_Provider->name();
    emit sig_Connecting();
    // Started first: an attempt that ends at once stops it again.
    m_HandshakeTimer->start();
    m_WebSocket->open(m_Provider->request());
}

void RecognitionConnection::beginAttempt(bool isOpen, bool works)
{
    // Queued work of the attempt before finds it gone.
    ++m_ConnectionAttempts;
    m_WasOpen = isOpen;
    m_IsEndReported = false;
    m_Works = works;
    m_GotResult = false;
    m_ErrNo = 0;
    m_ErrMsg.clear();
    m_ErrMeaning = RecognitionEvent::Meaning::Unknown;
    m_SawSslErrors = false;
    m_SocketError = QAbstractSocket::UnknownSocketError;
    m_SocketErrorText.clear();
    m_IsAbandoned = false;
}

void RecognitionConnection::sendStartFrame()
{
    // Delivered queued: the connection may have dropped again in the meantime.
    if (m_WebSocket->state() != QAbstractSocket::ConnectedState)
        return;
    qCDebug(lcRecognition) << "QWebSocket::connected";
    const QString frame = m_Provider->openingMessage();
    if (!frame.isEmpty()) {
        // Keys are secrets, and logs are kept: the line shows the frame with any key masked.
        qCDebug(lcRecognition) << "sendText:" << m_Provider->openingMessageForLog();
        m_WebSocket->sendTextMessage(frame);
        // On the network now: the gate's delay counts from here, and audio is written as soon as
        // it is handed over, so the START frame must not wait for a later pass of the event loop.
        m_WebSocket->flush();
    }
    m_WorksTimer->start();
    if (m_Provider->limitsStreamLength())
        armHandOver(0);
    if (!m_Provider->keepAliveMessage().isEmpty()) {
        m_SinceAudio.start();
        m_KeepAliveTimer->start(m_KeepAliveAfterMs);
    }

    const quint64 start = ++m_StartCount;
    QTimer::singleShot(m_Provider->audioGateDelayMs(), Qt::PreciseTimer, this, [this, start] {
        // A timer armed for a connection that has dropped since must not open the gate for the
        // next one before that one's own START frame and delay.
        if (start != m_StartCount || m_WebSocket->state() != QAbstractSocket::ConnectedState)
            return;
        m_CanSendAudio = true;
        m_GateHasOpened = true;
        // What waited since the last connection went out of use goes first.
        if (!m_Backlog.isEmpty())
            setCatchingUp(true);
        pumpAudio();
    });
}

void RecognitionConnection::onDisconnectedQuietly()
{
    m_HandshakeTimer->stop();
    m_PingTimer->stop();
    m_SilenceTimer->stop();
    m_WorksTimer->stop();
    m_KeepAliveTimer->stop();
    // A new connection gets no audio before its own START frame and gate delay.
    m_CanSendAudio = false;
    ++m_StartCount;
    m_PumpTimer->stop();
    setCatchingUp(false);
    // A next connection still opening goes with it: the ordinary reconnection, with the backlog
    // keeping the audio meanwhile, takes over.
    stopHandOver();
    // Audio sent on a connection that went silent may never have arrived: it goes out again on
    // the next one. On one the service closed (or that was replaced) it did arrive, bar the few
    // milliseconds in flight.
    if (m_IsAbandoned && m_AbandonReason == ServiceStatus::DropReason::WentSilent)
        m_Backlog.resendUnheard();
    else
        m_Backlog.forgetUnheard();
    if (m_WasOpen && !m_IsEndReported) {
        m_IsEndReported = true;
        emit sig_ConnectionEnded();
    }
}

void RecognitionConnection::onDisconnected()
{
    onDisconnectedQuietly();
    if (!m_IsStarted || m_IsReconnectPending || m_IsReplacing)
        return;
    m_IsReconnectPending = true;
    // The socket reports why it failed (its error) only after it reported the disconnection:
    // the reason is read once it has had its say.
    const quint64 attempt = m_ConnectionAttempts;
    QMetaObject::invokeMethod(
        this,
        [this, attempt] {
            if (m_IsStarted && m_IsReconnectPending && attempt == m_ConnectionAttempts)
                scheduleReconnect();
        },
        Qt::QueuedConnection);
}

void RecognitionConnection::scheduleReconnect()
{

    // An error message followed by the service's close before any result: the service will not
    // take this account (or these parameters) and asking again at once cannot change its mind.
    // So is a handshake the service refused for the account.
    const bool closedByService = m_WasOpen && !m_IsAbandoned;
    using Meaning = RecognitionEvent::Meaning;
    const bool refused =
        m_ErrNo != 0 && (m_ErrMeaning == Meaning::AccountRefused ||
                         (m_ErrMeaning == Meaning::Unknown && closedByService && !m_GotResult));
    int delayMs = 0;
    if (refused) {
        delayMs = m_RefusedReconnectDelayMs;
        m_FailedAttempts = 0;
        qCDebug(lcRecognition) << "account refused, next attempt in" << delayMs << "ms:" << m_ErrNo;
        emit sig_AccountRefused(m_ErrNo, m_ErrMsg, delayMs);
    } else {
        if (m_Works)
            m_FailedAttempts = 0;
        // 0.5, 1, 2, 4, 8, 16 s, then the cap.
        const qint64 doubled = qint64(m_FirstReconnectDelayMs) << qMin(m_FailedAttempts, 20);
        delayMs = int(qMin<qint64>(doubled, m_MaxReconnectDelayMs));
        ++m_FailedAttempts;
        QString errorText;
        const ServiceStatus::DropReason reason = dropReason(&errorText);
        qCDebug(lcRecognition) << "reconnecting in" << delayMs << "ms:" << reason;
        emit sig_Reconnecting(reason, delayMs, m_ErrNo, m_ErrMsg, errorText);
    }
    m_ReconnectTimer->start(delayMs);
}

ServiceStatus::DropReason RecognitionConnection::dropReason(QString *errorText) const
{
    using Reason = ServiceStatus::DropReason;
    if (m_IsAbandoned)
        return m_AbandonReason;
    if (m_SawSslErrors || m_SocketError == QAbstractSocket::SslHandshakeFailedError) {
        *errorText = m_SocketErrorText;
        return Reason::CertificateNotTrusted;
    }
    switch (m_SocketError) {
    case QAbstractSocket::HostNotFoundError:
        return Reason::HostNotFound;
    case QAbstractSocket::ConnectionRefusedError:
        return Reason::ConnectionRefused;
    case QAbstractSocket::RemoteHostClosedError:
        if (m_WasOpen)
            return Reason::ClosedByService;
        break;
    case QAbstractSocket::UnknownSocketError:
        // A close frame, without a socket error.
        if (m_WasOpen)
            return Reason::ClosedByService;
        break;
    default:
        break;
    }
    *errorText = m_SocketErrorText;
    return Reason::NetworkError;
}

void RecognitionConnection::onTextMessage(const QString &message)
{
    if (!m_Provider)
        return;
    const RecognitionEvent event = m_Provider->read(message);
    if (event.repeated)
        return;
    // Delivered on a later pass, before anything that acting on it may queue.
    QMetaObject::invokeMethod(
        this, [this, message, event] { deliver(message, event); }, Qt::QueuedConnection);
    noteEvent(event);
}

void RecognitionConnection::deliver(const QString &message, const RecognitionEvent &event)
{
    emit sig_MessageReceived(message);
    if (event.kind == RecognitionEvent::Kind::Partial || event.kind == RecognitionEvent::Kind::Final)
        emit sig_Result(event.kind == RecognitionEvent::Kind::Final, event.text);
}

void RecognitionConnection::noteEvent(const RecognitionEvent &event)
{
    if (event.kind == RecognitionEvent::Kind::Partial || event.kind == RecognitionEvent::Kind::Final) {
        m_GotResult = true;
        // The last results of a stream ended by stop() tell nothing about a connection.
        if (m_IsStarted)
            onConnectionWorks();
        // The end of a sentence: the moment to hand over to a next connection that is ready. This
        // message is already on its way to the recognizer; nothing after it is.
        if (event.kind == RecognitionEvent::Kind::Final && m_HandOver->isReady()) {
            qCDebug(lcRecognition) << "hand-over: switching at a sentence end";
            switchToNext();
        }
    } else if (event.kind == RecognitionEvent::Kind::ServiceError) {
        m_ErrNo = event.code;
        m_ErrMsg = event.words;
        m_ErrMeaning = event.meaning;
    }
}

void RecognitionConnection::noteHandshakeRefusal()
{
    // Qt tells an HTTP answer other than the upgrade only in its error string.
    if (m_WasOpen || !m_Provider)
        return;
    static const QRegularExpression status(QStringLiteral("status code: (\\d{3}) \\((.*)\\)"));
    const QRegularExpressionMatch match = status.match(m_SocketErrorText);
    if (!match.hasMatch())
        return;
    const RecognitionEvent event =
        m_Provider->handshakeRefused(match.captured(1).toInt(), match.captured(2).trimmed());
    if (event.kind != RecognitionEvent::Kind::ServiceError)
        return;
    qCDebug(lcRecognition) << "handshake refused:" << event.code << event.words;
    m_ErrNo = event.code;
    m_ErrMsg = event.words;
    m_ErrMeaning = event.meaning;
}

void RecognitionConnection::onKeepAliveDue()
{
    if (!m_Provider || m_WebSocket->state() != QAbstractSocket::ConnectedState)
        return;
    const qint64 quietMs = m_SinceAudio.elapsed();
    if (quietMs < m_KeepAliveAfterMs) {
        m_KeepAliveTimer->start(int(m_KeepAliveAfterMs - quietMs));
        return;
    }
    qCDebug(lcRecognition) << "sendText:" << m_Provider->keepAliveMessage();
    m_WebSocket->sendTextMessage(m_Provider->keepAliveMessage());
    m_WebSocket->flush();
    m_SinceAudio.restart();
    m_KeepAliveTimer->start(m_KeepAliveAfterMs);
}

void RecognitionConnection::onConnectionWorks()
{
    if (m_Works)
        return;
    m_Works = true;
    m_FailedAttempts = 0;
    emit sig_Working();
}

void RecognitionConnection::sendAudio(const QByteArray &chunk)
{
    // The gate is checked here, on the socket's thread: it may have closed while the chunk was on
    // its way from the capture thread.
    if (!m_GateHasOpened || !m_BacklogEnabled) {
        if (!m_CanSendAudio)
            return;
        m_WebSocket->sendBinaryMessage(chunk);
        // Written to the network now, not on a later pass of the event loop when the socket
        // reports that it can take more: a chunk goes out every 10 ms, and each such pass costs a
        // wake-up.
        m_WebSocket->flush();
        if (m_WebSocket->state() == QAbstractSocket::ConnectedState) {
            m_SinceAudio.restart();
            emit sig_AudioSent(chunk.size());
        }
        return;
    }
    m_Backlog.append(chunk);
    if (m_CanSendAudio)
        pumpAudio();
}

void RecognitionConnection::pumpAudio()
{
    m_PumpTimer->stop();
    while (m_CanSendAudio) {
        const QByteArray frame = m_Backlog.nextFrame();
        if (frame.isEmpty())
            break;
        m_WebSocket->sendBinaryMessage(frame);
        m_WebSocket->flush();
        // A write that fails ends the connection at once (the service dropped it since it was
        // last read): the frame did not go, and waits for the next connection.
        if (!m_CanSendAudio || m_WebSocket->state() != QAbstractSocket::ConnectedState)
            return;
        m_Backlog.frameSent(frame);
        m_SinceAudio.restart();
        emit sig_AudioSent(frame.size());
    }
    if (!m_CanSendAudio)
        return;
    const qint64 waitMs = m_Backlog.msUntilNextFrame();
    if (waitMs < 0) {
        setCatchingUp(false);
        return;
    }
    m_PumpTimer->start(int(qMax<qint64>(1, waitMs)));
}

void RecognitionConnection::setCatchingUp(bool catchingUp)
{
    if (m_CatchingUp == catchingUp)
        return;
    m_CatchingUp = catchingUp;
    qCDebug(lcRecognition) << "catching up:" << catchingUp << m_Backlog.bytes() << "bytes waiting";
    emit sig_CatchingUp(catchingUp);
}

void RecognitionConnection::setBacklogEnabled(bool enabled)
{
    m_BacklogEnabled = enabled;
    if (!enabled) {
        m_PumpTimer->stop();
        m_Backlog.clear();
        setCatchingUp(false);
    }
}

void RecognitionConnection::onSocketConnected()
{
    m_WasOpen = true;
    m_HandshakeTimer->stop();
    m_SinceHeard.start();
    m_SilenceTimer->start();
    m_PingTimer->start();
}

void RecognitionConnection::onHeardFromService()
{
    if (!m_SilenceTimer->isActive())
        return;
    m_Backlog.heardFromService();
    m_SinceHeard.restart();
    m_SilenceTimer->start();
}

void RecognitionConnection::onHandshakeTimeout()
{
    qCDebug(lcRecognition) << "QWebSocket::handshakeTimeout:" << m_HandshakeTimer->interval();
    abandonConnection(ServiceStatus::DropReason::HandshakeTimedOut);
}

void RecognitionConnection::onSilenceTimeout()
{
    qCDebug(lcRecognition) << "QWebSocket::pingTimeout:" << m_SinceHeard.elapsed();
    abandonConnection(ServiceStatus::DropReason::WentSilent);
}

void RecognitionConnection::abandonConnection(ServiceStatus::DropReason reason)
{
    m_IsAbandoned = true;
    m_AbandonReason = reason;
    // No closing handshake: the peer is not answering. The socket reports the disconnection of
    // an attempt that got anywhere at once, which schedules the next attempt; one that never got
    // anywhere (an open() that failed without a word) reports nothing and is retried all the same.
    m_WebSocket->abort();
    if (!m_IsReconnectPending)
        onDisconnected();
}

void RecognitionConnection::setHandOverTimes(int openNextAfterMs, int forceSwitchAfterMs)
{
    m_OpenNextAfterMs = openNextAfterMs;
    m_ForceSwitchAfterMs = forceSwitchAfterMs;
}

void RecognitionConnection::armHandOver(qint64 sinceStartMs)
{
    stopHandOver();
    m_HandOverFailures = 0;
    m_OpenNextTimer->start(int(qMax<qint64>(0, m_OpenNextAfterMs - sinceStartMs)));
    m_ForceSwitchTimer->start(int(qMax<qint64>(0, m_ForceSwitchAfterMs - sinceStartMs)));
}

void RecognitionConnection::stopHandOver()
{
    m_OpenNextTimer->stop();
    m_ForceSwitchTimer->stop();
    m_IsSwitchForced = false;
    if (m_HandOver->isActive()) {
        qCDebug(lcRecognition) << "hand-over: the next connection is given up";
        m_HandOver->discard();
    }
}

void RecognitionConnection::onOpenNextDue()
{
    if (!m_IsStarted || m_WebSocket->state() != QAbstractSocket::ConnectedState || m_HandOver->isActive())
        return;
    std::unique_ptr<RecognitionProvider> provider = createProvider();
    if (provider)
        m_HandOver->open(m_HandshakeTimer->interval(), std::move(provider));
}

void RecognitionConnection::onForceSwitchDue()
{
    m_IsSwitchForced = true;
    qCDebug(lcRecognition) << "hand-over: no sentence end in time, switching as soon as the next "
                              "connection is ready";
    if (m_HandOver->isReady())
        switchToNext();
}

void RecognitionConnection::switchToNext()
{
    const qint64 nextSinceStartMs = m_HandOver->msSinceStart();
    QStringList held;
    std::unique_ptr<RecognitionProvider> nextProvider;
    QWebSocket *next = m_HandOver->take(this, &held, &nextProvider);
    if (!next)
        return;
    QWebSocket *old = m_WebSocket;
    const QString endOfStream = m_Provider ? m_Provider->endOfStreamMessage() : QString();
    m_Provider = std::move(nextProvider);
    // Nothing the old connection says from now on is delivered; it is closed as a client that is
    // done, and left after the handshake limit if the service does not answer.
    disconnect(old, nullptr, this, nullptr);
    connect(old, &QWebSocket::disconnected, old, &QObject::deleteLater);
    if (old->state() == QAbstractSocket::ConnectedState) {
        if (!endOfStream.isEmpty())
            old->sendTextMessage(endOfStream);
        old->close(QWebSocketProtocol::CloseCodeNormal);
        QTimer::singleShot(m_HandshakeTimer->interval(), old, [old] { old->abort(); });
    } else {
        old->abort();
        old->deleteLater();
    }

    m_WebSocket = next;
    wireSocket();
    // A new attempt, open already; it takes over from a working connection, so its drop is
    // followed by a new attempt at once.
    beginAttempt(true, true);
    // Its START frame went out before: a gate timer of the old one's finds it replaced.
    ++m_StartCount;
    m_WorksTimer->stop();
    m_HandshakeTimer->stop();
    m_SinceHeard.restart();
    m_SilenceTimer->start();
    if (!m_PingTimer->isActive())
        m_PingTimer->start();
    // The old connection was closed in order: what went out on it arrived.
    m_Backlog.forgetUnheard();
    armHandOver(nextSinceStartMs);
    qCDebug(lcRecognition) << "hand-over: audio and results moved to the next connection;" << held.size()
                           << "messages it sent before";

    // A half sentence of the old connection (a forced switch) ends with it.
    emit sig_ConnectionEnded();
    // What it said before (it had no audio yet, so no results; an error message, perhaps) comes
    // now, in order, as if it had just come.
    const quint64 attempt = m_ConnectionAttempts;
    for (const QString &message : held) {
        QMetaObject::invokeMethod(
            this,
            [this, message, attempt] {
                if (!m_Provider) {
                    emit sig_MessageReceived(message);
                    return;
                }
                const RecognitionEvent event = m_Provider->read(message);
                if (event.repeated)
                    return;
                if (attempt == m_ConnectionAttempts)
                    noteEvent(event);
                deliver(message, event);
            },
            Qt::QueuedConnection);
    }
    // Its gate has opened: the audio goes here from now on, what waits first.
    m_CanSendAudio = true;
    m_GateHasOpened = true;
    if (!m_Backlog.isEmpty() && m_BacklogEnabled)
        setCatchingUp(true);
    pumpAudio();
}
