#include "ConfigManager.h"

#include "IniForeignValues.h"
#include "Logging.h"
#include "SecretStore.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QSaveFile>
#include <QSettings>
#include <QStandardPaths>
#include <QTimer>

namespace {

const QString kTranslationFrom = QStringLiteral("Translation_From");
const QString kTranslationTo = QStringLiteral("Translation_To");
const QString kTextColor = QStringLiteral("textColor");
const QString kTextSize = QStringLiteral("textSize");
const QString kHideBackground = QStringLiteral("hideBackground");
const QString kKeepTranscripts = QStringLiteral("keepTranscripts");
const QString kBackgroundAlpha = QStringLiteral("backgroundAlpha");
const QString kUseDevName = QStringLiteral("useDevName");
// The language pairs last chosen with "Other pair…".
const QString kRecentPairsKey = QStringLiteral("Translation_OtherPairs");

const QString kServiceGroup = QStringLiteral("service");
const QString kRecognitionUrl = QStringLiteral("recognitionUrl");
const QString kRecognitionAppId = QStringLiteral("recognitionAppId");
const QString kRecognitionAppKey = QStringLiteral("recognitionAppKey");
const QString kTranslationUrl = QStringLiteral("translationUrl");
const QString kTranslationAppId = QStringLiteral("translationAppId");
const QString kTranslationRequestsPerSecond = QStringLiteral("translationRequestsPerSecond");
const QString kTranslationSecretKey = QStringLiteral("translationSecretKey");
const QString kCaCertificates = QStringLiteral("caCertificates");

// The recognition provider and its own settings.
const QString kRecognitionProvider = QStringLiteral("recognitionProvider");
const QString kVoskUrl = QStringLiteral("voskUrl");
const QString kDeepgramUrl = QStringLiteral("deepgramUrl");
const QString kDeepgramModel = QStringLiteral("deepgramModel");
const QString kDeepgramKey = QStringLiteral("deepgramKey");

// The translation services other than the first one (their keys: ServiceSettings::providerKeyNames).
const QString kTranslationProvider = QStringLiteral("translationProvider");
const QString kLibretranslateUrl = QStringLiteral("libretranslateUrl");
const QString kDeeplUrl = QStringLiteral("deeplUrl");
const QString kOpenaiUrl = QStringLiteral("openaiUrl");
const QString kOpenaiModel = QStringLiteral("openaiModel");
const QString kOpenaiContext = QStringLiteral("openaiContext");
const QString kMicrosoftUrl = QStringLiteral("microsoftUrl");
const QString kMicrosoftRegion = QStringLiteral("microsoftRegion");
const QString kGoogleUrl = QStringLiteral("googleUrl");

// The keyring names read and written: the first services' keys and Deepgram's, then the other
// translation services' keys.
QStringList keyringNames()
{
    return QStringList{kRecognitionAppKey, kTranslationSecretKey, kDeepgramKey} +
           ServiceSettings::providerKeyNames();
}

// The translation services' values that differ from the built-in ones; nothing for a file that
// never chose another service, so that it stays as it was.
void insertProviderValues(const ServiceSettings &settings, bool withKeys, QMap<QString, QString> *values)
{
    const ServiceSettings builtIn = ServiceSettings::defaults();
    const auto differing = [values](const QString &key, const QString &value, const QString &builtInValue) {
        if (value != builtInValue)
            values->insert(key, value);
    };
    differing(kTranslationProvider, settings.translationProvider, builtIn.translationProvider);
    differing(kLibretranslateUrl, settings.libretranslateUrl.toString(),
              builtIn.libretranslateUrl.toString());
    differing(kDeeplUrl, settings.deeplUrl.toString(), builtIn.deeplUrl.toString());
    differing(kOpenaiUrl, settings.openaiUrl.toString(), builtIn.openaiUrl.toString());
    differing(kOpenaiModel, settings.openaiModel, builtIn.openaiModel);
    differing(kOpenaiContext, QString::number(settings.openaiContext),
              QString::number(builtIn.openaiContext));
    differing(kMicrosoftUrl, settings.microsoftUrl.toString(), builtIn.microsoftUrl.toString());
    differing(kMicrosoftRegion, settings.microsoftRegion, builtIn.microsoftRegion);
    differing(kGoogleUrl, settings.googleUrl.toString(), builtIn.googleUrl.toString());
    if (withKeys) {
        for (const QString &name : ServiceSettings::providerKeyNames())
            differing(name, settings.providerKey(name), QString());
    }
}

QStringList providerValueNames()
{
    return QStringList{kTranslationProvider, kLibretranslateUrl, kDeeplUrl,        kOpenaiUrl, kOpenaiModel,
                       kOpenaiContext,       kMicrosoftUrl,      kMicrosoftRegion, kGoogleUrl} +
           ServiceSettings::providerKeyNames();
}

// A file edited by hand or damaged may hold anything; a value that does not convert keeps the
// default instead of turning into 0 (a 0 px caption would be invisible). A string with half a
// surrogate pair (written as "\xd800") is not text and would not survive the next save.
QString readString(QSettings &settings, const QString &key, const QString &fallback)
{
    const QVariant v = settings.value(key);
    if (v.type() != QVariant::String)
        return fallback;
    const QString text = v.toString();
    return text.isValidUtf16() ? text : fallback;
}

int readInt(QSettings &settings, const QString &key, int fallback)
{
    const QVariant v = settings.value(key);
    if (!v.isValid())
        return fallback;
    bool ok = false;
    const int value = v.toString().trimmed().toInt(&ok);
    return ok ? value : fallback;
}

bool readBool(QSettings &settings, const QString &key, bool fallback)
{
    const QString v = settings.value(key).toString().trimmed().toLower();
    if (v == QLatin1String("true") || v == QLatin1String("1"))
        return true;
    if (v == QLatin1String("false") || v == QLatin1String("0"))
        return false;
    return fallback;
}

// A value QSettings would decode with QDataStream ("@Variant(...)") is never the store's, and a
// damaged one can stop the program at every start: such lines are taken out of the file before it
// is read; the other settings stay.
void dropForeignValues(const QString &filePath)
{
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly))
        return;
    const QByteArray data = file.readAll();
    file.close();
    int dropped = 0;
    const QByteArray kept = withoutForeignIniValues(data, &dropped);
    if (dropped == 0)
        return;
    QSaveFile out(filePath);
    if (out.open(QIODevice::WriteOnly) && out.write(kept) == kept.size() && out.commit())
        qCDebug(lcApp) << "config.ini: unreadable values dropped:" << dropped;
}

} // namespace

