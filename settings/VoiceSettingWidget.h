#pragma once

#include "AudioSourceList.h"

#include <QAudioDeviceInfo>
#include <QList>
#include <QVector>
#include <QWidget>

class QAudioInput;
class VoiceTestThread;

namespace Ui {
class VoiceSettingWidget;
}

// The audio page of the settings window: the input used for recognition (a microphone, or what
// the computer plays), listed by the names the desktop shows (AudioSourceList) while the stored
// choice is the device's id, and a level test of the chosen input.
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
    // What the page lists now; `devices` gets the inputs Qt lists, which the entries name.
    static QVector<AudioSourceList::Entry> currentEntries(QList<QAudioDeviceInfo> *devices);
    void startMicTest();
    void stopMicTest();
    void releaseAudioInput();

    Ui::VoiceSettingWidget *ui;
    QAudioInput *m_AudioInput = nullptr;
    VoiceTestThread *m_TestThread = nullptr;
};
