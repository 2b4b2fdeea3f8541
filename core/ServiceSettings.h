#pragma once

#include <QByteArray>
#include <QList>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QString>
#include <QStringList>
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

    // The translation service in use and the accounts of the services other than the first one.
    // translationProvider: baidu (the first one, as before), libretranslate, deepl, openai,
    // microsoft or google. URLs are bases the program appends the service's path to, except
    // googleUrl, the whole endpoint.
    QString translationProvider = QStringLiteral("baidu");
    // Whether translationRequestsPerSecond was set (in [service] or on the Service page); otherwise
    // each service goes at its own pace.
    bool translationRequestsPerSecondSet = false;
    QUrl libretranslateUrl;
    QString libretranslateKey;
    // Empty: https://api-free.deepl.com for a key ending in ":fx", https://api.deepl.com otherwise.
    QUrl deeplUrl;
    QString deeplKey;
    // A base ending in /v1 (Ollama, llama.cpp's server, a cloud service).
    QUrl openaiUrl;
    QString openaiModel;
    QString openaiKey;
    // How many earlier sentences of the session go along as context (0: none).
    int openaiContext = 2;
    static constexpr int kMaxOpenaiContext = 20;
    QUrl microsoftUrl;
    QString microsoftKey;
    QString microsoftRegion;
    QUrl googleUrl;
    QString googleKey;
    static QStringList translationProviders();
    // The names of the keys that live in the keyring for the translation services other than the
    // first one, and reading and setting them by name.
    static QStringList providerKeyNames();
    QString providerKey(const QString &name) const;
    void setProviderKey(const QString &name, const QString &value);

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