ConfigManager *ConfigManager::instance()
{
    // Created on first use and never destroyed: windows and the capture thread may reach it
    // until the very end of the process.
    static ConfigManager *const store = new ConfigManager(defaultFilePath());
    return store;
}

QString ConfigManager::defaultFilePath()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation))
        .filePath(QStringLiteral("config.ini"));
}

ConfigManager::ConfigManager(const QString &filePath, QObject *parent)
    : QObject(parent)
{
    dropForeignValues(filePath);
    // For queued connections and QSignalSpy.
    qRegisterMetaType<ConfigManager::SaveResult>();
    m_SecretStore = new SecretStore(this);
    m_Settings = new QSettings(filePath, QSettings::IniFormat);
    // Device names and service values may be any text. A file written by hand is read as UTF-8
    // (one saved with a byte-order mark, as Windows editors do, reads the same). QSettings decodes
    // each group at its first use, so every group is read now, while the codec is set.
    m_Settings->setIniCodec("UTF-8");
    loadConfig();
    m_Settings->allKeys();
    // Qt's INI writer encodes a text one UTF-16 unit at a time, so with a codec every character
    // outside the Basic Multilingual Plane (an emoji in a device name or a path) is lost at the next
    // save. Without one it writes every non-ASCII character as a \x escape, as Qt does by default,
    // and the file reads back the same whatever codec reads it.
    m_Settings->setIniCodec(static_cast<QTextCodec *>(nullptr));
    // Changes are written by QSettings' deferred flush; make sure the last ones reach the
    // disk when the program quits.
    if (QCoreApplication::instance()) {
        connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, &ConfigManager::sync);
    }
}

ConfigManager::~ConfigManager()
{
    delete m_Settings;
}

