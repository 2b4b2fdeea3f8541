#pragma once

#include "TestCertificates.h"

#include <QByteArray>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVector>

class QWebSocket;
class QWebSocketServer;

// A local stand-in of the speech recognition service: a secure WebSocket server on 127.0.0.1
// with a test certificate. It checks each connection's START frame byte for byte, records every
// binary frame with its arrival time, sends scripted result messages and drops the connection
// on command. Several clients may be connected at once, as the program's own connection and a
// settings page's test connection are; the commands go to the current client, the newest one
// still connected.
class RecognitionStandIn : public QObject
{
    Q_OBJECT

public:
    explicit RecognitionStandIn(QObject *parent = nullptr);
    ~RecognitionStandIn() override;

    bool listen(TestCertificates::Server certificate = TestCertificates::Server::Trusted, quint16 port = 0);
    // The service goes away as a killed server process does: it stops listening (new connections
    // are refused) and its client's connection ends without a closing handshake. listen() on the
    // same port brings it back; the records go on.
    void stop();
    bool isListening() const;
    // wss://127.0.0.1:<port>/realtime_asr?sn=mpcxwh_zxasic
    QUrl url() const;

    // The START frame a client must send, for the given credentials.
    static QString startFrame(qint64 appId, const QString &appKey);
    // Credentials the START frames are checked against (the program's built-in ones by default).
    void setExpectedCredentials(qint64 appId, const QString &appKey);
    // When on, a connection whose START frame is not the expected one is answered as the service
    // answers a wrong account: an error message with err_no -3004, then a closing handshake.
    void setRefusesWrongCredentials(bool refuses) { m_RefusesWrongCredentials = refuses; }
    // Clients connected now.
    int connectedClients() const;

    // Monotonic clock in nanoseconds (the clock QElapsedTimer and std::chrono::steady_clock use).
    static qint64 nowNs();

    struct Frame
    {
        int connection = 0; // index into connections()
        qint64 arrivalNs = 0;
        QByteArray data;
    };
    struct Connection
    {
        QUrl requestUrl;
        qint64 openedNs = 0;
        qint64 closedNs = -1;      // -1 while open
        qint64 startNs = -1;       // arrival of the START frame, -1 if none yet
        QString startFrame;        // the first text message
        bool startFrameOk = false; // equal to the expected START frame
        int framesBeforeStart = 0; // binary frames that came before any text frame
        QStringList laterTexts;    // text messages after the first (a client sends none)
    };

    const QVector<Connection> &connections() const { return m_Connections; }
    const QVector<Frame> &frames() const { return m_Frames; }
    // Every binary frame so far, concatenated in arrival order.
    QByteArray audio() const;
    bool isClientConnected() const;
    // Connections whose START frame was missing, wrong, or came after audio.
    int badConnections() const;

    // To the current client; false if there is none.
    bool sendText(const QString &message);
    bool sendResult(const QString &type, const QString &result, int errNo = 0);
    // To one client by its index in connections(), also while a newer one is connected; false if
    // that one is not connected.
    bool sendResultTo(int connection, const QString &type, const QString &result);
    // A text frame with any payload, also one that is not UTF-8 (which sendText cannot send).
    bool sendRawTextFrame(const QByteArray &payload);
    // Writes bytes that are not TLS into the current client's connection, below the TLS layer.
    bool corruptConnection();
    // Aborts the current client's TCP connection without a closing handshake.
    void dropConnection();
    // Aborts one client's connection by its index in connections(), also an older one.
    void dropConnectionAt(int connection);
    void clearRecords();

signals:
    void sig_ClientConnected();
    void sig_StartFrameReceived();
    void sig_AudioReceived(int bytes);
    void sig_ClientDisconnected();

private:
    void onNewConnection();
    // The current client's TLS socket (QSslSocket) or the plain TCP socket under it (QTcpSocket).
    template <typename Socket> Socket *clientSocket() const;
    QWebSocket *currentClient() const;

    QWebSocketServer *m_Server = nullptr;
    quint16 m_Port = 0; // of the last listen(), also while stopped
    // In the order they connected; each leaves the list when it disconnects.
    QVector<QPointer<QWebSocket>> m_Clients;
    // Every client by its index in m_Connections.
    QVector<QPointer<QWebSocket>> m_Sockets;
    QString m_ExpectedStartFrame;
    bool m_RefusesWrongCredentials = false;
    QVector<Connection> m_Connections;
    QVector<Frame> m_Frames;
};
