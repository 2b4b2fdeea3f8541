/*
 * Holds one standby WebSocket from open() until take() or discard(). open() creates the socket and
 * starts the handshake timer, and the connected signal stops it. A queued call then sends the
 * provider's opening frame, starts the elapsed clock and arms the gate timer. When the gate timer
 * fires, m_IsReady is set and sig_Ready is emitted. Text messages that arrive before take() are
 * queued in m_Held. A drop or a handshake timeout goes through fail(), which discards everything
 * and emits sig_Failed.
 */
#include "ConnectionHandOver.h"

#include "ConfigManager.h"
#include "Logging.h"

#include <QTimer>
#include <QWebSocket>

ConnectionHandOver::ConnectionHandOver(ConfigManager *config, QObject *parent)
    : QObject(parent)
    , m_Config(config)
{
    m_HandshakeTimer = new QTimer(this);
    m_HandshakeTimer->setSingleShot(true);
    m_HandshakeTimer->setTimerType(Qt::PreciseTimer);
    connect(m_HandshakeTimer, &QTimer::timeout, this,
            [this] { fail(QStringLiteral("handshake timed out")); });
    m_GateTimer = new QTimer(this);
    m_GateTimer->setSingleShot(true);
    m_GateTimer->setTimerType(Qt::PreciseTimer);
    connect(m_GateTimer, &QTimer::timeout, this, [this] {
        // The socket may have gone or left the connected state; ready then stays false and nothing
        // is emitted.
        if (!m_Socket || m_Socket->state() != QAbstractSocket::ConnectedState)
            return;
        m_IsReady = true;
        qCDebug(lcRecognition) << "hand-over: the next connection's gate has opened";
        emit sig_Ready();
    });
}

ConnectionHandOver::~ConnectionHandOver()
{
    // Disconnected first, so nothing the socket emits while it is deleted reaches fail().
    if (m_Socket) {
        disconnect(m_Socket, nullptr, this, nullptr);
        delete m_Socket;
    }
}

void ConnectionHandOver::open(int handshakeTimeoutMs, std::unique_ptr<RecognitionProvider> provider)
{
    // Any earlier standby is detached and aborted first, so its late signals cannot reach the new
    // one's handlers.
    discard();
    m_Provider = std::move(provider);
    m_Socket = new QWebSocket(QString(), QWebSocketProtocol::Version13, this);
    // Trusted exactly as the connection in use: TLS errors are never ignored.
    m_Socket->setSslConfiguration(m_Config->serviceSettings().sslConfiguration());
    connect(m_Socket, &QWebSocket::connected, this, &ConnectionHandOver::sendStartFrame,
            Qt::QueuedConnection);
    connect(m_Socket, &QWebSocket::connected, m_HandshakeTimer, &QTimer::stop);
    connect(m_Socket, &QWebSocket::textMessageReceived, this,
            [this](const QString &message) { m_Held.append(message); });
    connect(m_Socket, &QWebSocket::disconnected, this,
            [this] { fail(QStringLiteral("dropped: ") + (m_Socket ? m_Socket->errorString() : QString())); });
    qCDebug(lcRecognition) << "hand-over: opening the next connection";
    // Started before open(), so a failure that open() reports at once still finds the timer
    // running, and discard() stops it.
    m_HandshakeTimer->start(handshakeTimeoutMs);
    m_Socket->open(m_Provider->request());
}

void ConnectionHandOver::discard()
{
    m_HandshakeTimer->stop();
    m_GateTimer->stop();
    m_IsReady = false;
    m_Held.clear();
    // msSinceStart() returns -1 from here until the next opening frame.
    m_SinceStart.invalidate();
    if (!m_Socket)
        return;
    // m_Socket is cleared and the signals are cut before abort(), so a disconnection reported by
    // abort() does not re-enter fail().
    QWebSocket *socket = m_Socket;
    m_Socket = nullptr;
    disconnect(socket, nullptr, this, nullptr);
    socket->abort();
    // It may be the socket whose signal is being delivered now.
    socket->deleteLater();
}

qint64 ConnectionHandOver::msSinceStart() const
{
    return m_SinceStart.isValid() ? m_SinceStart.elapsed() : -1;
}

QWebSocket *ConnectionHandOver::take(QObject *newParent, QStringList *held,
                                     std::unique_ptr<RecognitionProvider> *provider)
{
    QWebSocket *socket = m_Socket;
    // With no standby, the caller gets nullptr and `held` and `provider` are left untouched.
    if (!socket)
        return nullptr;
    m_Socket = nullptr;
    // From here the new owner wires its own handlers; a later drop no longer reaches fail().
    disconnect(socket, nullptr, this, nullptr);
    socket->setParent(newParent);
    *provider = std::move(m_Provider);
    *held = m_Held;
    m_Held.clear();
    m_HandshakeTimer->stop();
    m_GateTimer->stop();
    // m_SinceStart keeps running, unlike in discard().
    m_IsReady = false;
    return socket;
}

void ConnectionHandOver::sendStartFrame()
{
    // Delivered queued: the connection may have dropped again in the meantime.
    if (!m_Socket || m_Socket->state() != QAbstractSocket::ConnectedState)
        return;
    const QString frame = m_Provider->openingMessage();
    // With an empty opening message nothing is sent, but the clock and the gate still start.
    if (!frame.isEmpty()) {
        qCDebug(lcRecognition) << "hand-over: sendText on the next connection:"
                               << m_Provider->openingMessageForLog();
        m_Socket->sendTextMessage(frame);
        m_Socket->flush();
    }
    m_SinceStart.start();
    // The gate delay counts from the flush of the opening frame. For example, a 500 ms delay sets
    // ready about 500 ms after the frame went out.
    m_GateTimer->start(m_Provider->audioGateDelayMs());
}

void ConnectionHandOver::fail(const QString &why)
{
    qCDebug(lcRecognition) << "hand-over: the next connection failed:" << why;
    // Discarded before the signal, so a handler that calls open() again starts from a clean state.
    discard();
    emit sig_Failed(why);
}