QString ConfigManager::filePath() const
{
    return m_Settings->fileName();
}

void ConfigManager::loadConfig()
{
    QSettings &s = *m_Settings;
    m_TranslationFrom = readString(s, kTranslationFrom, QStringLiteral("auto"));
    m_TranslationTo = readString(s, kTranslationTo, QStringLiteral("en"));
    // A colour that cannot be read (a word, an empty value) would draw the captions black on
    // their dark background: the default white is kept instead.
    const QColor color(readString(s, kTextColor, QString()).trimmed());
    m_TextColor = color.isValid() ? color : QColor(Qt::white);
    m_TextSize = readInt(s, kTextSize, 28);
    m_HideBackground = readBool(s, kHideBackground, true);
    m_KeepTranscripts = readBool(s, kKeepTranscripts, true);
    m_BackgroundAlpha = readInt(s, kBackgroundAlpha, 70);
    const QString savedDevice = readString(s, kUseDevName, QString());
    m_ServiceSettings = ServiceSettings::load(s);
    const ServiceSettings builtIn = ServiceSettings::defaults();
    if (m_ServiceSettings.recognitionAppKey != builtIn.recognitionAppKey ||
        m_ServiceSettings.translationSecretKey != builtIn.translationSecretKey)
        m_SecretSource = SecretSource::ConfigFile;
    for (const QString &name : ServiceSettings::providerKeyNames()) {
        if (!m_ServiceSettings.providerKey(name).isEmpty())
            m_SecretSource = SecretSource::ConfigFile;
    }
    selectInputDevice(savedDevice);
}

void ConfigManager::selectInputDevice(const QString &savedName)
{
    const QList<QAudioDeviceInfo> devices = availableInputDevices();
    QAudioDeviceInfo selected;
    if (!devices.isEmpty()) {
        selected = devices.first();
        if (!savedName.isEmpty()) {
            for (const QAudioDeviceInfo &device : devices) {
                if (device.deviceName() == savedName) {
                    selected = device;
                    break;
                }
            }
        }
    }
    QMutexLocker lock(&m_AudioDeviceMutex);
    m_AudioDevice = selected;
    m_SavedAudioDeviceName = savedName;
}

QString ConfigManager::savedAudioInputDeviceName() const
{
    QMutexLocker lock(&m_AudioDeviceMutex);
    return m_SavedAudioDeviceName;
}

QAudioDeviceInfo ConfigManager::audioInputDevice() const
{
    QMutexLocker lock(&m_AudioDeviceMutex);
    return m_AudioDevice;
}

void ConfigManager::setTranslationLanguage(const QString &from, const QString &to)
{
    m_TranslationFrom = from;
    m_TranslationTo = to;
    m_Settings->setValue(kTranslationFrom, from);
    m_Settings->setValue(kTranslationTo, to);
    emit sig_ConfigUpdate();
}

// The pairs chosen with "Other pair…": "from>to" entries, newest first.
QList<QPair<QString, QString>> ConfigManager::recentLanguagePairs() const
{
    QList<QPair<QString, QString>> pairs;
    const QVariant value = m_Settings->value(kRecentPairsKey);
    const QStringList entries = value.type() == QVariant::StringList ? value.toStringList()
                                : value.type() == QVariant::String   ? QStringList{value.toString()}
                                                                     : QStringList();
    for (const QString &entry : entries) {
        const QStringList codes = entry.split(QLatin1Char('>'));
        if (codes.size() == 2 && !codes.at(0).isEmpty() && !codes.at(1).isEmpty() &&
            pairs.size() < kRecentPairs && !pairs.contains({codes.at(0), codes.at(1)}))
            pairs.append({codes.at(0), codes.at(1)});
    }
    return pairs;
}

void ConfigManager::addRecentLanguagePair(const QString &from, const QString &to)
{
    QList<QPair<QString, QString>> pairs = recentLanguagePairs();
    pairs.removeAll({from, to});
    pairs.prepend({from, to});
    QStringList entries;
    for (int i = 0; i < pairs.size() && i < kRecentPairs; ++i)
        entries << pairs.at(i).first + QLatin1Char('>') + pairs.at(i).second;
    m_Settings->setValue(kRecentPairsKey, entries);
}

