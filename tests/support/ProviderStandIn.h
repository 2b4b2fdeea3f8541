#pragma once

#include "TestCertificates.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QPair>
#include <QString>
#include <QTcpServer>
#include <QUrl>
#include <QVector>
#include <deque>

class QJsonDocument;
class QJsonObject;
class QTcpSocket;

// The common part of the local stand-ins of the translation services other than the first one:
// an HTTP/1.1 server on 127.0.0.1, over TLS with the test certificate (https) or plain (http, as a
// service on the user's own machine), that reads each request whole (head and Content-Length body),
// records it, and answers as the service does. Each service's stand-in says what its answers and
// errors look like; this class decides which one a request gets: a key that is not the expected
// one is refused, a request over the rate limit gets the service's rate-limit answer, a fault set
// for the next requests gets that fault, and every other request its translation.
class ProviderStandIn : public QTcpServer
{
    Q_OBJECT

public:
    enum class Fault
    {
        None,
        KeyRefused,  // the service's answer to a key it does not accept
        RateLimit,   // its "too many requests"
        Quota,       // its "quota used up" (where it has one; a refused account otherwise)
        ServerError, // a 500 with the service's error body
        Garbled,     // 200 with a body that is not the service's answer
        BadLanguage, // its answer to a language it does not translate
        Empty,       // 200 with an empty translation
    };

    struct Request
    {
        QByteArray method;
        QByteArray target; // path and encoded query, as sent
        QString path;
        QList<QPair<QString, QString>> query;         // decoded
        QList<QPair<QByteArray, QByteArray>> headers; // names lower-cased, in order
        QByteArray body;
        qint64 arrivalNs = 0; // steady clock
        int status = 0;       // what it was answered
        QByteArray header(const QByteArray &name) const;
        QString queryItem(const QString &name) const;
    };

    struct Response
    {
        int status = 200;
        QByteArray body;
        QByteArray contentType = "application/json";
        QList<QPair<QByteArray, QByteArray>> headers;
    };

    explicit ProviderStandIn(QObject *parent = nullptr);
    ~ProviderStandIn() override;

    // https with the test certificate, or plain http.
    bool listen(bool tls = true);
    // scheme://127.0.0.1:<port>
    QUrl baseUrl() const;

    // The key the service accepts (empty: any, also none).
    void setExpectedKey(const QString &key) { m_Key = key; }
    // Requests admitted within any second (0: no limit); the others get RateLimit.
    void setRateLimit(int requestsPerSecond);
    // The Retry-After header (seconds) that RateLimit answers carry (-1: none).
    void setRetryAfter(int seconds) { m_RetryAfterSeconds = seconds; }
    // The next `count` admitted requests get `fault` instead of their translation.
    void setFault(Fault fault, int count = 1 << 30);
    void setAnswerDelay(int ms) { m_AnswerDelayMs = ms; }
    // What the stand-in translates a sentence into: "<target>: <text>".
    static QString translationOf(const QString &text, const QString &target);

    const QVector<Request> &requests() const { return m_Requests; }
    int countStatus(int status) const;
    // Requests in flight at once, at most, since the start.
    int mostConcurrent() const { return m_MostConcurrent; }

signals:
    void sig_RequestReceived();

protected:
    void incomingConnection(qintptr socketDescriptor) override;

    // The service's own parts.
    virtual bool routes(const Request &request) const = 0;
    // The key the request carries (empty: none).
    virtual QString keyOf(const Request &request) const = 0;
    virtual Response translate(const Request &request) const = 0;
    virtual Response fault(Fault fault, const Request &request) const = 0;
    QByteArray retryAfterValue() const;
    static Response json(int status, const QJsonDocument &document);
    static Response json(int status, const QJsonObject &object);
    int retryAfterSeconds() const { return m_RetryAfterSeconds; }

private:
    void onReadyRead(QTcpSocket *socket);
    Response answer(Request *request);
    bool admit(qint64 nowNs);
    void send(QTcpSocket *socket, const Response &response);

    bool m_Tls = true;
    QString m_Key;
    int m_RateLimit = 0;
    int m_RetryAfterSeconds = -1;
    std::deque<qint64> m_Admitted;
    Fault m_Fault = Fault::None;
    int m_FaultCount = 0;
    int m_AnswerDelayMs = 0;
    int m_Open = 0;
    int m_MostConcurrent = 0;
    QVector<Request> m_Requests;
    QHash<QTcpSocket *, QByteArray> m_Buffers;
};
