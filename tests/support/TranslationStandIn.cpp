/*
 * Serves HTTPS on the loopback address: each accepted connection becomes a QSslSocket with the
 * certificate chosen in listen(), and its decrypted bytes collect in m_Buffers until a header
 * ends. onReadyRead() parses the request line and query, recomputes the signature, and lets
 * answer() pick the reply through fixed checks: path, parameters, app id, signature, rate limit,
 * failure share, then mode. Each request is recorded with its outcome before sig_RequestReceived
 * is emitted, and the reply goes out at once or after the set delay. An entry in m_Buffers also
 * marks a connection as open.
 */
#include "TranslationStandIn.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSslSocket>
#include <QTimer>
#include <chrono>

namespace {

// Query decoding as web servers do it for application/x-www-form-urlencoded data.
QString formDecode(QByteArray part)
{
    // '+' is replaced before percent-decoding so that an encoded plus stays a plus: "a+b%2Bc"
    // decodes to "a b+c".
    part.replace('+', ' ');
    return QString::fromUtf8(QByteArray::fromPercentEncoding(part));
}

// One second in nanoseconds, the length of the rate-limit window.
constexpr qint64 kWindowNs = 1000000000;

// A steady clock, so the window is not moved by changes of the wall clock.
qint64 steadyNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Content-Length lets the client find the end of the body on a kept-alive connection; status is
// the full status text such as "200 OK".
QByteArray response(const QByteArray &status, const QByteArray &body, const QByteArray &contentType,
                    bool keepAlive)
{
    return "HTTP/1.1 " + status + "\r\nContent-Type: " + contentType +
           "\r\nContent-Length: " + QByteArray::number(body.size()) +
           (keepAlive ? "\r\nConnection: keep-alive\r\n\r\n" : "\r\nConnection: close\r\n\r\n") + body;
}

// The code goes in as a string, which answer() reads back into Request::errorCode.
QByteArray errorReply(const char *code, const char *message)
{
    QJsonObject object;
    object.insert(QStringLiteral("error_code"), QString::fromLatin1(code));
    object.insert(QStringLiteral("error_msg"), QString::fromLatin1(message));
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

} // namespace

// The credentials requests are checked against until setCredentials() replaces them.
TranslationStandIn::TranslationStandIn(QObject *parent)
    : QTcpServer(parent)
    , m_AppId(QStringLiteral("30417728815940263"))
    , m_SecretKey(QStringLiteral("Hc1Au2CcH5pAf0ZlG2iQ"))
{}

TranslationStandIn::~TranslationStandIn()
{
    // Stops listening; the sockets are children of this object and are destroyed with it.
    close();
}

// Fails without listening when the certificates could not be made. Port 0 lets the system pick a
// free port, which url() reads back through serverPort().
bool TranslationStandIn::listen(TestCertificates::Server certificate)
{
    if (!TestCertificates::instance().isValid())
        return false;
    m_Certificate = certificate;
    return QTcpServer::listen(QHostAddress::LocalHost, 0);
}

QUrl TranslationStandIn::url() const
{
    QUrl url;
    url.setScheme(QStringLiteral("https"));
    url.setHost(QStringLiteral("127.0.0.1"));
    url.setPort(serverPort());
    url.setPath(QStringLiteral("/api/trans/vip/translate"));
    return url;
}

void TranslationStandIn::setCredentials(const QString &appId, const QString &secretKey)
{
    m_AppId = appId;
    m_SecretKey = secretKey;
}

QString TranslationStandIn::defaultTranslation(const QString &q, const QString &to)
{
    // For example q "hello" and to "de" give "de: hello".
    return to + QStringLiteral(": ") + q;
}

void TranslationStandIn::setRateLimit(int requestsPerSecond)
{
    // A negative limit counts as none; clearing the window starts the new limit with no requests
    // admitted.
    m_RateLimit = qMax(0, requestsPerSecond);
    m_Admitted.clear();
}

void TranslationStandIn::setFailureShare(int everyNth, Failure failure)
{
    // Resetting the counter makes the first failure the n-th admitted request after this call.
    m_FailureEvery = qMax(0, everyNth);
    m_FailureCounter = 0;
    m_Failure = failure;
}

int TranslationStandIn::countErrorCode(const QString &code) const
{
    // Only recorded requests are counted, so clearRequests() starts the count again.
    int count = 0;
    for (const Request &request : m_Requests) {
        if (request.errorCode == code)
            ++count;
    }
    return count;
}

// Sliding window: with a limit of 2 and admissions at 0 s and 0.4 s, a request at 0.9 s is
// refused, while one at 1.0 s drops the 0 s entry and is admitted. Refused requests are not
// stored, so they never extend the window.
bool TranslationStandIn::admit(qint64 nowNs)
{
    if (m_RateLimit <= 0)
        return true;
    // With >= an admission exactly one second old no longer counts.
    while (!m_Admitted.empty() && nowNs - m_Admitted.front() >= kWindowNs)
        m_Admitted.pop_front();
    if (int(m_Admitted.size()) >= m_RateLimit)
        return false;
    m_Admitted.push_back(nowNs);
    return true;
}

int TranslationStandIn::openConnections() const
{
    return m_Buffers.size();
}

void TranslationStandIn::incomingConnection(qintptr socketDescriptor)
{
    // Parented to the server; the disconnected and error handlers below release it with
    // deleteLater().
    auto *socket = new QSslSocket(this);
    if (!socket->setSocketDescriptor(socketDescriptor)) {
        delete socket;
        return;
    }
    // Every connection uses the certificate chosen at the last listen().
    socket->setSslConfiguration(TestCertificates::instance().serverConfiguration(m_Certificate));
    // The entry exists before the handshake, so openConnections() counts the connection and
    // onReadyRead() accepts its data.
    m_Buffers.insert(socket, QByteArray());
    connect(socket, &QSslSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
    connect(socket, &QSslSocket::disconnected, this, [this, socket] {
        m_Buffers.remove(socket);
        socket->deleteLater();
    });
    // A client that refuses the certificate closes the connection during the handshake.
    connect(socket, &QSslSocket::errorOccurred, this, [this, socket] {
        // Only a socket that never got connected is dropped here; an established one is left to
        // the disconnected handler, and the contains() test skips a socket already removed.
        if (socket->state() != QAbstractSocket::ConnectedState && m_Buffers.contains(socket)) {
            m_Buffers.remove(socket);
            socket->deleteLater();
        }
    });
    socket->startServerEncryption();
}

void TranslationStandIn::onReadyRead(QSslSocket *socket)
{
    // Ignores sockets already dropped, for example when the recursive call below follows a
    // disconnect.
    if (!m_Buffers.contains(socket))
        return;
    QByteArray &buffer = m_Buffers[socket];
    buffer += socket->readAll();
    const int end = buffer.indexOf("\r\n\r\n");
    if (end < 0) {
        // A head still unfinished after 1 << 20 = 1048576 bytes ends the connection.
        if (buffer.size() > 1 << 20)
            socket->abort();
        return;
    }
    const QByteArray head = buffer.left(end);
    // The requests are GETs without a body; a kept-alive connection may carry the next one.
    buffer.remove(0, end + 4);
    // Decided before answering; without keep-alive the extra bytes are ignored, because the
    // connection closes after the answer.
    const bool more = m_KeepAlive && buffer.contains("\r\n\r\n");

    Request request;
    request.arrivalNs = steadyNs();
    request.arrivalMs = QDateTime::currentMSecsSinceEpoch();
    // The request line ends at the first CRLF, or is the whole head if it has only one line.
    const QByteArray requestLine = head.left(head.indexOf("\r\n") < 0 ? head.size() : head.indexOf("\r\n"));
    const QList<QByteArray> parts = requestLine.split(' ');
    // A request line not of three parts leaves method and target empty, which answer() answers
    // with 404.
    if (parts.size() == 3) {
        request.method = parts.at(0);
        request.target = parts.at(1);
    }
    const int question = request.target.indexOf('?');
    // For "/api/trans/vip/translate?q=a+b&from=en" the path is the part before '?' and the items
    // are ("q","a b") and ("from","en").
    request.path = formDecode(question < 0 ? request.target : request.target.left(question));
    if (question >= 0) {
        const QList<QByteArray> pairs = request.target.mid(question + 1).split('&');
        for (const QByteArray &pair : pairs) {
            const int eq = pair.indexOf('=');
            // An item without '=' gets an empty value.
            request.items.append({formDecode(eq < 0 ? pair : pair.left(eq)),
                                  eq < 0 ? QString() : formDecode(pair.mid(eq + 1))});
        }
    }
    // A repeated key overwrites the earlier one, so the last occurrence wins.
    for (const auto &item : qAsConst(request.items)) {
        if (item.first == QLatin1String("q"))
            request.q = item.second;
        else if (item.first == QLatin1String("from"))
            request.from = item.second;
        else if (item.first == QLatin1String("to"))
            request.to = item.second;
        else if (item.first == QLatin1String("appid"))
            request.appId = item.second;
        else if (item.first == QLatin1String("salt"))
            request.salt = item.second;
        else if (item.first == QLatin1String("sign"))
            request.sign = item.second;
    }
    // Lowercase hex MD5 of the UTF-8 of appId + q + salt + secret, all decoded; the comparison is
    // case-sensitive, so an uppercase sign fails.
    const QByteArray expectedSign =
        QCryptographicHash::hash(QString(request.appId + request.q + request.salt + m_SecretKey).toUtf8(),
                                 QCryptographicHash::Md5)
            .toHex();
    request.signatureOk = request.sign == QString::fromLatin1(expectedSign);
    // answer() fills in httpStatus and errorCode before the request is stored, so handlers of
    // sig_RequestReceived already see the outcome.
    const QByteArray reply = answer(&request);
    m_Requests.append(request);
    emit sig_RequestReceived();
    // Status 0 comes only from Mode::Never: nothing is sent and the connection stays open.
    if (request.httpStatus != 0) {
        if (m_AnswerDelayMs > 0) {
            // Tied to the socket: a client that gave up in the meantime gets nothing.
            QTimer::singleShot(m_AnswerDelayMs, Qt::PreciseTimer, socket,
                               [this, socket, reply] { send(socket, reply); });
        } else {
            send(socket, reply);
        }
    }
    // Pipelined requests are handled one per call until the buffer holds no complete head, and
    // only while the socket is still known.
    if (more && m_Buffers.contains(socket))
        onReadyRead(socket);
}

void TranslationStandIn::send(QSslSocket *socket, const QByteArray &reply)
{
    socket->write(reply);
    // disconnectFromHost() closes only after the pending reply has been written.
    if (!m_KeepAlive)
        socket->disconnectFromHost();
}

QByteArray TranslationStandIn::answer(Request *request)
{
    // Records the status and, for JSON bodies, the error_code read back from the body; a
    // translation has none, so errorCode stays empty. A status missing from the table gives an
    // empty status text.
    const auto reply = [this, request](int status, const QByteArray &body, const QByteArray &contentType) {
        static const QHash<int, QByteArray> reasons{
            {200, "200 OK"}, {404, "404 Not Found"}, {500, "500 Internal Server Error"}};
        request->httpStatus = status;
        if (contentType == "application/json") {
            request->errorCode =
                QJsonDocument::fromJson(body).object().value(QStringLiteral("error_code")).toString();
        }
        return response(reasons.value(status), body, contentType, m_KeepAlive);
    };
    const auto error = [&reply](const char *code, const char *message) {
        return reply(200, errorReply(code, message), "application/json");
    };

    // The checks run in this order, so only requests passing path, parameter, app id and signature
    // checks reach admit() and count toward the limit.
    if (request->method != "GET" || request->path != QLatin1String("/api/trans/vip/translate"))
        return reply(404, "not found", "text/plain");
    if (request->q.isEmpty() || request->from.isEmpty() || request->to.isEmpty())
        return error("54000", "PARAM_FROM_TO_OR_Q_EMPTY");
    if (request->appId != m_AppId)
        return error("52003", "UNAUTHORIZED USER");
    if (!request->signatureOk)
        return error("54001", "Invalid Sign");
    if (!admit(request->arrivalNs))
        return error("54003", "Invalid Access Limit");
    // Prefix increment on admitted requests only: with n = 3 the 3rd, 6th and 9th fail.
    if (m_FailureEvery > 0 && ++m_FailureCounter % m_FailureEvery == 0) {
        switch (m_Failure) {
        case Failure::Timeout:
            return error("52001", "TIMEOUT");
        case Failure::SystemError:
            return error("52002", "SYSTEM ERROR");
        case Failure::HttpError:
            return reply(500, "internal error", "text/plain");
        }
    }

    switch (m_Mode) {
    case Mode::Success: {
        QJsonObject segment;
        segment.insert(QStringLiteral("src"), request->q);
        segment.insert(QStringLiteral("dst"),
                       m_Translations.value(request->q, defaultTranslation(request->q, request->to)));
        QJsonObject object;
        object.insert(QStringLiteral("from"), request->from);
        object.insert(QStringLiteral("to"), request->to);
        object.insert(QStringLiteral("trans_result"), QJsonArray{segment});
        return reply(200, QJsonDocument(object).toJson(QJsonDocument::Compact), "application/json");
    }
    case Mode::ServiceError:
        return error("54003", "Invalid Access Limit");
    case Mode::HttpError:
        return reply(500, "internal error", "text/plain");
    case Mode::Garbage: {
        static const char garbage[] = "<html><body>\xff\xfe not json {\"trans_result\":[{\"src\":";
        // sizeof - 1 leaves out the terminating NUL of the literal.
        return reply(200, QByteArray(garbage, sizeof(garbage) - 1), "text/html");
    }
    case Mode::Custom:
        // Labelled JSON, so an error_code in the custom body is recorded too.
        return reply(200, m_CustomBody, "application/json");
    case Mode::Never:
        break;
    }
    // Reached only from Mode::Never; the empty reply goes with httpStatus 0.
    return QByteArray();
}