void ConfigManager::setTextColor(const QColor &color)
{
    m_TextColor = color;
    m_Settings->setValue(kTextColor, color.name());
    emit sig_ConfigUpdate();
}

void ConfigManager::setTextSize(int size)
{
    m_TextSize = size;
    m_Settings->setValue(kTextSize, size);
    emit sig_ConfigUpdate();
}

void ConfigManager::setKeepTranscripts(bool keep)
{
    if (keep == m_KeepTranscripts)
        return;
    m_KeepTranscripts = keep;
    m_Settings->setValue(kKeepTranscripts, keep);
    emit sig_KeepTranscriptsChanged(keep);
}

void ConfigManager::setHideBackground(bool hide)
{
    m_HideBackground = hide;
    m_Settings->setValue(kHideBackground, hide);
    emit sig_ConfigUpdate();
}

void ConfigManager::setBackgroundAlpha(int alpha)
{
    m_BackgroundAlpha = alpha;
    m_Settings->setValue(kBackgroundAlpha, alpha);
    emit sig_ConfigUpdate();
}

void ConfigManager::setAudioInputDevice(const QAudioDeviceInfo &device)
{
    {
        QMutexLocker lock(&m_AudioDeviceMutex);
        m_AudioDevice = device;
        m_SavedAudioDeviceName = device.deviceName();
    }
    m_Settings->setValue(kUseDevName, device.deviceName());
    emit sig_AudioDeviceChanged();
}

void ConfigManager::setAudioInputDeviceName(const QString &name)
{
    selectInputDevice(name);
    m_Settings->setValue(kUseDevName, name);
    emit sig_AudioDeviceChanged();
}

void ConfigManager::sync()
{
    m_Settings->sync();
}

void ConfigManager::setKeyringTimeout(std::chrono::milliseconds timeout)
{
    m_SecretStore->setTimeout(timeout);
}

void ConfigManager::loadSecretsFromKeyring()
{
    const int generation = m_SaveGeneration;
    m_SecretStore->read(keyringNames(), [this, generation](SecretStore::Status status,
                                                           const SecretStore::Secrets &secrets,
                                                           const QString &detail) {
        if (status != SecretStore::Status::Ok) {
            qCDebug(lcApp) << "keyring not used:" << status << detail;
            return;
        }
        // A save made meanwhile holds newer keys.
        if (generation != m_SaveGeneration || secrets.isEmpty())
            return;
        ServiceSettings settings = m_ServiceSettings;
        const QString recognitionKey = secrets.value(kRecognitionAppKey);
        if (secrets.contains(kRecognitionAppKey)) {
            if (ServiceSettings::isValidRecognitionAppKey(recognitionKey))
                settings.recognitionAppKey = recognitionKey;
            else
                qCDebug(lcApp) << "keyring value unusable:" << kRecognitionAppKey << "(not shown)";
        }
        const QString secretKey = secrets.value(kTranslationSecretKey);
        if (secrets.contains(kTranslationSecretKey)) {
            if (ServiceSettings::isValidSecretKey(secretKey))
                settings.translationSecretKey = secretKey;
            else
                qCDebug(lcApp) << "keyring value unusable:" << kTranslationSecretKey << "(not shown)";
        }
        const QString deepgramKey = secrets.value(kDeepgramKey);
        if (secrets.contains(kDeepgramKey)) {
            if (ServiceSettings::isValidSecretKey(deepgramKey))
                settings.deepgramKey = deepgramKey;
            else
                qCDebug(lcApp) << "keyring value unusable:" << kDeepgramKey << "(not shown)";
        }
        for (const QString &name : ServiceSettings::providerKeyNames()) {
            if (!secrets.contains(name))
                continue;
            if (ServiceSettings::isValidSecretKey(secrets.value(name)))
                settings.setProviderKey(name, secrets.value(name));
            else
                qCDebug(lcApp) << "keyring value unusable:" << name << "(not shown)";
        }
        qCDebug(lcApp) << "service keys read from the keyring:" << secrets.keys();
        applySavedSettings(settings, SecretSource::Keyring);
    });
}

