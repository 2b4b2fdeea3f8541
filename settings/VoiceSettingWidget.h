#pragma once

#include "AudioSourceList.h"

#include <QVector>
#include <QWidget>

class VoiceTestThread;

namespace Ui {
class VoiceSettingWidget;
}

// The audio page of the settings window: the input used for recognition (a microphone, or what
// the computer plays), listed by the names the desktop shows (AudioSourceList) while the stored
// choice is the device's id, and a level test of the chosen input, which records it as the capture
// loop does and follows another choice, a device that goes and comes back and a sound server
// that restarts; the line under the meter says what it measures, or why it measures nothing.
class VoiceSettingWidget : public QWidget
{
    Q_OBJECT

public:
    // The segmented level meter of the microphone test: the latest level lights one green
    // segment per 12 level units above 1, the rest stay grey.
    class VolumeTestWidget : public QWidget
    {
    public:
        explicit VolumeTestWidget(QWidget *parent = nullptr);

        void setVolumeValue(double volume);
        int value() const { return m_Value; }

    protected:
        void paintEvent(QPaintEvent *event) override;

    private:
        qint32 m_Value = 0;
        qint32 m_Step = 12;
        qint32 m_BaseValue = 1;
        qint32 m_SegmentCount = 8;
        qint32 m_SegmentSpacing = 7;
        qint32 m_MaxValue = 3;
        qint32 m_MinValue = 50;
    };

    explicit VoiceSettingWidget(QWidget *parent = nullptr);
    ~VoiceSettingWidget() override;

private:
    void initDeviceList();
    void selectDevice(int index);
    // What the page lists now: the sound server's sources where it is followed (the default one
    // first, as Qt lists them), Qt's inputs elsewhere.
    static QVector<AudioSourceList::Entry> currentEntries();
    void startMicTest();
    void stopMicTest();
    // The line under the meter.
    void showMeasuring(const QString &source);
    void showNotMeasuring(const QString &chosen, bool serverMissing);
    // The name the desktop shows for an input id.
    static QString describe(const QString &source);

    Ui::VoiceSettingWidget *ui;
    VoiceTestThread *m_TestThread = nullptr;
};
