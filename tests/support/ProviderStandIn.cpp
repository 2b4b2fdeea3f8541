/*
 * Accepts each connection on a loopback port and buffers its bytes until a whole request (head
 * plus Content-Length body) has arrived, then parses it into a Request. answer() picks the
 * response in a fixed order: an unknown route gets 404, then the key is checked, then the rate
 * limit, then any pending fault, and otherwise the subclass's translation is used. The request is
 * recorded with its status and sig_RequestReceived is emitted before the reply is written, either
 * at once or after the answer delay. Every reply says keep-alive, so a client may send further
 * requests on the same socket.
 */
#include "ProviderStandIn.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSslSocket>
#include <QTimer>
#include <chrono>

namespace {

// Nanoseconds on a monotonic clock, so changes to the wall clock cannot shift arrival times or the
// one-second rate window.
qint64 steadyNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Form decoding: '+' becomes a space before percent decoding, so a literal plus must arrive as
// %2B; for example "a+b%2Bc" gives "a b+c".
QString formDecode(QByteArray part)
{
    part.replace('+', ' ');
    return QString::fromUtf8(QByteArray::fromPercentEncoding(part));
}

QByteArray reason(int status)
{
    static const QHash<int, QByteArray> reasons{{200, "OK"},
                                                {400, "Bad Request"},
                                                {401, "Unauthorized"},
                                                {403, "Forbidden"},
                                                {404, "Not Found"},
                                                {429, "Too Many Requests"},
                                                {456, "Quota Exceeded"},
                                                {500, "Internal Server Error"},
                                                {503, "Service Unavailable"}};
    // A status missing from the table, for example 418, is sent as "418 Status".
    return reasons.value(status, "Status");
}

} // namespace

QByteArray ProviderStandIn::Request::header(const QByteArray &name) const
{
    // Stored names were lower-cased by onReadyRead, so the asked name is lower-cased too. The
    // first match wins, and a missing header gives an empty array, which Content-Length parsing
    // reads as 0.
    for (const auto &h : headers) {
        if (h.first == name.toLower())
            return h.second;
    }
    return {};
}

QString ProviderStandIn::Request::queryItem(const QString &name) const
{
    // Exact, case-sensitive match on the decoded name, and the first of duplicates wins. An item
    // sent without '=' gives an empty value, the same as an absent one.
    for (const auto &item : query) {
        if (item.first == name)
            return item.second;
    }
    return {};
}

ProviderStandIn::ProviderStandIn(QObject *parent)
    : QTcpServer(parent)
{}

ProviderStandIn::~ProviderStandIn()
{
    close();
}

bool ProviderStandIn::listen(bool tls)
{
    m_Tls = tls;
    // Fails without binding when TLS is asked for but the test certificate is not usable.
    if (tls && !TestCertificates::instance().isValid())
        return false;
    // Port 0 lets the OS choose a free port, and baseUrl() reads it back.
    return QTcpServer::listen(QHostAddress::LocalHost, 0);
}

QUrl ProviderStandIn::baseUrl() const
{
    QUrl url;
    url.setScheme(m_Tls ? QStringLiteral("https") : QStringLiteral("http"));
    url.setHost(QStringLiteral("127.0.0.1"));
    url.setPort(serverPort());
    return url;
}

void ProviderStandIn::setRateLimit(int requestsPerSecond)
{
    // A negative rate becomes 0, which means no limit. The window of admitted times is emptied, so
    // a new limit starts from a clean second.
    m_RateLimit = qMax(0, requestsPerSecond);
    m_Admitted.clear();
}

void ProviderStandIn::setFault(Fault fault, int count)
{
    m_Fault = fault;
    // answer() decrements this only for requests that reach the fault branch, so requests refused
    // for their key or the rate limit do not use it up.
    m_FaultCount = count;
}

QString ProviderStandIn::translationOf(const QString &text, const QString &target)
{
    // For example ("Hello", "de") gives "de: Hello".
    return target + QStringLiteral(": ") + text;
}

int ProviderStandIn::countStatus(int status) const
{
    int count = 0;
    for (const Request &request : m_Requests)
        count += request.status == status ? 1 : 0;
    return count;
}

QByteArray ProviderStandIn::retryAfterValue() const
{
    // Empty when no Retry-After is set (a negative value), so the subclass can leave the header
    // out; 2 becomes "2".
    return m_RetryAfterSeconds < 0 ? QByteArray() : QByteArray::number(m_RetryAfterSeconds);
}

bool ProviderStandIn::admit(qint64 nowNs)
{
    if (m_RateLimit <= 0)
        return true;
    // Sliding one-second window. Times at least 1e9 ns older than nowNs are dropped, and the
    // request is admitted only if fewer than m_RateLimit remain. With a limit of 2 and arrivals at
    // 0, 0.3 and 0.9 s, the third is refused; an arrival at 1.0 s drops the 0 s entry and is
    // admitted. Refused times are never stored.
    while (!m_Admitted.empty() && nowNs - m_Admitted.front() >= 1000000000)
        m_Admitted.pop_front();
    if (int(m_Admitted.size()) >= m_RateLimit)
        return false;
    m_Admitted.push_back(nowNs);
    return true;
}