void ConfigManager::saveServiceSettings(const ServiceSettings &settings, SecretPlace place)
{
    ++m_SaveGeneration;
    m_SaveQueue.append({settings, place});
    if (!m_Saving) {
        m_Saving = true;
        // From the event loop, so that the result always comes after this call returns.
        QTimer::singleShot(0, this, &ConfigManager::startNextSave);
    }
}

void ConfigManager::startNextSave()
{
    const PendingSave save = m_SaveQueue.takeFirst();
    ServiceSettings settings = save.settings;
    const QString problem = validate(settings);
    if (!problem.isEmpty()) {
        finishSave(SaveResult::InvalidValues, problem);
        return;
    }
    if (save.place == SecretPlace::Keyring) {
        saveToKeyring(settings);
        return;
    }
    if (!writeServiceGroup(settings, true)) {
        finishSave(SaveResult::FileError,
                   tr("无法写入 %1，设置未保存。").arg(QDir::toNativeSeparators(filePath())));
        return;
    }
    applySavedSettings(settings, SecretSource::ConfigFile);
    finishSave(SaveResult::Saved, QString());
}

void ConfigManager::saveToKeyring(const ServiceSettings &settings)
{
    const auto failed = [this](SecretStore::Status status, const QString &detail) {
        qCDebug(lcApp) << "keyring not used:" << status << detail;
        if (status == SecretStore::Status::Locked)
            finishSave(SaveResult::KeyringLocked,
                       tr("桌面密钥环已锁定，设置未保存。请先解锁密钥环，或改为保存在 config.ini 中。"));
        else
            finishSave(SaveResult::NoKeyring,
                       tr("没有可用的桌面密钥环，设置未保存。可以改为保存在 config.ini 中。"));
    };
    // The keyring's former values are read first, so that they can be put back when the file
    // cannot be written.
    m_SecretStore->read(keyringNames(), [this, settings, failed](SecretStore::Status status,
                                                                 const SecretStore::Secrets &former,
                                                                 const QString &detail) {
        if (status != SecretStore::Status::Ok) {
            failed(status, detail);
            return;
        }
        SecretStore::Secrets restore;
        restore.insert(kRecognitionAppKey, former.value(kRecognitionAppKey));
        restore.insert(kTranslationSecretKey, former.value(kTranslationSecretKey));
        SecretStore::Secrets secrets{{kRecognitionAppKey, settings.recognitionAppKey},
                                     {kTranslationSecretKey, settings.translationSecretKey}};
        // The Deepgram key, once there is one (an empty one removes it).
        if (!settings.deepgramKey.isEmpty() || former.contains(kDeepgramKey)) {
            restore.insert(kDeepgramKey, former.value(kDeepgramKey));
            secrets.insert(kDeepgramKey, settings.deepgramKey);
        }
        // The other translation services' keys: written when set, removed when emptied.
        for (const QString &name : ServiceSettings::providerKeyNames()) {
            if (settings.providerKey(name).isEmpty() && !former.contains(name))
                continue;
            restore.insert(name, former.value(name));
            secrets.insert(name, settings.providerKey(name));
        }
        m_SecretStore->write(secrets, [this, settings, failed, restore](SecretStore::Status status,
                                                                        const QString &detail) {
            // Puts the keyring's former keys back (the first key may be written already),
            // then reports the failure.
            const auto putBack = [this, restore](std::function<void()> report) {
                m_SecretStore->write(restore, [report](SecretStore::Status status, const QString &detail) {
                    if (status != SecretStore::Status::Ok)
                        qCWarning(lcApp) << "keyring: former keys not restored:" << status << detail;
                    report();
                });
            };
            if (status != SecretStore::Status::Ok) {
                putBack([failed, status, detail] { failed(status, detail); });
                return;
            }
            if (!writeServiceGroup(settings, false)) {
                putBack([this] {
                    finishSave(SaveResult::FileError,
                               tr("无法写入 %1，设置未保存。").arg(QDir::toNativeSeparators(filePath())));
                });
                return;
            }
            applySavedSettings(settings, SecretSource::Keyring);
            finishSave(SaveResult::Saved, QString());
        });
    });
}

