/*
 * Accepts plain TCP or TLS connections itself, peeks at each WebSocket opening request and asks an
 * optional judge for a status. It either writes an HTTP refusal or passes the untouched socket to
 * a QWebSocketServer that never listens and only completes handshakes. The parsed request waits in
 * m_Upgrading, keyed by socket, until the upgrader emits the finished WebSocket. That socket is
 * matched back by peer port and emitted together with its request.
 */
#include "StandInListener.h"

#include <QSslSocket>
#include <QWebSocket>
#include <QWebSocketServer>

namespace {

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 402:
        return "Payment Required";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 429:
        return "Too Many Requests";
    case 503:
        return "Service Unavailable";
    default:
        // Any status not listed gets the generic phrase, e.g. 500 gives "500 Error".
        return "Error";
    }
}

} // namespace

StandInListener::StandInListener(QObject *parent)
    : QTcpServer(parent)
    , m_Upgrader(new QWebSocketServer(QStringLiteral("stand-in"), QWebSocketServer::NonSecureMode, this))
{
    // The upgrader never listens: it only completes handshakes on sockets handed to it, TLS or not.
    connect(m_Upgrader, &QWebSocketServer::newConnection, this, [this] {
        while (QWebSocket *socket = m_Upgrader->nextPendingConnection()) {
            // The request that opened it: the one handed over with the same peer port.
            Request request;
            for (auto it = m_Upgrading.begin(); it != m_Upgrading.end(); ++it) {
                // Matched by peer port because the upgrader hands out a new QWebSocket, not the
                // QTcpSocket put in; a handshake with no match yields an empty Request.
                if (it.key()->peerPort() == socket->peerPort()) {
                    request = it.value();
                    m_Upgrading.erase(it);
                    break;
                }
            }
            emit sig_Connected(socket, request);
        }
    });
}

StandInListener::~StandInListener()
{
    close();
}

bool StandInListener::start(bool secure, TestCertificates::Server certificate, quint16 port)
{
    if (secure && !TestCertificates::instance().isValid())
        return false;
    m_Secure = secure;
    m_Certificate = certificate;
    return listen(QHostAddress::LocalHost, port);
}

void StandInListener::stop()
{
    close();
}

void StandInListener::incomingConnection(qintptr descriptor)
{
    QTcpSocket *socket = nullptr;
    if (m_Secure) {
        auto *tls = new QSslSocket(this);
        tls->setSslConfiguration(TestCertificates::instance().serverConfiguration(m_Certificate));
        // If taking over the descriptor fails, the socket is deleted and nothing is emitted.
        if (!tls->setSocketDescriptor(descriptor)) {
            delete tls;
            return;
        }
        // Encryption starts at once; readyRead then delivers decrypted data, so onReadable sees
        // the plain HTTP head.
        tls->startServerEncryption();
        socket = tls;
    } else {
        socket = new QTcpSocket(this);
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            return;
        }
    }
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadable(socket); });
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    // Keeps m_Upgrading free of dangling keys whether the socket dies before or after being handed
    // over.
    connect(socket, &QObject::destroyed, this, [this, socket] { m_Upgrading.remove(socket); });
}

void StandInListener::onReadable(QTcpSocket *socket)
{
    // Looked at, not read: the upgrader reads the request itself.
    const QByteArray head = socket->peek(64 * 1024);
    // Waits for the blank line that ends the head; until then each readyRead peeks again from the
    // start.
    const int end = head.indexOf("\r\n\r\n");
    if (end < 0)
        return;
    // Disconnected so each request is judged only once, even if more bytes arrive later.
    disconnect(socket, &QTcpSocket::readyRead, this, nullptr);

    Request request;
    const QList<QByteArray> lines = head.left(end).split('\n');
    // Example: "GET /realtime?x=1 HTTP/1.1" gives method GET and url /realtime?x=1; trimming drops
    // the \r left by splitting on \n.
    const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
    request.method = first.value(0);
    request.url = QUrl::fromEncoded(first.value(1));
    for (int i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines.at(i).trimmed();
        const int colon = line.indexOf(':');
        // colon > 0 skips lines with no name; "Sec-WebSocket-Key: abc" becomes key
        // sec-websocket-key with value abc.
        if (colon > 0)
            request.headers.insert(line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed());
    }

    QByteArray body;
    // Without a judge every request is upgraded.
    const int status = m_Judge ? m_Judge(request, &body) : 101;
    if (status != 101) {
        // The head is consumed before the answer. Example: 429 with body {} writes "HTTP/1.1 429
        // Too Many Requests" and Content-Length: 2, and the connection is closed after the write.
        socket->read(end + 4);
        QByteArray response = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status) + "\r\n";
        response += "Content-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size()) +
                    "\r\nConnection: close\r\n\r\n" + body;
        socket->write(response);
        socket->disconnectFromHost();
        emit sig_Refused(status, request);
        return;
    }
    m_Upgrading.insert(socket, request);
    // The listener gives the socket up, as neither its child nor deleted on disconnect, so its
    // lifetime is left to the upgrader.
    socket->setParent(nullptr);
    disconnect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    m_Upgrader->handleConnection(socket);
}
