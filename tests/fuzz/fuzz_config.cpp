// Fuzzes the config.ini loader: the input is the file. The store is built on it as at start-up
// (its own keys and the [service] group), every getter is read and checked, and what the store then
// writes back through its setters must load again unchanged.
//
// QSettings keeps parsed INI files in a per-process cache and trusts a cached file whose size and
// time stamp (milliseconds) are unchanged. Rewriting one file name for every input would hand the
// loader the previous input most of the time, so every load here uses a file name of its own.

#include "FuzzSupport.h"

#include "ConfigManager.h"
#include "ServiceSettings.h"

#include <QAudioDeviceInfo>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSettings>
#include <QSslConfiguration>
#include <QStringList>
#include <cstddef>
#include <cstdint>

namespace {

QString freshPath()
{
    static quint64 count = 0;
    return fuzz::Process::get().filePath(QStringLiteral("config-%1.ini").arg(++count));
}

QStringList supportedDeviceNames()
{
    static const QStringList names = [] {
        QStringList list;
        for (const QAudioDeviceInfo &device : ConfigManager::availableInputDevices())
            list << device.deviceName();
        return list;
    }();
    return names;
}

bool isDecimal(const QString &text)
{
    static const QRegularExpression digits(QStringLiteral("^[0-9]+$"));
    return digits.match(text).hasMatch();
}

void checkServiceSettings(const ServiceSettings &service)
{
    using fuzz::check;
    const QUrl &recognition = service.recognitionUrl;
    check(recognition.isValid() && !recognition.host().isEmpty() &&
              (recognition.scheme() == QLatin1String("wss") || recognition.scheme() == QLatin1String("ws")),
          "recognition endpoint unusable", recognition.toString());
    const QUrl &translation = service.translationUrl;
    check(
        translation.isValid() && !translation.host().isEmpty() &&
            (translation.scheme() == QLatin1String("https") || translation.scheme() == QLatin1String("http")),
        "translation endpoint unusable", translation.toString());
    check(service.recognitionAppId >= 0, "negative recognition app id");
    check(isDecimal(service.translationAppId), "translation app id is not a number",
          service.translationAppId);
    check(!service.translationSecretKey.isEmpty(), "empty translation secret key");

    // The key is written into the START frame's JSON as it stands: the frame must stay one object
    // holding exactly the key as it goes on the wire (UTF-8), whatever the file said.
    const QString &key = service.recognitionAppKey;
    check(!key.isEmpty(), "empty recognition app key");
    const QString frame = QStringLiteral("{\"appid\":%1,\"appkey\":\"%2\"}")
                              .arg(QString::number(service.recognitionAppId), key);
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(frame.toUtf8(), &error);
    check(error.error == QJsonParseError::NoError && document.isObject(), "app key breaks the START frame",
          frame);
    const QJsonObject object = document.object();
    check(object.size() == 2 &&
              object.value(QLatin1String("appkey")).toString() == QString::fromUtf8(key.toUtf8()),
          "app key changes the START frame", frame);

    for (const QSslCertificate &certificate : service.extraCaCertificates)
        check(!certificate.isNull(), "null CA certificate loaded");
    check(service.sslConfiguration().peerVerifyMode() == QSslSocket::VerifyPeer,
          "TLS peer verification weakened");
}

// The program never writes the [service] group, but every save rewrites the whole file.
void checkSameService(const ServiceSettings &a, const ServiceSettings &b)
{
    using fuzz::check;
    check(a.recognitionUrl == b.recognitionUrl, "recognition endpoint not kept", b.recognitionUrl.toString());
    check(a.recognitionAppId == b.recognitionAppId, "recognition app id not kept");
    check(a.recognitionAppKey == b.recognitionAppKey, "recognition app key not kept");
    check(a.translationUrl == b.translationUrl, "translation endpoint not kept", b.translationUrl.toString());
    check(a.translationAppId == b.translationAppId, "translation app id not kept", b.translationAppId);
    check(a.translationSecretKey == b.translationSecretKey, "translation secret key not kept");
    check(a.extraCaCertificates == b.extraCaCertificates, "CA certificates not kept");
}

struct Values
{
    QString from;
    QString to;
    QColor color;
    int size;
    bool hide;
    int alpha;
    QString device;
};

Values valuesOf(const ConfigManager &config)
{
    return {config.translationFrom(),
            config.translationTo(),
            config.textColor(),
            config.textSize(),
            config.hideBackground(),
            config.backgroundAlpha(),
            config.audioInputDevice().deviceName()};
}

// Every value written through the setters, as the settings pages and the language popup do.
void store(ConfigManager &config, const Values &values)
{
    config.setTranslationLanguage(values.from, values.to);
    if (values.color.isValid())
        config.setTextColor(values.color);
    config.setTextSize(values.size);
    config.setHideBackground(values.hide);
    config.setBackgroundAlpha(values.alpha);
    config.setAudioInputDevice(config.audioInputDevice());
    config.sync();
}

// QSettings decodes a value in runs between its escapes and takes a U+FEFF that starts a run for a
// byte-order mark: "a\0<U+FEFF>b" written by the store reads back as "a\0b". That is Qt's, and only
// matters for text nobody types into a language code.
bool sameText(const QString &a, const QString &b)
{
    const QChar mark(0xfeff);
    return a == b || QString(a).remove(mark) == QString(b).remove(mark);
}

void checkSameValues(const Values &before, const ConfigManager &reloaded)
{
    using fuzz::check;
    const Values after = valuesOf(reloaded);
    const QLatin1String arrow(" -> ");
    check(sameText(after.from, before.from), "source language not kept", before.from + arrow + after.from);
    check(sameText(after.to, before.to), "target language not kept", before.to + arrow + after.to);
    if (before.color.isValid())
        check(after.color.name() == before.color.name(), "text colour not kept", after.color.name());
    check(after.size == before.size, "text size not kept", QString::number(after.size));
    check(after.hide == before.hide, "hidden background not kept");
    check(after.alpha == before.alpha, "background opacity not kept", QString::number(after.alpha));
    check(after.device == before.device, "microphone not kept", before.device + arrow + after.device);
}

// After the store has read a file, nothing in it is decoded with QDataStream any more (that is how a
// damaged value asks for gigabytes): every value reads as text, a list of texts, or one of the
// plain types QSettings spells out itself. The file is read under a new name, past QSettings' cache.
void checkNoForeignValues(const QString &path)
{
    const QString copy = freshPath();
    if (!QFile::copy(path, copy))
        return; // the store could not read it either
    {
        QSettings settings(copy, QSettings::IniFormat);
        settings.setIniCodec("UTF-8");
        for (const QString &key : settings.allKeys()) {
            const QVariant value = settings.value(key);
            if (value.userType() == QMetaType::QStringList)
                continue;
            const QVariantList items = value.type() == QVariant::List ? value.toList() : QVariantList{value};
            for (const QVariant &item : items) {
                const int type = item.userType();
                fuzz::check(type == QMetaType::QString || type == QMetaType::QByteArray ||
                                type == QMetaType::QRect || type == QMetaType::QSize ||
                                type == QMetaType::QPoint || !item.isValid(),
                            "a value still decodes as",
                            QString::fromLatin1(item.typeName()) + QLatin1Char(' ') + key);
            }
        }
    }
    QFile::remove(copy);
}

// A file as the program or a careful hand writes it: an optional UTF-8 byte-order mark, the two
// groups, the known keys (repeated or not), comments and blank lines; any values. QSettings itself
// reads odder spellings ("[/service]", "service\recognitionAppKey=" in the general group, a
// section named like a subgroup before its parent) differently before and after it rewrites the
// file; that is Qt's, and only their crash safety is checked.
bool isWellFormed(QByteArray file)
{
    static const QRegularExpression keyLine(
        QStringLiteral("^(Translation_From|Translation_To|textColor|textSize|hideBackground|backgroundAlpha|"
                       "useDevName|recognitionUrl|recognitionAppId|recognitionAppKey|translationUrl|"
                       "translationAppId|translationSecretKey|caCertificates)[ \\t]*="));
    if (file.startsWith("\xef\xbb\xbf"))
        file.remove(0, 3);
    file.replace('\r', '\n');
    for (const QByteArray &rawLine : file.split('\n')) {
        const QByteArray line = rawLine.trimmed();
        if (line.isEmpty() || line.startsWith(';') || line == "[General]" || line == "[service]")
            continue;
        if (!keyLine.match(QString::fromLatin1(line)).hasMatch())
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***argv)
{
    fuzz::Process::setUp((*argv)[0]);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using fuzz::check;
    const QByteArray file(reinterpret_cast<const char *>(data), int(size));
    const bool wellFormed = isWellFormed(file);
    const QString path = freshPath();
    if (!fuzz::writeFile(path, file))
        fuzz::fail("cannot write", path);

    Values loaded;
    ServiceSettings loadedService;
    {
        ConfigManager config(path);
        check(config.filePath() == path, "store on another file", config.filePath());
        checkNoForeignValues(path);
        loaded = valuesOf(config);
        loaded.color.name();
        // The selected microphone is one that records the capture format, or none when there is none.
        check(supportedDeviceNames().isEmpty() ? loaded.device.isEmpty()
                                               : supportedDeviceNames().contains(loaded.device),
              "unsupported microphone selected", loaded.device);
        loadedService = config.serviceSettings();
        checkServiceSettings(loadedService);
        // The program saves at every start (the language popup stores its pair).
        if (wellFormed)
            store(config, loaded);
    }
    // The save keeps what a well-formed file meant, the [service] group included, which the
    // program never writes but every save rewrites. The file is loaded from a copy under a new
    // name: the same name would be answered from QSettings' cache.
    const QString saved = freshPath();
    if (wellFormed) {
        if (!QFile::copy(path, saved))
            fuzz::fail("cannot copy", path);
        const ConfigManager reloaded(saved);
        checkSameValues(loaded, reloaded);
        checkSameService(loadedService, reloaded.serviceSettings());
    }

    // Whatever values the store holds, it writes them to a new file and reads them back the same.
    const QString blank = freshPath();
    const QString blankSaved = freshPath();
    {
        ConfigManager config(blank);
        store(config, loaded);
    }
    if (!QFile::copy(blank, blankSaved))
        fuzz::fail("cannot copy", blank);
    checkSameValues(loaded, ConfigManager(blankSaved));

    for (const QString &name : {path, saved, blank, blankSaved})
        QFile::remove(name);
    return 0;
}
