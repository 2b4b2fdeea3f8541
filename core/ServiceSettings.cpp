/*
 * Builds the service settings from the built-in defaults, overlaid by the optional [service] group
 * of a QSettings, and checks every value before it replaces a default. load() starts from
 * defaults() and, for each key the group holds, asks the static validators: URL parsers, id and
 * key checks, provider name lookups and the CA file reader. A rejected value leaves the default in
 * place and is logged, with secret values shown only as "(not shown)". The five provider keys are
 * handled by name through providerKeyNames(), providerKey() and setProviderKey(), which must list
 * the same names. sslConfiguration() and the usesBuiltIn...Account() checks work on the loaded
 * result.
 */
#include "ServiceSettings.h"

#include "Logging.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>

namespace {

const char kGroup[] = "service";

// Any character of Unicode category Cc makes the value unusable, tab, CR, LF and NUL included;
// other whitespace and non-ASCII letters pass.
bool hasControlCharacter(const QString &value)
{
    for (const QChar c : value) {
        if (c.category() == QChar::Other_Control)
            return true;
    }
    return false;
}

QUrl parseServiceUrl(const QString &text, const QStringList &schemes)
{
    // StrictMode rejects text holding characters a URL may not contain, instead of
    // percent-encoding them.
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty() || !schemes.contains(url.scheme()))
        return {};
    return url;
}

} // namespace

ServiceSettings ServiceSettings::defaults()
{
    ServiceSettings s;
    s.recognitionUrl =
        QUrl(QStringLiteral("wss://vop.baidu.com/realtime_asr?sn=mpcxwh_zxasic"), QUrl::TolerantMode);
    s.recognitionAppId = 51736842;
    s.recognitionAppKey = QStringLiteral("Qm7Lp2Xv9RtK4wZc8NbH3sJd");
    s.translationUrl =
        QUrl(QStringLiteral("https://fanyi-api.baidu.com/api/trans/vip/translate"), QUrl::TolerantMode);
    s.translationAppId = QStringLiteral("30417728815940263");
    s.translationSecretKey = QStringLiteral("Hc1Au2CcH5pAf0ZlG2iQ");

    s.voskUrl = QUrl(QStringLiteral("ws://127.0.0.1:2700"), QUrl::TolerantMode);
    s.deepgramUrl = QUrl(QStringLiteral("wss://api.deepgram.com/v1/listen"), QUrl::TolerantMode);
    s.deepgramModel = QStringLiteral("nova-3");
    // Translation services other than the first one: where each is found without a setting.
    s.libretranslateUrl = QUrl(QStringLiteral("http://127.0.0.1:5000"));
    s.openaiUrl = QUrl(QStringLiteral("http://127.0.0.1:11434/v1"));
    s.microsoftUrl = QUrl(QStringLiteral("https://api.cognitive.microsofttranslator.com"));
    s.googleUrl = QUrl(QStringLiteral("https://translation.googleapis.com/language/translate/v2"));
    // deeplUrl, openaiModel, microsoftRegion, deepgramKey and the provider keys get no value here
    // and stay empty. An empty deeplUrl is the case the header gives a meaning to.
    return s;
}

