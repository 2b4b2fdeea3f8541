#pragma once

#include "TestCertificates.h"

#include <QByteArray>
#include <QMap>
#include <QObject>
#include <QTcpServer>
#include <QUrl>
#include <functional>

class QWebSocket;
class QWebSocketServer;

// The listening half of a WebSocket stand-in: accepts connections on 127.0.0.1, over TLS with a
// test certificate or in plain text, reads each opening handshake's request before it is
// answered, and either refuses it with an HTTP status (as a service refuses a key) or completes
// the upgrade and hands the WebSocket on.
class StandInListener : public QTcpServer
{
    Q_OBJECT

public:
    // What one opening handshake asked for.
    struct Request
    {
        QByteArray method;
        QUrl url; // path and query, as sent
        // Header names in lower case.
        QMap<QByteArray, QByteArray> headers;
    };
    // The HTTP status to answer a request with: 101 upgrades; anything else is written with
    // `body` and the connection closed.
    using Judge = std::function<int(const Request &request, QByteArray *body)>;

    explicit StandInListener(QObject *parent = nullptr);
    ~StandInListener() override;

    void setJudge(Judge judge) { m_Judge = std::move(judge); }
    // secure: TLS with the chosen certificate; otherwise plain ws.
    bool start(bool secure, TestCertificates::Server certificate, quint16 port);
    void stop();

signals:
    // An upgraded connection, with the request that opened it. The receiver takes the socket.
    void sig_Connected(QWebSocket *socket, const StandInListener::Request &request);
    // A handshake answered with another status than 101.
    void sig_Refused(int status, const StandInListener::Request &request);

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    void onReadable(QTcpSocket *socket);

    QWebSocketServer *m_Upgrader = nullptr;
    Judge m_Judge;
    bool m_Secure = false;
    TestCertificates::Server m_Certificate = TestCertificates::Server::Trusted;
    // The request of each socket handed to the upgrader, by socket.
    QMap<QTcpSocket *, Request> m_Upgrading;
};
