#pragma once

#include "ServiceSettings.h"

#include <QPair>

#include <QAudioDeviceInfo>
#include <QAudioFormat>
#include <QColor>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QString>

#include <chrono>

class QSettings;
class SecretStore;

// The user's settings, kept in memory and written through to config.ini on every change.
class ConfigManager : public QObject
{
    Q_OBJECT

public:
    // Where saveServiceSettings() puts the two keys.
    enum class SecretPlace
    {
        Keyring,
        ConfigFile
    };
    enum class SaveResult
    {
        Saved,
        NoKeyring,
        KeyringLocked,
        InvalidValues,
        FileError
    };
    // Where the keys in use came from.
    enum class SecretSource
    {
        BuiltIn,
        ConfigFile,
        Keyring
    };
    Q_ENUM(SecretPlace)
    Q_ENUM(SaveResult)
    Q_ENUM(SecretSource)

    // The process-wide store on config.ini in the per-user application data folder.
    static ConfigManager *instance();
    static QString defaultFilePath();

    // A store on any INI file; the process uses instance(), tests use their own files.
    explicit ConfigManager(const QString &filePath, QObject *parent = nullptr);
    ~ConfigManager() override;

    QString filePath() const;

    QString translationFrom() const { return m_TranslationFrom; }
    QString translationTo() const { return m_TranslationTo; }
    QColor textColor() const { return m_TextColor; }
    int textSize() const { return m_TextSize; }
    bool hideBackground() const { return m_HideBackground; }
    // Whether each run's sentences are kept in the transcripts file (on by default).
    bool keepTranscripts() const { return m_KeepTranscripts; }
    int backgroundAlpha() const { return m_BackgroundAlpha; }
    bool isFromCourse() const { return m_FromCourse; }
    // Safe to call from the capture thread while the GUI thread selects another device.
    QAudioDeviceInfo audioInputDevice() const;
    // The microphone the user chose, by name, even while another one is used because it is not
    // there (empty: none chosen). Safe to call from any thread.
    QString savedAudioInputDeviceName() const;
    const ServiceSettings &serviceSettings() const { return m_ServiceSettings; }
    SecretSource secretSource() const { return m_SecretSource; }

    void setTranslationLanguage(const QString &from, const QString &to);

    // The language pairs last chosen with "Other pair…" ("from" and "to" codes, newest first, at
    // most kRecentPairs), kept in config.ini.
    static constexpr int kRecentPairs = 5;
    QList<QPair<QString, QString>> recentLanguagePairs() const;
    void addRecentLanguagePair(const QString &from, const QString &to);
    void setTextColor(const QColor &color);
    void setTextSize(int size);
    void setHideBackground(bool hide);
    void setKeepTranscripts(bool keep);
    void setBackgroundAlpha(int alpha);
    void setAudioInputDevice(const QAudioDeviceInfo &device);
    // Chooses the input by the id stored as useDevName: a device's name, or a choice that is no
    // device (the computer's own audio), kept as it is; audioInputDevice() is then the named
    // device, or the first one as at start-up with a name no device has.
    void setAudioInputDeviceName(const QString &name);

    // Writes pending changes to disk now; also done when the application quits.
    void sync();

    // Stores ids, endpoints and the CA file path in [service]; the two keys in the keyring (and
    // removes any left in [service]) or, with SecretPlace::ConfigFile, in [service] with config.ini
    // made readable by its owner only. Asynchronous (the keyring answers later, at most after the
    // keyring time limit): always ends with sig_ServiceSettingsSaved, emitted from the event loop.
    // On success the new values are in serviceSettings() and sig_ServiceSettingsChanged is emitted.
    // On any failure neither the file nor the keyring is changed and serviceSettings() stays as it
    // was. Saves made while one runs are carried out in turn.
    void saveServiceSettings(const ServiceSettings &settings, SecretPlace place);
    // Reads the two keys from the keyring (locked or absent keyring: none) and applies the ones it
    // holds over what [service] or the built-in values gave, emitting sig_ServiceSettingsChanged.
    // Called once by the program at start-up; the constructor never touches the keyring.
    void loadSecretsFromKeyring();
    // How long the keyring may take to answer one load or save step (5 s).
    void setKeyringTimeout(std::chrono::milliseconds timeout);

    static QAudioFormat audioFormat();
    static QList<QAudioDeviceInfo> availableInputDevices();

    bool m_FromCourse = false;

signals:
    void sig_ConfigUpdate();
    void sig_AudioDeviceChanged();
    void sig_KeepTranscriptsChanged(bool keep);
    void sig_ServiceSettingsChanged();
    void sig_ServiceSettingsSaved(ConfigManager::SaveResult result, const QString &message);

private:
    struct PendingSave
    {
        ServiceSettings settings;
        SecretPlace place;
    };

    void loadConfig();
    void selectInputDevice(const QString &savedName);
    void startNextSave();
    void saveToKeyring(const ServiceSettings &settings);
    void finishSave(SaveResult result, const QString &message);
    void applySavedSettings(const ServiceSettings &settings, SecretSource source);
    // Checks the values and reads the CA file; returns the user-facing reason they cannot be saved.
    QString validate(ServiceSettings &settings) const;
    // Writes [service] and makes sure it reached the disk; on failure leaves the group as it was.
    bool writeServiceGroup(const ServiceSettings &settings, bool withKeys);

    mutable QMutex m_AudioDeviceMutex;
    QAudioDeviceInfo m_AudioDevice;
    QString m_SavedAudioDeviceName;
    QString m_TranslationFrom = QStringLiteral("auto");
    QString m_TranslationTo = QStringLiteral("en");
    QColor m_TextColor = QColor(Qt::white);
    int m_TextSize = 28;
    bool m_HideBackground = true;
    bool m_KeepTranscripts = true;
    int m_BackgroundAlpha = 70;
    QSettings *m_Settings = nullptr;
    ServiceSettings m_ServiceSettings;
    SecretSource m_SecretSource = SecretSource::BuiltIn;
    SecretStore *m_SecretStore = nullptr;
    QList<PendingSave> m_SaveQueue;
    bool m_Saving = false;
    // Counts the saves begun, so a keyring read begun before a save does not undo it.
    int m_SaveGeneration = 0;
};
