#include "RecognitionStandIn.h"

#include <QJsonDocument>
#include <QSslSocket>
#include <QTcpSocket>
#include <QWebSocket>
#include <QWebSocketServer>
#include <chrono>
#include <type_traits>

RecognitionStandIn::RecognitionStandIn(QObject *parent)
    : QObject(parent)
    , m_ExpectedStartFrame(startFrame(51736842, QStringLiteral("Qm7Lp2Xv9RtK4wZc8NbH3sJd")))
{}

RecognitionStandIn::~RecognitionStandIn()
{
    // Client sockets and the server are children of this object and go with it; only the listening
    // port is closed explicitly here.
    if (m_Server)
        m_Server->close();
}

bool RecognitionStandIn::listen(TestCertificates::Server certificate, quint16 port)
{
    const TestCertificates &certificates = TestCertificates::instance();
    if (!certificates.isValid())
        return false;
    // A second listen() replaces the server; when there is none, as after stop(), deleting the
    // null pointer does nothing.
    delete m_Server;
    m_Server =
        new QWebSocketServer(QStringLiteral("recognition stand-in"), QWebSocketServer::SecureMode, this);
    m_Server->setSslConfiguration(certificates.serverConfiguration(certificate));
    connect(m_Server, &QWebSocketServer::newConnection, this, &RecognitionStandIn::onNewConnection);
    // Port 0 lets the system pick a free port; serverPort() then reports the real one, which url()
    // uses.
    if (!m_Server->listen(QHostAddress::LocalHost, port))
        return false;
    m_Port = m_Server->serverPort();
    return true;
}

void RecognitionStandIn::stop()
{
    if (m_Server) {
        // Connections still in their handshake go with the server.
        m_Server->disconnect(this);
        m_Server->close();
        m_Server->deleteLater();
        // Cleared so listen() and isListening() see no server; m_Port is kept, so url() still
        // names the old port for a restart.
        m_Server = nullptr;
    }
    // A copy: each abort() takes its client off the list.
    const QVector<QPointer<QWebSocket>> clients = m_Clients;
    for (const QPointer<QWebSocket> &client : clients) {
        // The QPointer is null once a socket was deleted after an earlier disconnect.
        if (client)
            client->abort();
    }
}

bool RecognitionStandIn::isListening() const
{
    return m_Server && m_Server->isListening();
}

QUrl RecognitionStandIn::url() const
{
    QUrl url;
    url.setScheme(QStringLiteral("wss"));
    // The host is the IP literal that the trusted test certificate names in its subjectAltName, so
    // a client checking the host name accepts it.
    url.setHost(QStringLiteral("127.0.0.1"));
    url.setPort(m_Port);
    url.setPath(QStringLiteral("/realtime_asr"));
    url.setQuery(QStringLiteral("sn=mpcxwh_zxasic"));
    return url;
}

QString RecognitionStandIn::startFrame(qint64 appId, const QString &appKey)
{
    // The expected frame is compared as one whole string, so every byte counts, including the
    // spaces after some colons; a client that serializes the same fields differently is judged
    // wrong.
    return QStringLiteral("{\"type\":\"START\",\"data\":{\"appid\":") + QString::number(appId) +
           QStringLiteral(",\"appkey\":\"") + appKey +
           QStringLiteral(
               "\", \"dev_pid\": 15372,\"cuid\": \"cuid-1\",\"format\":\"pcm\",\"sample\":16000}}");
}

void RecognitionStandIn::setExpectedCredentials(qint64 appId, const QString &appKey)
{
    m_ExpectedStartFrame = startFrame(appId, appKey);
}

