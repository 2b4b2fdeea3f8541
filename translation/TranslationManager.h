#pragma once

#include <QByteArray>
#include <QObject>
#include <QSslConfiguration>
#include <QString>

class ConfigManager;
class QNetworkAccessManager;
class QNetworkReply;

// Translates one recognised sentence at a time with the translation service's signed GET.
// Requests are independent: any number may be in flight, each answer names its sentence.
class TranslationManager : public QObject
{
    Q_OBJECT

public:
    // Uses the process-wide configuration store (languages, endpoint, credentials, CAs).
    explicit TranslationManager(QObject *parent = nullptr);
    // Uses the given store instead; it must outlive the manager.
    explicit TranslationManager(ConfigManager *config, QObject *parent = nullptr);

    void translate(const QString &text);

    // A request without a complete reply after this long fails.
    static constexpr int kRequestTimeoutMs = 10000;
    // Qt keeps what every HTTPS connection that the service closed held (about 14 KiB of TLS
    // state) in the network manager's connection cache until the cache has gone unused for
    // minutes, which never happens while a lecture goes on: against a service that closes its
    // connections, memory grew by some 25 MiB an hour. The cache is emptied after this many
    // requests, once none is under way (an open connection is then simply opened again).
    static constexpr int kRequestsPerCacheClear = 20;

signals:
    void sig_TranslationFinished(QString srcText, QString dstText, QString from, QString to);
    void sig_TranslationFailed(QString srcText);
    // How each request ended, for the status: a usable translation, or a failure with the
    // service's error code and message (code empty: no answer, a network error or an unusable reply).
    void sig_RequestSucceeded();
    void sig_RequestFailed(const QString &errorCode, const QString &detail);

private:
    void onReplyFinished(QNetworkReply *reply);
    void parseReply(const QString &srcText, const QByteArray &body, const QString &from, const QString &to);

    ConfigManager *m_Config = nullptr;
    QNetworkAccessManager *m_NetworkManager = nullptr;
    QSslConfiguration m_SslConfiguration;
    int m_RequestsInFlight = 0;
    int m_RequestsSinceCacheClear = 0;
};
