#include "ConfigManager.h"

#include "IniForeignValues.h"
#include "Logging.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QMutexLocker>
#include <QSaveFile>
#include <QSettings>
#include <QStandardPaths>

namespace {

const QString kTranslationFrom = QStringLiteral("Translation_From");
const QString kTranslationTo = QStringLiteral("Translation_To");
const QString kTextColor = QStringLiteral("textColor");
const QString kTextSize = QStringLiteral("textSize");
const QString kHideBackground = QStringLiteral("hideBackground");
const QString kBackgroundAlpha = QStringLiteral("backgroundAlpha");
const QString kUseDevName = QStringLiteral("useDevName");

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
    const QVariant color = s.value(kTextColor);
    if (color.isValid())
        m_TextColor = QColor(color.toString());
    m_TextSize = readInt(s, kTextSize, 28);
    m_HideBackground = readBool(s, kHideBackground, true);
    m_BackgroundAlpha = readInt(s, kBackgroundAlpha, 70);
    const QString savedDevice = readString(s, kUseDevName, QString());
    m_ServiceSettings = ServiceSettings::load(s);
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
    }
    m_Settings->setValue(kUseDevName, device.deviceName());
    emit sig_AudioDeviceChanged();
}

void ConfigManager::sync()
{
    m_Settings->sync();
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