qint64 RecognitionStandIn::nowNs()
{
    // steady_clock's epoch is unspecified, so only differences between two nowNs() values mean
    // anything, such as startNs minus openedNs.
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

QByteArray RecognitionStandIn::audio() const
{
    QByteArray all;
    // Frames of all connections, older ones included, in arrival order; clearRecords() empties the
    // list.
    for (const Frame &frame : m_Frames)
        all += frame.data;
    return all;
}

QWebSocket *RecognitionStandIn::currentClient() const
{
    // Walks backwards so the newest connected socket wins; deleted sockets and sockets not in
    // ConnectedState are skipped. Example: A connected, then B, and B is closing, so A is
    // returned.
    for (auto it = m_Clients.crbegin(); it != m_Clients.crend(); ++it) {
        if (*it && (*it)->state() == QAbstractSocket::ConnectedState)
            return *it;
    }
    return nullptr;
}

bool RecognitionStandIn::isClientConnected() const
{
    return currentClient() != nullptr;
}

int RecognitionStandIn::connectedClients() const
{
    int connected = 0;
    for (const QPointer<QWebSocket> &client : m_Clients)
        connected += client && client->state() == QAbstractSocket::ConnectedState;
    return connected;
}

int RecognitionStandIn::badConnections() const
{
    int bad = 0;
    for (const Connection &connection : m_Connections) {
        // Example: a client that sent one binary frame and then the right START frame counts once.
        // So does one that sent the right START frame and then a second text message. A connection
        // that has sent nothing yet also counts, because startFrameOk starts false.
        if (!connection.startFrameOk || connection.framesBeforeStart > 0 || !connection.laterTexts.isEmpty())
            ++bad;
    }
    return bad;
}

void RecognitionStandIn::onNewConnection()
{
    // Drains every pending socket, since one newConnection signal can stand for several.
    while (QWebSocket *socket = m_Server->nextPendingConnection()) {
        // Parenting to this object keeps the socket alive after the server is deleted and lets
        // clientSocket() find its underlying sockets through findChildren.
        socket->setParent(this);
        m_Clients.append(socket);
        // The index stays fixed for the socket's lifetime: m_Connections and m_Sockets only grow,
        // both are appended here in step, and clearRecords() leaves them alone, so captured
        // indices stay valid.
        const int index = m_Connections.size();
        Connection connection;
        connection.requestUrl = socket->requestUrl();
        connection.openedNs = nowNs();
        m_Connections.append(connection);
        m_Sockets.append(socket);

        connect(
            socket, &QWebSocket::textMessageReceived, this, [this, index, socket](const QString &message) {
                Connection &c = m_Connections[index];
                // Only the first text message counts as START; a negative startNs marks that none
                // has come yet.
                if (c.startNs < 0) {
                    c.startNs = nowNs();
                    c.startFrame = message;
                    c.startFrameOk = message == m_ExpectedStartFrame;
                    // With refusal on, the error message goes out before the close so the client
                    // can read it; sig_StartFrameReceived is still emitted so a waiting test wakes
                    // either way.
                    if (!c.startFrameOk && m_RefusesWrongCredentials) {
                        socket->sendTextMessage(QStringLiteral("{\"err_no\":-3004,\"err_msg\":\"auth "
                                                               "failed\",\"type\":\"ERROR\",\"log_id\":1}"));
                        socket->close(QWebSocketProtocol::CloseCodePolicyViolated,
                                      QStringLiteral("auth failed"));
                    }
                    emit sig_StartFrameReceived();
                } else {
                    c.laterTexts.append(message);
                }
            });
        connect(socket, &QWebSocket::binaryMessageReceived, this, [this, index](const QByteArray &message) {
            Frame frame;
            frame.connection = index;
            frame.arrivalNs = nowNs();
            frame.data = message;
            // Audio is recorded even before START but counted, which makes the connection bad in
            // badConnections().
            if (m_Connections[index].startNs < 0)
                ++m_Connections[index].framesBeforeStart;
            m_Frames.append(frame);
            emit sig_AudioReceived(message.size());
        });
        connect(socket, &QWebSocket::disconnected, this, [this, index, socket] {
            // After leaving m_Clients the socket is deleted later; its m_Sockets entry then
            // becomes a null QPointer, which sendResultTo and dropConnectionAt treat as no client.
            m_Connections[index].closedNs = nowNs();
            m_Clients.removeAll(socket);
            socket->deleteLater();
            emit sig_ClientDisconnected();
        });
        emit sig_ClientConnected();
    }
}

bool RecognitionStandIn::sendText(const QString &message)
{
    QWebSocket *client = currentClient();
    if (!client)
        return false;
    // Succeeds when sendTextMessage reports a non-negative byte count.
    return client->sendTextMessage(message) >= 0;
}

bool RecognitionStandIn::sendResult(const QString &type, const QString &result, int errNo)
{
    QJsonObject object;
    object.insert(QStringLiteral("err_no"), errNo);
    // Any non-zero errNo gets the same message "error". QJsonObject keeps keys sorted, so the
    // compact text reads err_msg, err_no, log_id, result, type in that order.
    object.insert(QStringLiteral("err_msg"), errNo == 0 ? QStringLiteral("OK") : QStringLiteral("error"));
    object.insert(QStringLiteral("type"), type);
    object.insert(QStringLiteral("result"), result);
    object.insert(QStringLiteral("log_id"), 1);
    return sendText(QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)));
}