ServiceSettings ServiceSettings::load(QSettings &settings)
{
    // Starting from defaults() means an absent key keeps its built-in value; only keys the group
    // contains are looked at.
    ServiceSettings s = defaults();
    settings.beginGroup(QLatin1String(kGroup));
    // Only a QVariant of type String counts. Anything else reads as an empty string and then fails
    // validation like any other bad value; an example is the QStringList that QSettings makes of
    // an unquoted value with commas.
    const auto text = [&settings](const char *key) {
        const QVariant v = settings.value(QLatin1String(key));
        return v.type() == QVariant::String ? v.toString() : QString();
    };
    // Logs at debug level with the raw value, so callers pass "(not shown)" instead of a secret.
    const auto unusable = [](const char *key, const QString &value) {
        qCDebug(lcApp) << "service setting unusable, default used:" << key << value;
    };

    if (settings.contains(QLatin1String("recognitionUrl"))) {
        // parseRecognitionUrl serves recognitionUrl, voskUrl and deepgramUrl alike, so all three
        // accept only ws or wss.
        const QUrl url = parseRecognitionUrl(text("recognitionUrl"));
        if (url.isValid())
            s.recognitionUrl = url;
        else
            unusable("recognitionUrl", text("recognitionUrl"));
    }
    if (settings.contains(QLatin1String("recognitionAppId"))) {
        const QString value = text("recognitionAppId");
        // Only the recognition id is turned into a number. translationAppId keeps its digits as a
        // string, so leading zeros survive there.
        if (isValidId(value))
            s.recognitionAppId = value.toLongLong();
        else
            unusable("recognitionAppId", value);
    }
    if (settings.contains(QLatin1String("recognitionAppKey"))) {
        // The stricter check is used because this key goes unescaped into JSON; the translation
        // secret only needs isValidSecretKey.
        if (isValidRecognitionAppKey(text("recognitionAppKey")))
            s.recognitionAppKey = text("recognitionAppKey");
        else
            unusable("recognitionAppKey", QStringLiteral("(not shown)"));
    }
    if (settings.contains(QLatin1String("translationUrl"))) {
        const QUrl url = parseTranslationUrl(text("translationUrl"));
        if (url.isValid())
            s.translationUrl = url;
        else
            unusable("translationUrl", text("translationUrl"));
    }
    if (settings.contains(QLatin1String("translationAppId"))) {
        const QString value = text("translationAppId");
        if (isValidId(value))
            s.translationAppId = value;
        else
            unusable("translationAppId", value);
    }
    if (settings.contains(QLatin1String("translationSecretKey"))) {
        if (isValidSecretKey(text("translationSecretKey")))
            s.translationSecretKey = text("translationSecretKey");
        else
            unusable("translationSecretKey", QStringLiteral("(not shown)"));
    }
    if (settings.contains(QLatin1String("translationRequestsPerSecond"))) {
        bool ok = false;
        // Trimmed before toInt, so " 10 " is accepted. A value of 0, a negative number, "abc" or
        // anything over kMaxRequestsPerSecond (1000) keeps the default of 1 and leaves
        // translationRequestsPerSecondSet false.
        const int value = text("translationRequestsPerSecond").trimmed().toInt(&ok);
        if (ok && value >= 1 && value <= kMaxRequestsPerSecond) {
            s.translationRequestsPerSecond = value;
            s.translationRequestsPerSecondSet = true;
        } else
            unusable("translationRequestsPerSecond", text("translationRequestsPerSecond"));
    }
    if (settings.contains(QLatin1String("caCertificates"))) {
        const QString path = text("caCertificates");
        // The path is stored even when the file turns out unusable, so the value as written is
        // kept while extraCaCertificates stays empty.
        s.caCertificatesPath = path;
        const QList<QSslCertificate> certificates =
            readCaFile(path, QFileInfo(settings.fileName()).absolutePath());
        if (!certificates.isEmpty())
            s.extraCaCertificates = certificates;
        else
            unusable("caCertificates", path);
    }

    // The recognition provider and its own settings.
    if (settings.contains(QLatin1String("recognitionProvider"))) {
        // Compared after trimming, against the exact spellings recognizerName() returns. On
        // failure parseRecognizer leaves recognitionProvider at its default, Baidu.
        if (!parseRecognizer(text("recognitionProvider").trimmed(), &s.recognitionProvider))
            unusable("recognitionProvider", text("recognitionProvider"));
    }
    if (settings.contains(QLatin1String("voskUrl"))) {
        const QUrl url = parseRecognitionUrl(text("voskUrl"));
        if (url.isValid())
            s.voskUrl = url;
        else
            unusable("voskUrl", text("voskUrl"));
    }
    if (settings.contains(QLatin1String("deepgramUrl"))) {
        const QUrl url = parseRecognitionUrl(text("deepgramUrl"));
        if (url.isValid())
            s.deepgramUrl = url;
        else
            unusable("deepgramUrl", text("deepgramUrl"));
    }
    if (settings.contains(QLatin1String("deepgramModel"))) {
        if (isValidDeepgramModel(text("deepgramModel")))
            s.deepgramModel = text("deepgramModel");
        else
            unusable("deepgramModel", text("deepgramModel"));
    }
    if (settings.contains(QLatin1String("deepgramKey"))) {
        if (isValidSecretKey(text("deepgramKey")))
            s.deepgramKey = text("deepgramKey");
        else
            unusable("deepgramKey", QStringLiteral("(not shown)"));
    }
    // The translation services other than the first one.
    if (settings.contains(QLatin1String("translationProvider"))) {
        // Lower-cased before the lookup, so "DeepL" is taken as "deepl"; a rejected value is
        // logged in its lower-cased form.
        const QString value = text("translationProvider").trimmed().toLower();
        if (translationProviders().contains(value))
            s.translationProvider = value;
        else
            unusable("translationProvider", value);
    }
    // Shared by all five translation base URLs, and every one of them keeps its default when the
    // value is rejected. An empty deeplUrl is not logged, because empty is how the header says to
    // let the key choose the host. An empty value for any other key is logged.
    const auto readUrl = [&](const char *key, QUrl *target) {
        if (!settings.contains(QLatin1String(key)))
            return;
        const QString value = text(key).trimmed();
        const QUrl url = parseTranslationUrl(value);
        if (url.isValid())
            *target = url;
        else if (!value.isEmpty() || target != &s.deeplUrl)
            unusable(key, value);
    };
    readUrl("libretranslateUrl", &s.libretranslateUrl);
    readUrl("deeplUrl", &s.deeplUrl);
    readUrl("openaiUrl", &s.openaiUrl);
    readUrl("microsoftUrl", &s.microsoftUrl);
    readUrl("googleUrl", &s.googleUrl);
    // Taken as written apart from trimming, with no validation; an empty value leaves the field
    // empty.
    if (settings.contains(QLatin1String("openaiModel")))
        s.openaiModel = text("openaiModel").trimmed();
    if (settings.contains(QLatin1String("microsoftRegion")))
        s.microsoftRegion = text("microsoftRegion").trimmed();
    if (settings.contains(QLatin1String("openaiContext"))) {
        bool ok = false;
        const int value = text("openaiContext").trimmed().toInt(&ok);
        // The range is 0 to kMaxOpenaiContext (20), and 0 means that no earlier sentences go
        // along.
        if (ok && value >= 0 && value <= kMaxOpenaiContext)
            s.openaiContext = value;
        else
            unusable("openaiContext", text("openaiContext"));
    }
    // Each name is both the settings key and the selector for setProviderKey. toLatin1 is enough
    // because all five names are ASCII.
    for (const QString &name : providerKeyNames()) {
        if (!settings.contains(name))
            continue;
        const QString value = text(name.toLatin1().constData());
        if (isValidSecretKey(value))
            s.setProviderKey(name, value);
        else
            unusable(name.toLatin1().constData(), QStringLiteral("(not shown)"));
    }
    settings.endGroup();
    return s;
}

