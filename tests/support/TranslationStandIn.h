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

class QSslSocket;

// A local stand-in of the text translation service: HTTPS on 127.0.0.1 with a test certificate.
// It decodes each request's query the way a web server does ("+" is a space, %XX a byte, the
// bytes UTF-8), recomputes the signature from the decoded "q" and refuses a wrong one with the
// service's own error reply; otherwise it answers as its mode says.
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

    struct Request
    {
        QByteArray method;
        QByteArray target; // the request target as sent: path and encoded query
        QString path;
        QList<QPair<QString, QString>> items; // decoded query items in order
        QString q, from, to, appId, salt, sign;
        bool signatureOk = false;
        qint64 arrivalMs = 0;
    };
    const QVector<Request> &requests() const { return m_Requests; }
    void clearRequests() { m_Requests.clear(); }
    int openConnections() const;

signals:
    void sig_RequestReceived();

protected:
    void incomingConnection(qintptr socketDescriptor) override;

private:
    void onReadyRead(QSslSocket *socket);
    void answer(QSslSocket *socket, const Request &request);

    TestCertificates::Server m_Certificate = TestCertificates::Server::Trusted;
    Mode m_Mode = Mode::Success;
    int m_AnswerDelayMs = 0;
    QByteArray m_CustomBody;
    QString m_AppId;
    QString m_SecretKey;
    QHash<QString, QString> m_Translations;
    QVector<Request> m_Requests;
    QHash<QSslSocket *, QByteArray> m_Buffers;
};
