#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QVector>

class QTcpServer;
class QTcpSocket;

// A TCP relay on 127.0.0.1 in front of a local server (a service stand-in), whose path can go
// dead without closing, as when a proxy drops a flow or a laptop changes networks: while frozen,
// whatever either side sends is swallowed, and nothing tells either side. A link that was frozen
// stays dead until a side closes it; links accepted while frozen never reach the server (its
// client's TCP connection is accepted and then hears nothing: a handshake that never ends).
// Links accepted after thawing pass bytes again. A side that closes its end closes the other one.
//
// Typical use:
//
//     RecognitionStandIn service;                 // listening
//     FaultProxy proxy;
//     QVERIFY(proxy.listen(service.url().port()));
//     QUrl url = service.url();
//     url.setPort(proxy.port());                  // the client connects here
//     ...
//     proxy.setFrozen(true);                      // the open connection goes silent
class FaultProxy : public QObject
{
    Q_OBJECT

public:
    explicit FaultProxy(QObject *parent = nullptr);
    ~FaultProxy() override;

    // Listens on 127.0.0.1 (any free port unless one is given) and relays to upstreamPort there.
    bool listen(quint16 upstreamPort, quint16 port = 0);
    quint16 port() const;

    void setFrozen(bool frozen);
    bool isFrozen() const { return m_Frozen; }

    struct Link
    {
        qint64 acceptedNs = 0;        // monotonic clock (RecognitionStandIn::nowNs())
        qint64 clientClosedNs = -1;   // the client closed its end (-1: not, or not first)
        qint64 upstreamClosedNs = -1; // the server closed its end (-1: not, or not first)
        qint64 closedNs = -1;         // both ends closed
        qint64 frozenNs = -1;         // went dead (-1: never)
        qint64 bytesToServer = 0;     // passed on
        qint64 bytesToClient = 0;     // passed on
        qint64 bytesSwallowed = 0;    // from either side while dead
    };
    const QVector<Link> &links() const { return m_Links; }
    int openLinks() const;

signals:
    void sig_LinkAccepted();
    void sig_LinkClosed();

private:
    struct Sockets
    {
        QPointer<QTcpSocket> client;
        QPointer<QTcpSocket> server;
        QByteArray pending; // from the client, until the server end has connected
    };

    void onNewConnection();
    void relay(int index, bool fromClient);
    void closeLink(int index, bool byClient);

    QTcpServer *m_Listener = nullptr;
    quint16 m_UpstreamPort = 0;
    bool m_Frozen = false;
    QVector<Link> m_Links;
    QVector<Sockets> m_Sockets;
};