QString ServiceSettings::recognizerName(Recognizer recognizer)
{
    // Baidu falls through to the final return, which also answers any value outside the three.
    switch (recognizer) {
    case Recognizer::Vosk:
        return QStringLiteral("vosk");
    case Recognizer::Deepgram:
        return QStringLiteral("deepgram");
    case Recognizer::Baidu:
        break;
    }
    return QStringLiteral("baidu");
}

bool ServiceSettings::parseRecognizer(const QString &name, Recognizer *recognizer)
{
    // Each value is tried against its own name, so naming and parsing cannot drift apart. The
    // comparison is case-sensitive.
    for (const Recognizer r : {Recognizer::Baidu, Recognizer::Vosk, Recognizer::Deepgram}) {
        if (name == recognizerName(r)) {
            *recognizer = r;
            return true;
        }
    }
    return false;
}

bool ServiceSettings::isValidDeepgramModel(const QString &model)
{
    // Anchored with ^ and $, so the whole string must match: 65 characters or an embedded space
    // fail.
    static const QRegularExpression allowed(QStringLiteral("^[A-Za-z0-9._-]{1,64}$"));
    return allowed.match(model).hasMatch();
}

QStringList ServiceSettings::translationProviders()
{
    // The names load() accepts for translationProvider after lower-casing; "baidu" is also the
    // field's default.
    return {QStringLiteral("baidu"),  QStringLiteral("libretranslate"), QStringLiteral("deepl"),
            QStringLiteral("openai"), QStringLiteral("microsoft"),      QStringLiteral("google")};
}

QStringList ServiceSettings::providerKeyNames()
{
    return {QStringLiteral("libretranslateKey"), QStringLiteral("deeplKey"), QStringLiteral("openaiKey"),
            QStringLiteral("microsoftKey"), QStringLiteral("googleKey")};
}

QString ServiceSettings::providerKey(const QString &name) const
{
    // Gives an empty string for any name outside providerKeyNames(), and setProviderKey ignores
    // such a name. Both chains must stay in step with that list.
    if (name == QLatin1String("libretranslateKey"))
        return libretranslateKey;
    if (name == QLatin1String("deeplKey"))
        return deeplKey;
    if (name == QLatin1String("openaiKey"))
        return openaiKey;
    if (name == QLatin1String("microsoftKey"))
        return microsoftKey;
    if (name == QLatin1String("googleKey"))
        return googleKey;
    return {};
}