void ProviderStandIn::incomingConnection(qintptr socketDescriptor)
{
    QTcpSocket *socket = nullptr;
    if (m_Tls) {
        auto *ssl = new QSslSocket(this);
        if (!ssl->setSocketDescriptor(socketDescriptor)) {
            delete ssl;
            return;
        }
        ssl->setSslConfiguration(
            TestCertificates::instance().serverConfiguration(TestCertificates::Server::Trusted));
        socket = ssl;
        // Removes a socket whose TLS error leaves it unconnected. The m_Buffers check means only
        // the first such error removes and deletes it.
        connect(ssl, &QSslSocket::errorOccurred, this, [this, ssl] {
            if (ssl->state() != QAbstractSocket::ConnectedState && m_Buffers.contains(ssl)) {
                m_Buffers.remove(ssl);
                ssl->deleteLater();
            }
        });
        ssl->startServerEncryption();
    } else {
        socket = new QTcpSocket(this);
        if (!socket->setSocketDescriptor(socketDescriptor)) {
            delete socket;
            return;
        }
    }
    // An entry in m_Buffers marks the socket as live; onReadyRead ignores sockets without one.
    m_Buffers.insert(socket, QByteArray());
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
    connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
        m_Buffers.remove(socket);
        socket->deleteLater();
    });
}

void ProviderStandIn::onReadyRead(QTcpSocket *socket)
{
    if (!m_Buffers.contains(socket))
        return;
    QByteArray &buffer = m_Buffers[socket];
    buffer += socket->readAll();
    // Without the blank line that ends the head, the bytes stay buffered and the next readyRead
    // continues from them.
    const int end = buffer.indexOf("\r\n\r\n");
    if (end < 0)
        return;
    Request request;
    const QList<QByteArray> lines = buffer.left(end).split('\n');
    for (int i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines.at(i).trimmed();
        const int colon = line.indexOf(':');
        if (colon > 0)
            request.headers.append({line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed()});
    }
    const int length = request.header("content-length").toInt();
    // For example, a head ending at offset 100 with Content-Length 20 needs 124 bytes: 4 more for
    // the blank line.
    if (buffer.size() < end + 4 + length)
        return;
    request.body = buffer.mid(end + 4, length);
    // A request line that is not exactly three space-separated parts leaves method and target
    // empty, and routes() decides what an empty path gets.
    const QList<QByteArray> parts = lines.value(0).trimmed().split(' ');
    buffer.clear();
    if (parts.size() == 3) {
        request.method = parts.at(0);
        request.target = parts.at(1);
    }
    const int question = request.target.indexOf('?');
    // The path is split off before decoding, so an encoded '?' or '&' cannot split it.
    request.path = formDecode(question < 0 ? request.target : request.target.left(question));
    if (question >= 0) {
        for (const QByteArray &pair : request.target.mid(question + 1).split('&')) {
            const int eq = pair.indexOf('=');
            request.query.append({formDecode(eq < 0 ? pair : pair.left(eq)),
                                  eq < 0 ? QString() : formDecode(pair.mid(eq + 1))});
        }
    }
    request.arrivalNs = steadyNs();
    // send() decrements m_Open, so with an answer delay, overlapping requests raise
    // mostConcurrent().
    ++m_Open;
    m_MostConcurrent = qMax(m_MostConcurrent, m_Open);
    // The response is decided at arrival even when sending is delayed. The request is recorded
    // only after answer() has stored its status in it.
    const Response response = answer(&request);
    m_Requests.append(request);
    emit sig_RequestReceived();
    // The socket is the timer's context, so the delayed send is dropped if the socket is deleted
    // first.
    if (m_AnswerDelayMs > 0)
        QTimer::singleShot(m_AnswerDelayMs, Qt::PreciseTimer, socket,
                           [this, socket, response] { send(socket, response); });
    else
        send(socket, response);
}

void ProviderStandIn::send(QTcpSocket *socket, const Response &response)
{
    --m_Open;
    // The response is built by hand: status line, Content-Type, and Content-Length from the body,
    // then the subclass's extra headers.
    QByteArray bytes = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + reason(response.status) +
                       "\r\nContent-Type: " + response.contentType +
                       "\r\nContent-Length: " + QByteArray::number(response.body.size());
    for (const auto &h : response.headers)
        bytes += "\r\n" + h.first + ": " + h.second;
    bytes += "\r\nConnection: keep-alive\r\n\r\n" + response.body;
    socket->write(bytes);
}

ProviderStandIn::Response ProviderStandIn::answer(Request *request)
{
    Response response;
    // The first matching check wins. A wrong or missing key, when one is expected, is therefore
    // refused without counting toward the rate limit or using up a fault.
    if (!routes(*request)) {
        response.status = 404;
        response.contentType = "text/plain";
        response.body = "not found";
    } else if (!m_Key.isEmpty() && keyOf(*request) != m_Key) {
        response = fault(Fault::KeyRefused, *request);
    } else if (!admit(request->arrivalNs)) {
        response = fault(Fault::RateLimit, *request);
    } else if (m_Fault != Fault::None && m_FaultCount > 0) {
        --m_FaultCount;
        response = fault(m_Fault, *request);
    } else {
        response = translate(*request);
    }
    request->status = response.status;
    return response;
}

ProviderStandIn::Response ProviderStandIn::json(int status, const QJsonDocument &document)
{
    Response response;
    response.status = status;
    // Compact JSON; the content type stays the Response default, application/json.
    response.body = document.toJson(QJsonDocument::Compact);
    return response;
}

ProviderStandIn::Response ProviderStandIn::json(int status, const QJsonObject &object)
{
    return json(status, QJsonDocument(object));
}
