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

signals:
    void sig_TranslationFinished(QString srcText, QString dstText, QString from, QString to);
    void sig_TranslationFailed(QString srcText);

private:
    void onReplyFinished(QNetworkReply *reply);
    void parseReply(const QString &srcText, const QByteArray &body, const QString &from, const QString &to);

    ConfigManager *m_Config = nullptr;
    QNetworkAccessManager *m_NetworkManager = nullptr;
    QSslConfiguration m_SslConfiguration;
};
