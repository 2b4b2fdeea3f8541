#pragma once

#include <QByteArray>
#include <QList>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QString>
#include <QUrl>

class QSettings;

// Endpoints and credentials of the two cloud services. Users bring their own accounts: they are
// entered on the settings window's service page, or written by hand into the optional [service]
// group of config.ini. The two keys normally live in the desktop keyring (ConfigManager, SecretStore).
// An absent or unusable value falls back to the built-in one (an unusable one is logged).
struct ServiceSettings
{
    QUrl recognitionUrl;
    qint64 recognitionAppId = 0;
    QString recognitionAppKey;
    QUrl translationUrl;
    QString translationAppId;
    QString translationSecretKey;
    // How many translation requests may start each second: the service's tiers allow 1, 10 or 100.
    int translationRequestsPerSecond = kDefaultRequestsPerSecond;
    static constexpr int kDefaultRequestsPerSecond = 1;
    static constexpr int kMaxRequestsPerSecond = 1000;
    // Trusted in addition to the system's certificate authorities by both clients.
    QList<QSslCertificate> extraCaCertificates;
    // The extra CA file as written in [service] (empty: none); a relative path is taken from the
    // folder of config.ini.
    QString caCertificatesPath;

    // The recognition service in use, and the settings of the providers other than the first:
    // recognitionProvider=baidu|vosk|deepgram in [service]; the Deepgram key lives in the keyring
    // like the other keys (deepgramKey in [service] only where there is no keyring).
    enum class Recognizer
    {
        Baidu,
        Vosk,
        Deepgram,
    };
    Recognizer recognitionProvider = Recognizer::Baidu;
    QUrl voskUrl;
    QUrl deepgramUrl;
    QString deepgramModel;
    QString deepgramKey;
    // "baidu", "vosk", "deepgram".
    static QString recognizerName(Recognizer recognizer);
    // False for a name that is none of them.
    static bool parseRecognizer(const QString &name, Recognizer *recognizer);
    // Letters, digits, '-', '_' and '.', 1 to 64 of them.
    static bool isValidDeepgramModel(const QString &model);

    static ServiceSettings defaults();
    static ServiceSettings load(QSettings &settings);

    // Digits only, 1 to 18 of them.
    static bool isValidId(const QString &id);
    // Non-empty, no control characters, no '"' or '\\' (the key is written into a JSON frame as it is).
    static bool isValidRecognitionAppKey(const QString &key);
    // Non-empty, no control characters.
    static bool isValidSecretKey(const QString &key);
    // wss or ws with a host; otherwise an invalid QUrl.
    static QUrl parseRecognitionUrl(const QString &text);
    // https or http with a host; otherwise an invalid QUrl.
    static QUrl parseTranslationUrl(const QString &text);
    // Reads the PEM certificates of a CA file (a relative path from `baseFolder`). Empty when the
    // file is missing, is no plain file of a sensible size, or holds no certificate.
    static QList<QSslCertificate> readCaFile(const QString &path, const QString &baseFolder);

    // Whether the built-in placeholder account is in use for each service (ids and key equal the
    // built-in ones).
    bool usesBuiltInRecognitionAccount() const;
    bool usesBuiltInTranslationAccount() const;

    // TLS configuration for both clients: system CAs plus extraCaCertificates, peer verified.
    QSslConfiguration sslConfiguration() const;
};