void ServiceSettings::setProviderKey(const QString &name, const QString &value)
{
    if (name == QLatin1String("libretranslateKey"))
        libretranslateKey = value;
    else if (name == QLatin1String("deeplKey"))
        deeplKey = value;
    else if (name == QLatin1String("openaiKey"))
        openaiKey = value;
    else if (name == QLatin1String("microsoftKey"))
        microsoftKey = value;
    else if (name == QLatin1String("googleKey"))
        googleKey = value;
}

bool ServiceSettings::isValidId(const QString &id)
{
    // At most 18 digits keeps the value below the qint64 maximum of 9223372036854775807, which has
    // 19 digits, so toLongLong in load() cannot overflow. translationAppId, kept as a string, is
    // held to the same rule.
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,18}$"));
    return digits.match(id).hasMatch();
}

// The key is written into the START frame's JSON text as it stands, so it may hold nothing
// that JSON would need escaped.
bool ServiceSettings::isValidRecognitionAppKey(const QString &key)
{
    // Quote and backslash are the characters JSON needs escaped besides control characters, and
    // isValidSecretKey already rejects those.
    return isValidSecretKey(key) && !key.contains(QLatin1Char('"')) && !key.contains(QLatin1Char('\\'));
}

bool ServiceSettings::isValidSecretKey(const QString &key)
{
    return !key.isEmpty() && !hasControlCharacter(key);
}

QUrl ServiceSettings::parseRecognitionUrl(const QString &text)
{
    return parseServiceUrl(text, {QStringLiteral("wss"), QStringLiteral("ws")});
}

QUrl ServiceSettings::parseTranslationUrl(const QString &text)
{
    return parseServiceUrl(text, {QStringLiteral("https"), QStringLiteral("http")});
}

QList<QSslCertificate> ServiceSettings::readCaFile(const QString &path, const QString &baseFolder)
{
    // Only a plain file of a sensible size is read: a device such as /dev/zero would fill the
    // memory and a named pipe would block the start for good. The system's whole CA bundle is
    // about 200 KiB.
    constexpr qint64 kMaxCaFileBytes = 4 * 1024 * 1024;
    // An empty path gives no certificates, which load() logs as unusable.
    if (path.isEmpty())
        return {};
    // QDir::filePath returns an absolute path unchanged, so only a relative one gets baseFolder in
    // front.
    const QFileInfo info(QDir(baseFolder).filePath(path));
    QFile file(info.filePath());
    // isFile() is false for directories, devices and FIFOs and follows a symbolic link to its
    // target. The size is checked before open, so no large file is read.
    if (!info.isFile() || info.size() > kMaxCaFileBytes || !file.open(QIODevice::ReadOnly))
        return {};
    // A file with no PEM block, or none that parses, gives an empty list, which load() treats like
    // a missing file.
    return QSslCertificate::fromDevice(&file, QSsl::Pem);
}

bool ServiceSettings::usesBuiltInRecognitionAccount() const
{
    // Only the first service has a built-in (placeholder) account.
    if (recognitionProvider != Recognizer::Baidu)
        return false;
    // Builds a full defaults() on each call to compare against, so a change to the built-in id or
    // key there changes what counts as built-in.
    const ServiceSettings builtIn = defaults();
    return recognitionAppId == builtIn.recognitionAppId && recognitionAppKey == builtIn.recognitionAppKey;
}

bool ServiceSettings::usesBuiltInTranslationAccount() const
{
    // Only the first service has a built-in (placeholder) account.
    if (translationProvider != QLatin1String("baidu"))
        return false;
    const ServiceSettings builtIn = defaults();
    // Both the id and the key must equal the built-in pair. The user's own key with the built-in
    // id counts as their own account.
    return translationAppId == builtIn.translationAppId &&
           translationSecretKey == builtIn.translationSecretKey;
}

QSslConfiguration ServiceSettings::sslConfiguration() const
{
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    // Set explicitly, so a server certificate that does not chain to one of the listed CAs fails
    // the handshake.
    configuration.setPeerVerifyMode(QSslSocket::VerifyPeer);
    if (!extraCaCertificates.isEmpty()) {
        // Setting a CA list turns off the on-demand loading of the system's CAs, so they are
        // listed here explicitly; otherwise the extra file would replace them.
        QList<QSslCertificate> cas = configuration.caCertificates();
        cas += QSslConfiguration::systemCaCertificates();
        cas += extraCaCertificates;
        configuration.setCaCertificates(cas);
    }
    return configuration;
}
