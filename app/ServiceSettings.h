#pragma once

#include <QByteArray>
#include <QList>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QString>
#include <QUrl>

class QSettings;

// Endpoints and credentials of the two cloud services. Users bring their own accounts, so
// they may be given in the optional [service] group of config.ini, which the program only
// reads. An absent or unusable value falls back to the built-in one (an unusable one is logged).
struct ServiceSettings
{
    QUrl recognitionUrl;
    qint64 recognitionAppId = 0;
    QString recognitionAppKey;
    QUrl translationUrl;
    QString translationAppId;
    QString translationSecretKey;
    // Trusted in addition to the system's certificate authorities by both clients.
    QList<QSslCertificate> extraCaCertificates;

    static ServiceSettings defaults();
    static ServiceSettings load(QSettings &settings);

    // TLS configuration for both clients: system CAs plus extraCaCertificates, peer verified.
    QSslConfiguration sslConfiguration() const;
};
