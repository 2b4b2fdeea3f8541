#pragma once

#include "ServiceSettings.h"

#include <QAudioDeviceInfo>
#include <QAudioFormat>
#include <QColor>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QString>

class QSettings;

// The user's settings, kept in memory and written through to config.ini on every change.
class ConfigManager : public QObject
{
    Q_OBJECT

public:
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
    int backgroundAlpha() const { return m_BackgroundAlpha; }
    bool isFromCourse() const { return m_FromCourse; }
    // Safe to call from the capture thread while the GUI thread selects another device.
    QAudioDeviceInfo audioInputDevice() const;
    const ServiceSettings &serviceSettings() const { return m_ServiceSettings; }

    void setTranslationLanguage(const QString &from, const QString &to);
    void setTextColor(const QColor &color);
    void setTextSize(int size);
    void setHideBackground(bool hide);
    void setBackgroundAlpha(int alpha);
    void setAudioInputDevice(const QAudioDeviceInfo &device);

    // Writes pending changes to disk now; also done when the application quits.
    void sync();

    static QAudioFormat audioFormat();
    static QList<QAudioDeviceInfo> availableInputDevices();

    bool m_FromCourse = false;

signals:
    void sig_ConfigUpdate();
    void sig_AudioDeviceChanged();

private:
    void loadConfig();
    void selectInputDevice(const QString &savedName);

    mutable QMutex m_AudioDeviceMutex;
    QAudioDeviceInfo m_AudioDevice;
    QString m_TranslationFrom = QStringLiteral("auto");
    QString m_TranslationTo = QStringLiteral("en");
    QColor m_TextColor = QColor(Qt::white);
    int m_TextSize = 28;
    bool m_HideBackground = true;
    int m_BackgroundAlpha = 70;
    QSettings *m_Settings = nullptr;
    ServiceSettings m_ServiceSettings;
};
