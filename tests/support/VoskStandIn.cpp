/*
 * Plays a scripted speech-recognition server to WebSocket clients on 127.0.0.1. Each accepted
 * socket gets a Connection record at a fixed index in m_Connections, and lambdas bound to that
 * index log config, audio and other text into it. Every binary frame is answered at once from the
 * shared script: m_Partial and the pending sentence, which setPartial() and endSentence() change
 * between frames. The eof text flushes the last result and closes. m_Sockets runs parallel to
 * m_Connections; its QPointers go null as sockets are deleted, while the records stay for the test
 * to read.
 */
#include "VoskStandIn.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QWebSocket>
#include <chrono>

VoskStandIn::VoskStandIn(QObject *parent)
    : QObject(parent)
{}

VoskStandIn::~VoskStandIn()
{
    stop();
}

qint64 VoskStandIn::nowNs()
{
    // This is steady_clock, the same clock as VirtualMicrophone::monotonicNs(), so openedNs and
    // closedNs line up with the microphone's block times.
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool VoskStandIn::listen(bool secure, quint16 port)
{
    // A second listen() replaces the listener. Deleting the old one also drops its connection to
    // onConnected, and the records in m_Connections are kept.
    delete m_Listener;
    m_Listener = new StandInListener(this);
    connect(m_Listener, &StandInListener::sig_Connected, this, &VoskStandIn::onConnected);
    m_Secure = secure;
    if (!m_Listener->start(secure, TestCertificates::Server::Trusted, port))
        return false;
    // The port is read back from the listener rather than taken from the argument, and it is left
    // unchanged when start fails.
    m_Port = m_Listener->serverPort();
    return true;
}

void VoskStandIn::stop()
{
    if (m_Listener) {
        m_Listener->disconnect(this);
        m_Listener->stop();
        m_Listener->deleteLater();
        m_Listener = nullptr;
    }
    // Null entries are sockets already deleted. Live ones are aborted, so each ends without a
    // closing handshake.
    const QVector<QPointer<QWebSocket>> sockets = m_Sockets;
    for (const QPointer<QWebSocket> &socket : sockets) {
        if (socket)
            socket->abort();
    }
}

bool VoskStandIn::isListening() const
{
    return m_Listener && m_Listener->isListening();
}

QUrl VoskStandIn::url() const
{
    QUrl url;
    url.setScheme(m_Secure ? QStringLiteral("wss") : QStringLiteral("ws"));
    url.setHost(QStringLiteral("127.0.0.1"));
    url.setPort(m_Port);
    return url;
}

QByteArray VoskStandIn::audio() const
{
    QByteArray all;
    // A connection that never sent config keeps the 8 kHz default and is left out, even if its
    // bytes were really 16 kHz.
    for (const Connection &connection : m_Connections) {
        if (connection.sampleRate == 16000)
            all += connection.audio;
    }
    return all;
}

int VoskStandIn::badConnections() const
{
    int bad = 0;
    for (const Connection &connection : m_Connections) {
        // A connection with no frames is not judged on its rate, but any frame before config or
        // any stray text makes it bad. Each connection counts once.
        if ((connection.frames > 0 && connection.sampleRate != 16000) || connection.framesBeforeConfig > 0 ||
            !connection.otherTexts.isEmpty())
            ++bad;
    }
    return bad;
}

QWebSocket *VoskStandIn::currentClient() const
{
    // Newest first: after a reconnect the latest connected socket is the client, and closed or
    // deleted older ones are skipped.
    for (auto it = m_Sockets.crbegin(); it != m_Sockets.crend(); ++it) {
        if (*it && (*it)->state() == QAbstractSocket::ConnectedState)
            return *it;
    }
    return nullptr;
}

bool VoskStandIn::isClientConnected() const
{
    return currentClient() != nullptr;
}

void VoskStandIn::setPartial(const QString &text)
{
    m_Partial = text;
}

void VoskStandIn::endSentence(const QString &text)
{
    // The sentence waits for the next frame or eof. A second endSentence() before then replaces
    // it, so only the last is sent.
    m_PendingSentence = text;
    m_HasPendingSentence = true;
    // A new sentence starts empty.
    m_Partial.clear();
}

void VoskStandIn::dropConnection()
{
    if (QWebSocket *client = currentClient())
        client->abort();
}

QString VoskStandIn::resultMessage(const QString &text) const
{
    // The words with their times, as the server sends them, then the text.
    QJsonArray words;
    // Each word gets a fixed 0.3 s span, back to back from 0. "hello world" gives hello 0–0.3 and
    // world 0.3–0.6. An empty text gives {"result" : [], "text" : ""}.
    double start = 0;
    const QStringList parts = text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    for (const QString &word : parts) {
        QJsonObject w;
        w.insert(QStringLiteral("conf"), 1.0);
        w.insert(QStringLiteral("end"), start + 0.3);
        w.insert(QStringLiteral("start"), start);
        w.insert(QStringLiteral("word"), word);
        words.append(w);
        start += 0.3;
    }
    // Laid out as the server lays it out: a space on both sides of each colon.
    const QString list = QString::fromUtf8(QJsonDocument(words).toJson(QJsonDocument::Compact));
    return QStringLiteral("{\n  \"result\" : %1,\n  \"text\" : %2\n}").arg(list, quoted(text));
}

QString VoskStandIn::quoted(const QString &text)
{
    // A JSON string: the one element of an array, without the brackets.
    const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    // Compact output of ["a\"b"] minus its first and last byte leaves the escaped, quoted string
    // "a\"b".
    return QString::fromUtf8(array.mid(1, array.size() - 2));
}

void VoskStandIn::send(int index, QWebSocket *socket, const QString &message)
{
    m_Connections[index].sent.append(message);
    socket->sendTextMessage(message);
}

void VoskStandIn::onConnected(QWebSocket *socket, const StandInListener::Request &request)
{
    socket->setParent(this);
    // Records are only ever appended, so the lambdas can hold an index; a reference into the
    // vector would not survive its growth.
    const int index = m_Connections.size();
    Connection connection;
    connection.requestUrl = request.url;
    connection.openedNs = nowNs();
    m_Connections.append(connection);
    m_Sockets.append(socket);

    connect(socket, &QWebSocket::textMessageReceived, this, [this, index, socket](const QString &message) {
        Connection &c = m_Connections[index];
        // Only this exact spacing ends the stream. {"eof":1} contains no "config", so it lands in
        // otherTexts and counts as bad.
        if (message == QLatin1String("{\"eof\" : 1}")) {
            // The last result, then the server closes.
            c.eofReceived = true;
            // The script is shared by all connections: clearing it here also empties what any
            // other client is answered with next.
            const QString last = m_HasPendingSentence ? m_PendingSentence : m_Partial;
            m_HasPendingSentence = false;
            m_Partial.clear();
            send(index, socket, resultMessage(last));
            socket->close(QWebSocketProtocol::CloseCodeNormal);
            return;
        }
        // Any text containing "config" counts as configuration. Without a sample_rate it keeps the
        // current rate but still marks config as received.
        if (message.contains(QLatin1String("config"))) {
            const QJsonObject config =
                QJsonDocument::fromJson(message.toUtf8()).object().value(QLatin1String("config")).toObject();
            if (config.contains(QLatin1String("sample_rate")))
                c.sampleRate = config.value(QLatin1String("sample_rate")).toDouble();
            c.configReceived = true;
            return;
        }
        c.otherTexts.append(message);
    });
    connect(socket, &QWebSocket::binaryMessageReceived, this, [this, index, socket](const QByteArray &data) {
        Connection &c = m_Connections[index];
        if (!c.configReceived)
            ++c.framesBeforeConfig;
        c.audio += data;
        ++c.frames;
        emit sig_AudioReceived(data.size());
        // Every frame is answered.
        if (m_HasPendingSentence) {
            m_HasPendingSentence = false;
            send(index, socket, resultMessage(m_PendingSentence));
            return;
        }
        send(index, socket, QStringLiteral("{\n  \"partial\" : %1\n}").arg(quoted(m_Partial)));
    });
    connect(socket, &QWebSocket::disconnected, this, [this, index, socket] {
        // Only the close time is stamped and the record stays. The deleteLater nulls the socket's
        // QPointer in m_Sockets once the event loop runs.
        m_Connections[index].closedNs = nowNs();
        socket->deleteLater();
        emit sig_ClientDisconnected();
    });
    emit sig_ClientConnected();
}
