#include "FaultProxy.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <chrono>

namespace {

qint64 nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

FaultProxy::FaultProxy(QObject *parent)
    : QObject(parent)
{}

FaultProxy::~FaultProxy()
{
    // The sockets are children: they go with the proxy, without telling anyone.
    for (Sockets &sockets : m_Sockets) {
        if (sockets.client)
            sockets.client->disconnect(this);
        if (sockets.server)
            sockets.server->disconnect(this);
    }
}

bool FaultProxy::listen(quint16 upstreamPort, quint16 port)
{
    m_UpstreamPort = upstreamPort;
    // A second listen replaces the listener; earlier links keep their records.
    delete m_Listener;
    m_Listener = new QTcpServer(this);
    connect(m_Listener, &QTcpServer::newConnection, this, &FaultProxy::onNewConnection);
    return m_Listener->listen(QHostAddress::LocalHost, port);
}

quint16 FaultProxy::port() const
{
    return m_Listener ? m_Listener->serverPort() : 0;
}

void FaultProxy::setFrozen(bool frozen)
{
    m_Frozen = frozen;
    // Thawing only clears the flag: links already dead stay dead.
    if (!frozen)
        return;
    const qint64 now = nowNs();
    for (Link &link : m_Links) {
        // Only open links not yet frozen are stamped, so the first freeze time stays.
        if (link.closedNs < 0 && link.frozenNs < 0)
            link.frozenNs = now;
    }
}

int FaultProxy::openLinks() const
{
    int open = 0;
    for (const Link &link : m_Links)
        open += link.closedNs < 0;
    return open;
}

void FaultProxy::onNewConnection()
{
    // Drains every pending connection in one signal.
    while (QTcpSocket *client = m_Listener->nextPendingConnection()) {
        client->setParent(this);
        const int index = m_Links.size();
        Link link;
        link.acceptedNs = nowNs();
        Sockets sockets;
        sockets.client = client;
        if (m_Frozen) {
            // Frozen at accept: no upstream socket is ever made, so server stays null.
            link.frozenNs = link.acceptedNs;
        } else {
            auto *server = new QTcpSocket(this);
            sockets.server = server;
            connect(server, &QTcpSocket::connected, this, [this, index] {
                Sockets &s = m_Sockets[index];
                // If the link froze before upstream connected, the held bytes are dropped rather
                // than sent.
                if (m_Links.at(index).frozenNs < 0 && !s.pending.isEmpty()) {
                    m_Links[index].bytesToServer += s.pending.size();
                    s.server->write(s.pending);
                }
                s.pending.clear();
            });
            connect(server, &QTcpSocket::readyRead, this, [this, index] { relay(index, false); });
            connect(server, &QTcpSocket::stateChanged, this,
                    [this, index](QAbstractSocket::SocketState state) {
                        if (state == QAbstractSocket::UnconnectedState)
                            closeLink(index, false);
                    });
            server->connectToHost(QHostAddress::LocalHost, m_UpstreamPort);
        }
        // Appended before relay runs below, so index finds both entries.
        m_Links.append(link);
        m_Sockets.append(sockets);
        connect(client, &QTcpSocket::readyRead, this, [this, index] { relay(index, true); });
        connect(client, &QTcpSocket::stateChanged, this, [this, index](QAbstractSocket::SocketState state) {
            if (state == QAbstractSocket::UnconnectedState)
                closeLink(index, true);
        });
        emit sig_LinkAccepted();
        // Bytes may have come with the connection.
        relay(index, true);
    }
}

void FaultProxy::relay(int index, bool fromClient)
{
    Sockets &sockets = m_Sockets[index];
    Link &link = m_Links[index];
    QTcpSocket *from = fromClient ? sockets.client : sockets.server;
    if (!from)
        return;
    // readAll empties the buffer even when the bytes are swallowed, so later reads see only new
    // data.
    const QByteArray bytes = from->readAll();
    if (bytes.isEmpty())
        return;
    if (link.frozenNs >= 0 || link.closedNs >= 0) {
        link.bytesSwallowed += bytes.size();
        return;
    }
    if (fromClient) {
        if (sockets.server && sockets.server->state() == QAbstractSocket::ConnectedState) {
            link.bytesToServer += bytes.size();
            sockets.server->write(bytes);
        } else {
            // Counted in bytesToServer only when the connected handler writes them.
            sockets.pending += bytes;
        }
    } else if (sockets.client) {
        link.bytesToClient += bytes.size();
        sockets.client->write(bytes);
    }
}

void FaultProxy::closeLink(int index, bool byClient)
{
    // Runs once per link: the second socket's unconnected state returns here.
    if (m_Links.at(index).closedNs >= 0)
        return;
    // What the closing side sent before it closed still goes through a live link.
    relay(index, true);
    relay(index, false);
    Link &link = m_Links[index];
    // Only the side that closed first is stamped; the other stays -1.
    link.closedNs = nowNs();
    (byClient ? link.clientClosedNs : link.upstreamClosedNs) = link.closedNs;
    Sockets &sockets = m_Sockets[index];
    const bool dead = link.frozenNs >= 0;
    for (QTcpSocket *socket : {sockets.client.data(), sockets.server.data()}) {
        if (!socket)
            continue;
        // Disconnected first so the teardown's own state changes cannot re-enter closeLink or
        // relay.
        socket->disconnect(this);
        // A live link passes on what is still on its way; a dead one passes nothing.
        if (dead || socket->state() != QAbstractSocket::ConnectedState) {
            socket->abort();
            socket->deleteLater();
        } else {
            // A graceful close flushes pending writes and deletes the socket once it disconnects.
            connect(socket, &QAbstractSocket::disconnected, socket, &QObject::deleteLater);
            socket->disconnectFromHost();
        }
    }
    emit sig_LinkClosed();
}
