#include "RecognitionConnection.h"

#include "ConfigManager.h"
#include "Logging.h"

#include <QAbstractSocket>
#include <QList>
#include <QSslError>
#include <QTimer>
#include <QWebSocket>

namespace {

const QString kStartFrameTemplate = QStringLiteral(
    "{\"type\":\"START\",\"data\":{\"appid\":%1,\"appkey\":\"%2\", \"dev_pid\": 15372,\"cuid\": \"cuid-1\","
    "\"format\":\"pcm\",\"sample\":16000}}");

} // namespace

RecognitionConnection::RecognitionConnection(ConfigManager *config, QObject *parent)
    : QObject(parent)
    , m_Config(config)
    , m_WebSocket(new QWebSocket(QString(), QWebSocketProtocol::Version13, this))
{
    qRegisterMetaType<QAbstractSocket::SocketError>();
    qRegisterMetaType<QAbstractSocket::SocketState>();
    qRegisterMetaType<QList<QSslError>>();

    // The service is trusted through the system's CAs and the configured extra ones; TLS errors
    // are never ignored, so a certificate that does not verify fails the handshake.
    m_WebSocket->setSslConfiguration(m_Config->serviceSettings().sslConfiguration());

    // Results are handled as whole messages only, each on a pass of its own.
    connect(m_WebSocket, &QWebSocket::textMessageReceived, this, &RecognitionConnection::sig_MessageReceived,
            Qt::QueuedConnection);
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
    m_IsStarted = true;
    openConnection();
}

void RecognitionConnection::stop()
{
    m_IsStarted = false;
    m_HandshakeTimer->stop();
    m_PingTimer->stop();
    m_SilenceTimer->stop();
    m_CanSendAudio = false;
    ++m_StartCount;
    if (m_WebSocket->state() != QAbstractSocket::UnconnectedState)
        m_WebSocket->abort();
}

void RecognitionConnection::setTimeouts(int handshakeTimeoutMs, int silenceTimeoutMs)
{
    m_HandshakeTimer->setInterval(handshakeTimeoutMs);
    m_SilenceTimer->setInterval(silenceTimeoutMs);
    m_PingTimer->setInterval(qMax(1, silenceTimeoutMs / kPingsPerSilenceTimeout));
}

void RecognitionConnection::openConnection()
{
    ++m_ConnectionAttempts;
    // Started first: an attempt that ends at once stops it again.
    m_HandshakeTimer->start();
    m_WebSocket->open(m_Config->serviceSettings().recognitionUrl);
}

void RecognitionConnection::sendStartFrame()
{
    // Delivered queued: the connection may have dropped again in the meantime.
    if (m_WebSocket->state() != QAbstractSocket::ConnectedState)
        return;
    qCDebug(lcRecognition) << "QWebSocket::connected";
    const ServiceSettings &service = m_Config->serviceSettings();
    const QString frame =
        kStartFrameTemplate.arg(QString::number(service.recognitionAppId), service.recognitionAppKey);
    qCDebug(lcRecognition) << "sendText:" << frame;
    m_WebSocket->sendTextMessage(frame);
    // On the network now: the gate's delay counts from here, and audio is written as soon as it
    // is handed over, so the START frame must not wait for a later pass of the event loop.
    m_WebSocket->flush();

    const quint64 start = ++m_StartCount;
    QTimer::singleShot(kAudioGateDelayMs, Qt::PreciseTimer, this, [this, start] {
        // A timer armed for a connection that has dropped since must not open the gate for the
        // next one before that one's own START frame and delay.
        if (start == m_StartCount && m_WebSocket->state() == QAbstractSocket::ConnectedState)
            m_CanSendAudio = true;
    });
}

void RecognitionConnection::onDisconnected()
{
    m_HandshakeTimer->stop();
    m_PingTimer->stop();
    m_SilenceTimer->stop();
    // A new connection gets no audio before its own START frame and gate delay.
    m_CanSendAudio = false;
    ++m_StartCount;
    if (!m_IsStarted || m_IsReconnectPending)
        return;
    m_IsReconnectPending = true;
    QTimer::singleShot(kReconnectDelayMs, Qt::PreciseTimer, this, [this] {
        m_IsReconnectPending = false;
        if (m_IsStarted)
            openConnection();
    });
}

void RecognitionConnection::sendAudio(const QByteArray &chunk)
{
    // The gate is checked here, on the socket's thread: it may have closed while the chunk was on
    // its way from the capture thread.
    if (!m_CanSendAudio)
        return;
    m_WebSocket->sendBinaryMessage(chunk);
    // Written to the network now, not on a later pass of the event loop when the socket reports
    // that it can take more: a chunk goes out every 10 ms, and each such pass costs a wake-up.
    m_WebSocket->flush();
}

void RecognitionConnection::onSocketConnected()
{
    m_HandshakeTimer->stop();
    m_SinceHeard.start();
    m_SilenceTimer->start();
    m_PingTimer->start();
}

void RecognitionConnection::onHeardFromService()
{
    if (!m_SilenceTimer->isActive())
        return;
    m_SinceHeard.restart();
    m_SilenceTimer->start();
}

void RecognitionConnection::onHandshakeTimeout()
{
    qCDebug(lcRecognition) << "QWebSocket::handshakeTimeout:" << m_HandshakeTimer->interval();
    abandonConnection();
}

void RecognitionConnection::onSilenceTimeout()
{
    qCDebug(lcRecognition) << "QWebSocket::pingTimeout:" << m_SinceHeard.elapsed();
    abandonConnection();
}

void RecognitionConnection::abandonConnection()
{
    // No closing handshake: the peer is not answering. The socket reports the disconnection of
    // an attempt that got anywhere at once, which schedules the next attempt; one that never got
    // anywhere (an open() that failed without a word) reports nothing and is retried all the same.
    m_WebSocket->abort();
    if (!m_IsReconnectPending)
        onDisconnected();
}
