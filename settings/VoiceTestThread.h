#pragma once

#include <QThread>

#include <atomic>

class QIODevice;

// Reads the microphone test stream and turns every block it reads into one level: the square
// root of the block's mean absolute sample value (0 for silence, 181 for a full-scale signal).
class VoiceTestThread : public QThread
{
    Q_OBJECT

public:
    explicit VoiceTestThread(QObject *parent = nullptr);
    ~VoiceTestThread() override;

    // The stream to read (16-bit signed little-endian mono PCM); not owned. Set before start().
    void setDevice(QIODevice *device) { m_Device = device; }
    // The loop runs while the flag is set; clearing it makes the worker leave its loop after the
    // pass in progress. Safe to call from any thread.
    void setRunning(bool running) { m_Running.store(running); }

    // The level of a block of little-endian 16-bit samples; only whole samples count. -1 when the
    // block holds no whole sample.
    static int levelOf(const char *data, qint64 bytes);

signals:
    void sig_VolumeChanged(int volume);

protected:
    void run() override;

private:
    QIODevice *m_Device = nullptr;
    std::atomic<bool> m_Running{false};
};