void ConfigManager::finishSave(SaveResult result, const QString &message)
{
    qCDebug(lcApp) << "service settings saved:" << result;
    emit sig_ServiceSettingsSaved(result, message);
    if (m_SaveQueue.isEmpty())
        m_Saving = false;
    else
        QTimer::singleShot(0, this, &ConfigManager::startNextSave);
}

void ConfigManager::applySavedSettings(const ServiceSettings &settings, SecretSource source)
{
    m_ServiceSettings = settings;
    m_SecretSource = source;
    emit sig_ServiceSettingsChanged();
}

QString ConfigManager::validate(ServiceSettings &settings) const
{
    if (!ServiceSettings::parseRecognitionUrl(settings.recognitionUrl.toString()).isValid())
        return tr("识别服务地址无效（需要 wss:// 或 ws:// 地址）。");
    if (!ServiceSettings::isValidId(QString::number(settings.recognitionAppId)))
        return tr("识别应用 ID 只能包含数字（最多 18 位）。");
    if (!ServiceSettings::isValidRecognitionAppKey(settings.recognitionAppKey))
        return tr("识别应用密钥不能为空，也不能包含控制字符、引号或反斜杠。");
    if (!ServiceSettings::parseTranslationUrl(settings.translationUrl.toString()).isValid())
        return tr("翻译服务地址无效（需要 https:// 或 http:// 地址）。");
    if (!ServiceSettings::isValidId(settings.translationAppId))
        return tr("翻译应用 ID 只能包含数字（最多 18 位）。");
    if (!ServiceSettings::isValidSecretKey(settings.translationSecretKey))
        return tr("翻译密钥不能为空，也不能包含控制字符。");
    // The recognition provider's own settings.
    if (!ServiceSettings::parseRecognitionUrl(settings.voskUrl.toString()).isValid())
        return tr("Vosk 服务器地址无效（需要 ws:// 或 wss:// 地址）。");
    if (!ServiceSettings::parseRecognitionUrl(settings.deepgramUrl.toString()).isValid())
        return tr("Deepgram 服务地址无效（需要 wss:// 或 ws:// 地址）。");
    if (!ServiceSettings::isValidDeepgramModel(settings.deepgramModel))
        return tr("Deepgram 模型名称无效。");
    if (settings.recognitionProvider == ServiceSettings::Recognizer::Deepgram &&
        !ServiceSettings::isValidSecretKey(settings.deepgramKey))
        return tr("Deepgram 密钥不能为空，也不能包含控制字符。");
    if (settings.translationRequestsPerSecond < 1 ||
        settings.translationRequestsPerSecond > ServiceSettings::kMaxRequestsPerSecond)
        return tr("每秒翻译请求数须在 1 到 %1 之间。").arg(ServiceSettings::kMaxRequestsPerSecond);
    // Saved into [service], the pace is the user's own from now on.
    settings.translationRequestsPerSecondSet = true;
    // The translation services other than the first one.
    if (!ServiceSettings::translationProviders().contains(settings.translationProvider))
        return tr("未知的翻译服务：%1").arg(settings.translationProvider);
    for (const QString &name : ServiceSettings::providerKeyNames()) {
        const QString key = settings.providerKey(name);
        if (!key.isEmpty() && !ServiceSettings::isValidSecretKey(key))
            return tr("翻译服务的密钥不能包含控制字符。");
    }
    if (settings.openaiContext < 0 || settings.openaiContext > ServiceSettings::kMaxOpenaiContext)
        return tr("上下文句数须在 0 到 %1 之间。").arg(ServiceSettings::kMaxOpenaiContext);
    settings.extraCaCertificates.clear();
    if (!settings.caCertificatesPath.isEmpty()) {
        settings.extraCaCertificates =
            ServiceSettings::readCaFile(settings.caCertificatesPath, QFileInfo(filePath()).absolutePath());
        if (settings.extraCaCertificates.isEmpty())
            return tr("无法读取 CA 证书文件：%1").arg(QDir::toNativeSeparators(settings.caCertificatesPath));
    }
    return QString();
}

