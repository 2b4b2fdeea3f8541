#include "TranslationStandIn.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSslSocket>
#include <QTimer>

namespace {

// Query decoding as web servers do it for application/x-www-form-urlencoded data.
QString formDecode(QByteArray part)
{
    part.replace('+', ' ');
    return QString::fromUtf8(QByteArray::fromPercentEncoding(part));
}

QByteArray response(const QByteArray &status, const QByteArray &body, const QByteArray &contentType)
{
    return "HTTP/1.1 " + status + "\r\nContent-Type: " + contentType +
           "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

QByteArray errorReply(const char *code, const char *message)
{
    QJsonObject object;
    object.insert(QStringLiteral("error_code"), QString::fromLatin1(code));
    object.insert(QStringLiteral("error_msg"), QString::fromLatin1(message));
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

} // namespace

TranslationStandIn::TranslationStandIn(QObject *parent)
    : QTcpServer(parent)
    , m_AppId(QStringLiteral("30417728815940263"))
    , m_SecretKey(QStringLiteral("Hc4Tq9WmZ2rLx7VbN5pK"))
{}

TranslationStandIn::~TranslationStandIn()
{
    close();
}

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
    return to + QStringLiteral(": ") + q;
}

int TranslationStandIn::openConnections() const
{
    return m_Buffers.size();
}

void TranslationStandIn::incomingConnection(qintptr socketDescriptor)
{
    auto *socket = new QSslSocket(this);
    if (!socket->setSocketDescriptor(socketDescriptor)) {
        delete socket;
        return;
    }
    socket->setSslConfiguration(TestCertificates::instance().serverConfiguration(m_Certificate));
    m_Buffers.insert(socket, QByteArray());
    connect(socket, &QSslSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
    connect(socket, &QSslSocket::disconnected, this, [this, socket] {
        m_Buffers.remove(socket);
        socket->deleteLater();
    });
    // A client that refuses the certificate closes the connection during the handshake.
    connect(socket, &QSslSocket::errorOccurred, this, [this, socket] {
        if (socket->state() != QAbstractSocket::ConnectedState && m_Buffers.contains(socket)) {
            m_Buffers.remove(socket);
            socket->deleteLater();
        }
    });
    socket->startServerEncryption();
}

void TranslationStandIn::onReadyRead(QSslSocket *socket)
{
    if (!m_Buffers.contains(socket))
        return;
    QByteArray &buffer = m_Buffers[socket];
    buffer += socket->readAll();
    const int end = buffer.indexOf("\r\n\r\n");
    if (end < 0) {
        if (buffer.size() > 1 << 20)
            socket->abort();
        return;
    }
    const QByteArray head = buffer.left(end);
    buffer.clear();

    Request request;
    request.arrivalMs = QDateTime::currentMSecsSinceEpoch();
    const QByteArray requestLine = head.left(head.indexOf("\r\n") < 0 ? head.size() : head.indexOf("\r\n"));
    const QList<QByteArray> parts = requestLine.split(' ');
    if (parts.size() == 3) {
        request.method = parts.at(0);
        request.target = parts.at(1);
    }
    const int question = request.target.indexOf('?');
    request.path = formDecode(question < 0 ? request.target : request.target.left(question));
    if (question >= 0) {
        const QList<QByteArray> pairs = request.target.mid(question + 1).split('&');
        for (const QByteArray &pair : pairs) {
            const int eq = pair.indexOf('=');
            request.items.append({formDecode(eq < 0 ? pair : pair.left(eq)),
                                  eq < 0 ? QString() : formDecode(pair.mid(eq + 1))});
        }
    }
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
    const QByteArray expectedSign =
        QCryptographicHash::hash(QString(request.appId + request.q + request.salt + m_SecretKey).toUtf8(),
                                 QCryptographicHash::Md5)
            .toHex();
    request.signatureOk = request.sign == QString::fromLatin1(expectedSign);
    m_Requests.append(request);
    emit sig_RequestReceived();
    answer(socket, request);
}

void TranslationStandIn::answer(QSslSocket *socket, const Request &request)
{
    QByteArray reply;
    if (request.method != "GET" || request.path != QLatin1String("/api/trans/vip/translate")) {
        reply = response("404 Not Found", "not found", "text/plain");
    } else if (request.q.isEmpty() || request.from.isEmpty() || request.to.isEmpty()) {
        reply = response("200 OK", errorReply("54000", "PARAM_FROM_TO_OR_Q_EMPTY"), "application/json");
    } else if (request.appId != m_AppId) {
        reply = response("200 OK", errorReply("52003", "UNAUTHORIZED USER"), "application/json");
    } else if (!request.signatureOk) {
        reply = response("200 OK", errorReply("54001", "Invalid Sign"), "application/json");
    } else {
        switch (m_Mode) {
        case Mode::Success: {
            QJsonObject segment;
            segment.insert(QStringLiteral("src"), request.q);
            segment.insert(QStringLiteral("dst"),
                           m_Translations.value(request.q, defaultTranslation(request.q, request.to)));
            QJsonObject object;
            object.insert(QStringLiteral("from"), request.from);
            object.insert(QStringLiteral("to"), request.to);
            object.insert(QStringLiteral("trans_result"), QJsonArray{segment});
            reply =
                response("200 OK", QJsonDocument(object).toJson(QJsonDocument::Compact), "application/json");
            break;
        }
        case Mode::ServiceError:
            reply = response("200 OK", errorReply("54003", "Invalid Access Limit"), "application/json");
            break;
        case Mode::HttpError:
            reply = response("500 Internal Server Error", "internal error", "text/plain");
            break;
        case Mode::Garbage: {
            static const char garbage[] = "<html><body>\xff\xfe not json {\"trans_result\":[{\"src\":";
            reply = response("200 OK", QByteArray(garbage, sizeof(garbage) - 1), "text/html");
            break;
        }
        case Mode::Custom:
            reply = response("200 OK", m_CustomBody, "application/json");
            break;
        case Mode::Never:
            return;
        }
    }
    if (m_AnswerDelayMs > 0) {
        // Tied to the socket: a client that gave up in the meantime gets nothing.
        QTimer::singleShot(m_AnswerDelayMs, Qt::PreciseTimer, socket, [socket, reply] {
            socket->write(reply);
            socket->disconnectFromHost();
        });
        return;
    }
    socket->write(reply);
    socket->disconnectFromHost();
}
