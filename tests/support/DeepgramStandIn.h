#pragma once

#include "StandInListener.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVector>

class QTimer;
class QWebSocket;

// A local stand-in of Deepgram's live streaming API over TLS with a test certificate, as the API
// is documented: the handshake's "Authorization: Token <key>" is checked (anything else: HTTP
// 401) and its query must ask for linear16 audio; binary frames are audio; {"type":"KeepAlive"}
// keeps the stream open while no audio comes, and a stream with neither for 10 s is closed (code
// 1011, NET-0001); {"type":"CloseStream"} ends it (the last results, a Metadata message, a normal
// close). The test scripts the "Results" and "UtteranceEnd" messages.
class DeepgramStandIn : public QObject
{
    Q_OBJECT

public:
    explicit DeepgramStandIn(QObject *parent = nullptr);
    ~DeepgramStandIn() override;

    bool listen(quint16 port = 0);
    void stop();
    bool isListening() const;
    // wss://127.0.0.1:<port>/v1/listen
    QUrl url() const;

    void setExpectedKey(const QString &key) { m_ExpectedKey = key; }
    // Every handshake with the right key is answered with this status instead of the upgrade (402:
    // no credit, 429: too many streams); 101 (the default) upgrades.
    void setHandshakeStatus(int status) { m_HandshakeStatus = status; }
    // Another time than 10 s after which a stream with neither audio nor KeepAlive is closed.
    void setIdleCloseMs(int ms) { m_IdleCloseMs = ms; }
    static constexpr int kIdleCloseMs = 10000;

    struct Handshake
    {
        qint64 atNs = 0;
        QUrl url;
        QByteArray authorization;
        int status = 0;
    };
    const QVector<Handshake> &handshakes() const { return m_Handshakes; }

    struct Connection
    {
        QUrl requestUrl;
        qint64 openedNs = 0;
        qint64 closedNs = -1;
        QByteArray audio;
        int frames = 0;
        QVector<qint64> keepAliveNs;
        bool closeStreamReceived = false;
        // Closed by the stand-in for want of audio or KeepAlive.
        bool closedIdle = false;
        QStringList otherTexts;
    };
    const QVector<Connection> &connections() const { return m_Connections; }
    QByteArray audio() const;
    bool isClientConnected() const;

    // A "Results" message to the current client.
    bool sendResults(const QString &transcript, bool isFinal, bool speechFinal);
    bool sendUtteranceEnd();
    void dropConnection();

    static qint64 nowNs();

signals:
    void sig_ClientConnected();
    void sig_HandshakeRefused(int status);
    void sig_AudioReceived(int bytes);
    void sig_ClientDisconnected();

private:
    void onConnected(QWebSocket *socket, const StandInListener::Request &request);
    int judge(const StandInListener::Request &request, QByteArray *body);
    QWebSocket *currentClient() const;

    StandInListener *m_Listener = nullptr;
    quint16 m_Port = 0;
    QString m_ExpectedKey = QStringLiteral("dg-test-key-0001");
    int m_HandshakeStatus = 101;
    int m_IdleCloseMs = kIdleCloseMs;
    QVector<Handshake> m_Handshakes;
    QVector<Connection> m_Connections;
    QVector<QPointer<QWebSocket>> m_Sockets;
    double m_StreamSeconds = 0;
};