bool RecognitionStandIn::sendResultTo(int connection, const QString &type, const QString &result)
{
    QWebSocket *client =
        connection >= 0 && connection < m_Sockets.size() ? m_Sockets.at(connection) : nullptr;
    if (!client || client->state() != QAbstractSocket::ConnectedState)
        return false;
    QJsonObject object;
    object.insert(QStringLiteral("err_no"), 0);
    object.insert(QStringLiteral("err_msg"), QStringLiteral("OK"));
    object.insert(QStringLiteral("type"), type);
    object.insert(QStringLiteral("result"), result);
    object.insert(QStringLiteral("log_id"), 1);
    return client->sendTextMessage(QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact))) >=
           0;
}

bool RecognitionStandIn::sendRawTextFrame(const QByteArray &payload)
{
    // Written on the TLS socket under the QWebSocket, so the bytes skip QWebSocket's own framing
    // and its UTF-8 handling.
    QSslSocket *tls = clientSocket<QSslSocket>();
    if (!tls)
        return false;
    QByteArray frame;
    // Server-to-client frames carry no mask in the WebSocket protocol, so the next byte is the
    // bare payload length code.
    frame.append(char(0x81)); // final frame, text
    if (payload.size() < 126) {
        frame.append(char(payload.size()));
    } else if (payload.size() < 65536) {
        frame.append(char(126));
        frame.append(char((payload.size() >> 8) & 0xff));
        frame.append(char(payload.size() & 0xff));
    } else {
        frame.append(char(127));
        for (int shift = 56; shift >= 0; shift -= 8)
            frame.append(char((quint64(payload.size()) >> shift) & 0xff));
    }
    frame.append(payload);
    // True when the whole frame was taken into the socket's write buffer; delivery is not awaited.
    return tls->write(frame) == frame.size();
}

bool RecognitionStandIn::corruptConnection()
{
    // The TCP socket under the TLS layer: bytes written to it are not TLS records.
    QTcpSocket *plain = clientSocket<QTcpSocket>();
    // False when no plain socket matches or fewer than the 64 bytes were taken.
    return plain && plain->write(QByteArray(64, 'x')) == 64;
}

template <typename Socket> Socket *RecognitionStandIn::clientSocket() const
{
    // Sockets are matched by the client's peer port, since the underlying ones are known only as
    // descendants of this object; findChildren searches recursively.
    const QWebSocket *client = currentClient();
    if (!client)
        return nullptr;
    const QList<QTcpSocket *> sockets = findChildren<QTcpSocket *>();
    for (QTcpSocket *socket : sockets) {
        // QSslSocket derives from QTcpSocket, so this check separates the two layers: asking for
        // QTcpSocket takes a connected descendant that is not a QSslSocket.
        const bool tls = qobject_cast<QSslSocket *>(socket) != nullptr;
        if (tls == std::is_same<Socket, QSslSocket>::value &&
            socket->state() == QAbstractSocket::ConnectedState && socket->peerPort() == client->peerPort())
            return static_cast<Socket *>(socket);
    }
    return nullptr;
}

void RecognitionStandIn::dropConnection()
{
    // No closing handshake; the disconnected slot then records the close time and removes the
    // client.
    if (QWebSocket *client = currentClient())
        client->abort();
}

void RecognitionStandIn::dropConnectionAt(int connection)
{
    QWebSocket *client =
        connection >= 0 && connection < m_Sockets.size() ? m_Sockets.at(connection) : nullptr;
    if (client)
        client->abort();
}

void RecognitionStandIn::clearRecords()
{
    // Only frames are cleared; connection records stay, so Frame.connection values and the indices
    // captured by the socket slots keep pointing at the right entries.
    m_Frames.clear();
}