bool ConfigManager::writeServiceGroup(const ServiceSettings &settings, bool withKeys)
{
    QMap<QString, QString> values{
        {kRecognitionUrl, settings.recognitionUrl.toString()},
        {kRecognitionAppId, QString::number(settings.recognitionAppId)},
        {kTranslationUrl, settings.translationUrl.toString()},
        {kTranslationAppId, settings.translationAppId},
        {kTranslationRequestsPerSecond, QString::number(settings.translationRequestsPerSecond)}};
    if (!settings.caCertificatesPath.isEmpty())
        values.insert(kCaCertificates, settings.caCertificatesPath);
    if (withKeys) {
        values.insert(kRecognitionAppKey, settings.recognitionAppKey);
        values.insert(kTranslationSecretKey, settings.translationSecretKey);
    }
    insertProviderValues(settings, withKeys, &values);
    QStringList removed =
        QStringList{kRecognitionAppKey, kTranslationSecretKey, kCaCertificates} + providerValueNames();

    // The recognition provider and its own settings: written once they differ from the defaults
    // (or were written before), so that a config.ini of the first service stays as it was.
    {
        const ServiceSettings defaults = ServiceSettings::defaults();
        const QStringList present = m_Settings->allKeys();
        const auto keep = [&](const QString &key, const QString &value, const QString &defaultValue) {
            if (value != defaultValue || present.contains(kServiceGroup + QLatin1Char('/') + key))
                values.insert(key, value);
        };
        keep(kRecognitionProvider, ServiceSettings::recognizerName(settings.recognitionProvider),
             ServiceSettings::recognizerName(defaults.recognitionProvider));
        keep(kVoskUrl, settings.voskUrl.toString(), defaults.voskUrl.toString());
        keep(kDeepgramUrl, settings.deepgramUrl.toString(), defaults.deepgramUrl.toString());
        keep(kDeepgramModel, settings.deepgramModel, defaults.deepgramModel);
        if (withKeys && !settings.deepgramKey.isEmpty())
            values.insert(kDeepgramKey, settings.deepgramKey);
        removed.append(kDeepgramKey);
    }
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        removed.removeAll(it.key());

    const QString path = filePath();
    QFile file(path);
    const bool existed = file.exists();
    const QFileDevice::Permissions formerPermissions = file.permissions();
    if (withKeys) {
        // Owner-only before the keys are written: the file is replaced by a new one that takes
        // the former one's permissions.
        if (!existed && file.open(QIODevice::WriteOnly))
            file.close();
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }

    // QSettings objects on one file share its contents in memory, so m_Settings sees this write at
    // once. A QSettings keeps the first error it met for good: a fresh one tells whether this write
    // reached the disk.
    QSettings writer(path, QSettings::IniFormat);
    writer.beginGroup(kServiceGroup);
    QMap<QString, QVariant> former;
    const QStringList formerKeys = writer.childKeys();
    for (const QString &key : formerKeys)
        former.insert(key, writer.value(key));
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        writer.setValue(it.key(), it.value());
    for (const QString &key : qAsConst(removed))
        writer.remove(key);
    writer.sync();
    if (writer.status() == QSettings::NoError)
        return true;

    qCWarning(lcApp) << "config.ini: service settings not written:" << path;
    // The group goes back to what it held, so that a later write does not store half of this one.
    for (const QString &key : values.keys() + removed) {
        if (former.contains(key))
            writer.setValue(key, former.value(key));
        else
            writer.remove(key);
    }
    writer.endGroup();
    if (withKeys) {
        if (existed)
            file.setPermissions(formerPermissions);
        else
            file.remove();
    }
    return false;
}

QAudioFormat ConfigManager::audioFormat()
{
    QAudioFormat format;
    format.setSampleRate(16000);
    format.setChannelCount(1);
    format.setSampleSize(16);
    format.setCodec(QStringLiteral("audio/pcm"));
    format.setByteOrder(QAudioFormat::LittleEndian);
    format.setSampleType(QAudioFormat::SignedInt);
    return format;
}

QList<QAudioDeviceInfo> ConfigManager::availableInputDevices()
{
    const QAudioFormat format = audioFormat();
    QList<QAudioDeviceInfo> supported;
    const QList<QAudioDeviceInfo> devices = QAudioDeviceInfo::availableDevices(QAudio::AudioInput);
    for (const QAudioDeviceInfo &device : devices) {
        if (device.isFormatSupported(format))
            supported.append(device);
    }
    return supported;
}
