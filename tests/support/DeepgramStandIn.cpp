/*
 * Serves a WebSocket endpoint shaped like Deepgram's live listen API and records what clients
 * send. The listener hands each handshake to judge, which picks the HTTP status and logs a
 * Handshake; each upgraded socket reaches onConnected, which appends a Connection record and the
 * socket, arms an idle timer and wires the message handlers. The test then pushes Results and
 * UtteranceEnd to the newest connected socket and reads back audio, KeepAlive times and closes.
 * m_Connections and m_Sockets grow together and never shrink, so one index names both.
 */
#include "DeepgramStandIn.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>
#include <QUrlQuery>
#include <QWebSocket>
#include <chrono>

DeepgramStandIn::DeepgramStandIn(QObject *parent)
    : QObject(parent)
{}

DeepgramStandIn::~DeepgramStandIn()
{
    stop();
}

qint64 DeepgramStandIn::nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool DeepgramStandIn::listen(quint16 port)
{
    // Any earlier listener is replaced; m_Port is read back after start, so url() carries the
    // bound port even when 0 was asked for.
    delete m_Listener;
    m_Listener = new StandInListener(this);
    m_Listener->setJudge(
        [this](const StandInListener::Request &request, QByteArray *body) { return judge(request, body); });
    connect(m_Listener, &StandInListener::sig_Connected, this, &DeepgramStandIn::onConnected);
    if (!m_Listener->start(true, TestCertificates::Server::Trusted, port))
        return false;
    m_Port = m_Listener->serverPort();
    return true;
}

void DeepgramStandIn::stop()
{
    if (m_Listener) {
        // Disconnecting first stops further onConnected calls from this listener; deletion waits
        // for the event loop.
        m_Listener->disconnect(this);
        m_Listener->stop();
        m_Listener->deleteLater();
        m_Listener = nullptr;
    }
    // Sockets already deleted show as null QPointers and are skipped; the records in m_Connections
    // stay.
    const QVector<QPointer<QWebSocket>> sockets = m_Sockets;
    for (const QPointer<QWebSocket> &socket : sockets) {
        if (socket)
            socket->abort();
    }
}

bool DeepgramStandIn::isListening() const
{
    return m_Listener && m_Listener->isListening();
}

QUrl DeepgramStandIn::url() const
{
    QUrl url;
    url.setScheme(QStringLiteral("wss"));
    url.setHost(QStringLiteral("127.0.0.1"));
    url.setPort(m_Port);
    url.setPath(QStringLiteral("/v1/listen"));
    return url;
}

int DeepgramStandIn::judge(const StandInListener::Request &request, QByteArray *body)
{
    Handshake handshake;
    handshake.atNs = nowNs();
    handshake.url = request.url;
    handshake.authorization = request.headers.value("authorization");
    const QUrlQuery query(request.url);
    int status = 101;
    // Checks run key, path, query, then the scripted status, so a wrong key with a wrong path
    // still gets 401; the match is exact, so "token <key>" fails.
    if (handshake.authorization != "Token " + m_ExpectedKey.toUtf8()) {
        status = 401;
        *body = R"({"err_code":"INVALID_AUTH","err_msg":"Invalid credentials.","request_id":"0"})";
    } else if (request.url.path() != QLatin1String("/v1/listen")) {
        // A wrong path gets 404 with the body left as the caller passed it.
        status = 404;
    } else if (query.queryItemValue(QStringLiteral("encoding")) != QLatin1String("linear16") ||
               query.queryItemValue(QStringLiteral("sample_rate")).isEmpty()) {
        // Raw audio needs both: without them the service cannot read it.
        status = 400;
        *body =
            R"({"err_code":"Bad Request","err_msg":"Raw audio needs encoding and sample_rate.","request_id":"0"})";
    } else if (m_HandshakeStatus != 101) {
        status = m_HandshakeStatus;
        // Only 402 and 429 get a body; any other scripted status leaves *body as it was.
        if (status == 402)
            *body =
                R"({"err_code":"ASR_PAYMENT_REQUIRED","err_msg":"Project does not have enough credits.","request_id":"0"})";
        else if (status == 429)
            *body = R"({"err_code":"TOO_MANY_REQUESTS","err_msg":"Too many requests.","request_id":"0"})";
    }
    handshake.status = status;
    // Every handshake is logged, accepted or not; only refusals emit the signal.
    m_Handshakes.append(handshake);
    if (status != 101)
        emit sig_HandshakeRefused(status);
    return status;
}

QByteArray DeepgramStandIn::audio() const
{
    QByteArray all;
    for (const Connection &connection : m_Connections)
        all += connection.audio;
    return all;
}

QWebSocket *DeepgramStandIn::currentClient() const
{
    // Newest first, so after a reconnect messages go to the latest live socket; deleted and
    // unconnected ones are skipped.
    for (auto it = m_Sockets.crbegin(); it != m_Sockets.crend(); ++it) {
        if (*it && (*it)->state() == QAbstractSocket::ConnectedState)
            return *it;
    }
    return nullptr;
}

bool DeepgramStandIn::isClientConnected() const
{
    return currentClient() != nullptr;
}

