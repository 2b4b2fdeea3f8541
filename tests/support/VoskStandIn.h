#pragma once

#include "StandInListener.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVector>

class QWebSocket;

// A local stand-in of a Vosk server, as its WebSocket protocol is documented: a client first
// sends {"config" : {"sample_rate" : …}} (without it the server takes the audio as 8 kHz), then
// binary frames of 16-bit mono PCM; the server answers every frame, with {"partial" : "…"} while a
// sentence goes on and {"result" : […], "text" : "…"} when it ends; the exact text {"eof" : 1}
// ends the stream, after which the server sends the last result and closes. Plain ws (the
// server's default) or wss with a test certificate. The test scripts what is "heard": the
// partial the next frames are answered with, and the sentence the next frame ends.
class VoskStandIn : public QObject
{
    Q_OBJECT

public:
    explicit VoskStandIn(QObject *parent = nullptr);
    ~VoskStandIn() override;

    bool listen(bool secure = false, quint16 port = 0);
    // Goes away as a killed server does: new connections are refused and the client's connection
    // ends without a closing handshake. listen() on the same port brings it back; records go on.
    void stop();
    bool isListening() const;
    // ws[s]://127.0.0.1:<port>
    QUrl url() const;

    static constexpr int kDefaultSampleRate = 8000;

    struct Connection
    {
        QUrl requestUrl;
        qint64 openedNs = 0;
        qint64 closedNs = -1;
        // The sample rate the audio was taken at: the config frame's, or the server's default.
        double sampleRate = kDefaultSampleRate;
        bool configReceived = false;
        // Audio came before the config frame (and was taken at the default rate).
        int framesBeforeConfig = 0;
        QByteArray audio;
        int frames = 0;
        bool eofReceived = false;
        // Every text message that was neither a config frame nor the exact eof text.
        QStringList otherTexts;
        // Every message the server sent.
        QStringList sent;
    };
    const QVector<Connection> &connections() const { return m_Connections; }
    // All audio taken at 16 kHz, in arrival order, across connections.
    QByteArray audio() const;
    // Connections whose audio was taken at another rate than 16 kHz, or that sent anything else.
    int badConnections() const;
    bool isClientConnected() const;

    // What the next frames are answered with: the sentence so far ("" between sentences).
    void setPartial(const QString &text);
    // The next frame ends the sentence with this text; the frames after it get an empty partial.
    void endSentence(const QString &text);
    // Aborts the current client's connection without a closing handshake.
    void dropConnection();

    static qint64 nowNs();

signals:
    void sig_ClientConnected();
    void sig_AudioReceived(int bytes);
    void sig_ClientDisconnected();

private:
    void onConnected(QWebSocket *socket, const StandInListener::Request &request);
    QWebSocket *currentClient() const;
    void send(int index, QWebSocket *socket, const QString &message);
    QString resultMessage(const QString &text) const;
    static QString quoted(const QString &text);

    StandInListener *m_Listener = nullptr;
    bool m_Secure = false;
    quint16 m_Port = 0;
    QVector<Connection> m_Connections;
    QVector<QPointer<QWebSocket>> m_Sockets;
    QString m_Partial;
    QString m_PendingSentence;
    bool m_HasPendingSentence = false;
};
