#pragma once

#include "AudioStream.h"

#include <QThread>

class AudioCapture;
class ConfigManager;

// The microphone test's worker: records the input chosen in the store exactly as the capture loop
// does (AudioCapture, run on this thread: the same streams, the same choice of device, the same
// waiting for a device or a sound server that is gone and the same recovery, another choice
// followed at once) and turns every block it reads into one level: the square root of the block's
// mean absolute sample value (0 for silence, 181 for a full-scale signal).
class VoiceTestThread : public QThread
{
    Q_OBJECT

public:
    explicit VoiceTestThread(ConfigManager *config, QObject *parent = nullptr);
    ~VoiceTestThread() override;

    // Before start(): another way to open inputs (tests).
    void setStreamOpener(AudioStreamOpener opener);
    // The input it measures when it starts now (see AudioCapture::chosenDevice()).
    QString chosenInput() const;
    // Clearing it makes the worker leave its loop within a read's pause; it does not start again.
    // Safe to call from any thread.
    void setRunning(bool running);

    // The level of a block of little-endian 16-bit samples; only whole samples count. -1 when the
    // block holds no whole sample.
    static int levelOf(const char *data, qint64 bytes);

signals:
    // Emitted on the worker thread.
    void sig_VolumeChanged(int volume);
    // What is measured now: the sound server's name of the source.
    void sig_Measuring(const QString &source);
    // Nothing is measured: the chosen input is not there (empty: none chosen and none at all) ...
    void sig_WaitingForDevice(const QString &chosen);
    // ... or the sound server is not running.
    void sig_SoundServerMissing();

protected:
    void run() override;

private:
    AudioCapture *const m_Capture;
};