bool DeepgramStandIn::sendResults(const QString &transcript, bool isFinal, bool speechFinal)
{
    QWebSocket *client = currentClient();
    if (!client)
        return false;
    QJsonObject alternative;
    alternative.insert(QStringLiteral("transcript"), transcript);
    alternative.insert(QStringLiteral("confidence"), 0.98);
    alternative.insert(QStringLiteral("words"), QJsonArray());
    QJsonObject channel;
    channel.insert(QStringLiteral("alternatives"), QJsonArray{alternative});
    QJsonObject object;
    object.insert(QStringLiteral("type"), QStringLiteral("Results"));
    object.insert(QStringLiteral("channel_index"), QJsonArray{0, 1});
    object.insert(QStringLiteral("duration"), 1.0);
    // Each result is stamped with the current position and a final then moves it on by 1 s: an
    // interim and a final both at 0, the next interim at 1.
    object.insert(QStringLiteral("start"), m_StreamSeconds);
    object.insert(QStringLiteral("is_final"), isFinal);
    object.insert(QStringLiteral("speech_final"), speechFinal);
    object.insert(QStringLiteral("from_finalize"), false);
    object.insert(QStringLiteral("channel"), channel);
    QJsonObject metadata;
    metadata.insert(QStringLiteral("request_id"), QStringLiteral("0"));
    object.insert(QStringLiteral("metadata"), metadata);
    if (isFinal)
        m_StreamSeconds += 1.0;
    // Counts as sent when sendTextMessage returns no negative count.
    return client->sendTextMessage(QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact))) >=
           0;
}

bool DeepgramStandIn::sendUtteranceEnd()
{
    QWebSocket *client = currentClient();
    if (!client)
        return false;
    QJsonObject object;
    object.insert(QStringLiteral("type"), QStringLiteral("UtteranceEnd"));
    object.insert(QStringLiteral("channel"), QJsonArray{0, 1});
    // After two finals this is 2.0, the end of the last final.
    object.insert(QStringLiteral("last_word_end"), m_StreamSeconds);
    return client->sendTextMessage(QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact))) >=
           0;
}

void DeepgramStandIn::dropConnection()
{
    // abort skips the close handshake; the disconnected handler still stamps closedNs.
    if (QWebSocket *client = currentClient())
        client->abort();
}

void DeepgramStandIn::onConnected(QWebSocket *socket, const StandInListener::Request &request)
{
    // Reparented so the socket is owned here and deleted with this object at the latest.
    socket->setParent(this);
    // The index the new record takes; the lambdas below capture it, which holds because records
    // are only appended.
    const int index = m_Connections.size();
    Connection connection;
    connection.requestUrl = request.url;
    connection.openedNs = nowNs();
    m_Connections.append(connection);
    m_Sockets.append(socket);

    // Neither audio nor KeepAlive for the idle time: the service closes the stream.
    auto *idle = new QTimer(socket);
    idle->setSingleShot(true);
    idle->setInterval(m_IdleCloseMs);
    connect(idle, &QTimer::timeout, socket, [this, index, socket] {
        m_Connections[index].closedIdle = true;
        socket->close(QWebSocketProtocol::CloseCodeBadOperation, QStringLiteral("NET-0001"));
    });
    idle->start();

    connect(
        socket, &QWebSocket::textMessageReceived, this, [this, index, socket, idle](const QString &message) {
            // Looked up on each message because appends may move the vector's storage.
            Connection &c = m_Connections[index];
            const QString type =
                QJsonDocument::fromJson(message.toUtf8()).object().value(QLatin1String("type")).toString();
            if (type == QLatin1String("KeepAlive")) {
                c.keepAliveNs.append(nowNs());
                // Restarted, so idle time counts from the latest KeepAlive.
                idle->start();
                return;
            }
            if (type == QLatin1String("CloseStream")) {
                c.closeStreamReceived = true;
                idle->stop();
                QJsonObject metadata;
                metadata.insert(QStringLiteral("type"), QStringLiteral("Metadata"));
                metadata.insert(QStringLiteral("request_id"), QStringLiteral("0"));
                // Counts 32000 bytes as one second: 64000 bytes give 2.0.
                metadata.insert(QStringLiteral("duration"), double(c.audio.size()) / 32000.0);
                metadata.insert(QStringLiteral("channels"), 1);
                socket->sendTextMessage(
                    QString::fromUtf8(QJsonDocument(metadata).toJson(QJsonDocument::Compact)));
                socket->close(QWebSocketProtocol::CloseCodeNormal);
                return;
            }
            // Anything else, including text that is not JSON, is kept verbatim.
            c.otherTexts.append(message);
        });
    connect(socket, &QWebSocket::binaryMessageReceived, this, [this, index, idle](const QByteArray &data) {
        Connection &c = m_Connections[index];
        c.audio += data;
        ++c.frames;
        idle->start();
        emit sig_AudioReceived(data.size());
    });
    connect(socket, &QWebSocket::disconnected, this, [this, index, socket] {
        m_Connections[index].closedNs = nowNs();
        // The socket's QPointer in m_Sockets turns null once it is deleted.
        socket->deleteLater();
        emit sig_ClientDisconnected();
    });
    emit sig_ClientConnected();
}
