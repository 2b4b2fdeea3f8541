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

class QSslSocket;

// A local stand-in of the text translation service: HTTPS on 127.0.0.1 with a test certificate.
// It decodes each request's query the way a web server does ("+" is a space, %XX a byte, the
// bytes UTF-8), recomputes the signature from the decoded "q" and refuses a wrong one with the
// service's own error reply; otherwise it answers as its mode says, unless a rate limit or a
// failure share (both off by default) answers first.
class TranslationStandIn : public QTcpServer
{
    Q_OBJECT

public:
    enum class Mode
    {
        Success,      // {"from","to","trans_result":[{"src": q, "dst": translation}]}
        ServiceError, // the service's error reply {"error_code":"54003",...} (HTTP 200)
        HttpError,    // HTTP 500 without a JSON body
        Garbage,      // HTTP 200 with a body that is not JSON
        Never,        // reads the request and never answers
        Custom,       // HTTP 200 with the body given to setCustomBody
    };

    // What setFailureShare answers instead of the mode.
    enum class Failure
    {
        Timeout,     // {"error_code":"52001","error_msg":"TIMEOUT"} (HTTP 200)
        SystemError, // {"error_code":"52002","error_msg":"SYSTEM ERROR"} (HTTP 200)
        HttpError,   // HTTP 500 without a JSON body
    };

    explicit TranslationStandIn(QObject *parent = nullptr);
    ~TranslationStandIn() override;

    bool listen(TestCertificates::Server certificate = TestCertificates::Server::Trusted);
    // https://127.0.0.1:<port>/api/trans/vip/translate
    QUrl url() const;

    void setMode(Mode mode) { m_Mode = mode; }
    void setCustomBody(const QByteArray &body) { m_CustomBody = body; }
    // Every answer goes out this long after its request came (0: at once), as from a slow service.
    void setAnswerDelay(int ms) { m_AnswerDelayMs = ms; }
    // Credentials the requests are checked against (the program's built-in ones by default).
    void setCredentials(const QString &appId, const QString &secretKey);
    // The translation the stand-in gives for a sentence; without one it answers "<to>: <q>".
    void setTranslation(const QString &q, const QString &dst) { m_Translations.insert(q, dst); }
    static QString defaultTranslation(const QString &q, const QString &to);

    // The service's access limit (0: none). A request arriving while the last 1000 ms already
    // hold this many admitted requests is answered {"error_code":"54003","error_msg":"Invalid
    // Access Limit"} (HTTP 200). Admitted are the requests not refused this way, whatever they
    // are answered then (the service counts what it accepted): a client that keeps asking too
    // fast still has that many a second answered. Only requests that pass the path,
    // parameter and signature checks are counted and limited.
    void setRateLimit(int requestsPerSecond);
    // Every n-th admitted request (n, 2n, ...; 0: none) is answered with the failure instead of
    // the mode, counting from the call.
    void setFailureShare(int everyNth, Failure failure);
    // Answers say "Connection: keep-alive" and leave the connection open for further requests,
    // as the real service does; by default every answer closes it ("Connection: close").
    void setKeepAlive(bool keepAlive) { m_KeepAlive = keepAlive; }

    struct Request
    {
        QByteArray method;
        QByteArray target; // the request target as sent: path and encoded query
        QString path;
        QList<QPair<QString, QString>> items; // decoded query items in order
        QString q, from, to, appId, salt, sign;
        bool signatureOk = false;
        qint64 arrivalMs = 0; // wall clock, ms since the epoch
        // steady clock (std::chrono::steady_clock, as QElapsedTimer on Linux), ns: when the
        // request's head was complete
        qint64 arrivalNs = 0;
        // What it was answered: the HTTP status (0: not answered) and the service's
        // "error_code" (empty: a translation or a reply without one).
        int httpStatus = 0;
        QString errorCode;
    };
    const QVector<Request> &requests() const { return m_Requests; }
    void clearRequests() { m_Requests.clear(); }
    // Requests answered with this "error_code" (e.g. "54003") since the last clearRequests().
    int countErrorCode(const QString &code) const;
    int openConnections() const;

signals:
    void sig_RequestReceived();

protected:
    void incomingConnection(qintptr socketDescriptor) override;

private:
    void onReadyRead(QSslSocket *socket);
    // The reply to the request; records in it what it says.
    QByteArray answer(Request *request);
    // Whether the rate limit lets a request arriving now through; counts it if so.
    bool admit(qint64 nowNs);
    void send(QSslSocket *socket, const QByteArray &reply);

    TestCertificates::Server m_Certificate = TestCertificates::Server::Trusted;
    Mode m_Mode = Mode::Success;
    int m_AnswerDelayMs = 0;
    int m_RateLimit = 0;
    // Arrival times (steady clock, ns) of the admitted requests of the last second.
    std::deque<qint64> m_Admitted;
    int m_FailureEvery = 0;
    int m_FailureCounter = 0;
    Failure m_Failure = Failure::Timeout;
    bool m_KeepAlive = false;
    QByteArray m_CustomBody;
    QString m_AppId;
    QString m_SecretKey;
    QHash<QString, QString> m_Translations;
    QVector<Request> m_Requests;
    QHash<QSslSocket *, QByteArray> m_Buffers;
};
