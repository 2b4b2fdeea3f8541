#pragma once

#include "ServiceStatus.h"

#include <QAudioDeviceInfo>
#include <QByteArray>
#include <QObject>
#include <atomic>
#include <functional>
#include <memory>

class ConfigManager;
class QAudioFormat;
class QIODevice;
class QThread;

// One opening of an input device for reading.
class AudioStream
{
public:
    virtual ~AudioStream() = default;
    // What to read from; null when the device refused to start.
    virtual QIODevice *device() const = 0;
    // The input reported an error or stopped by itself: nothing more will come from it.
    virtual bool hasFailed() const = 0;
};

// Opens a device in the given format; called on the capture thread, which reads, stops and
// releases the stream there too. The program's opener starts a QAudioInput.
using AudioStreamOpener =
    std::function<std::unique_ptr<AudioStream>(const QAudioDeviceInfo &device, const QAudioFormat &format)>;

// Records the chosen microphone as 16 kHz 16-bit mono PCM on a worker thread of its own, and
// hands out what it reads, chunk by chunk, in read order. It polls the input every 10 ms and
// reads at most 4096 bytes at a time; it follows the microphone chosen in the store, waits for
// one when there is none, leaves one that went away and takes it back when it returns, and
// reopens an input that failed or stopped delivering. It knows nothing of sockets.
// The choice may also be what the computer plays (AudioSourceList::kComputerAudioId): it then
// records the default output's monitor, and moves to the new one when another output becomes
// the default.
class AudioCapture : public QObject
{
    Q_OBJECT

public:
    explicit AudioCapture(ConfigManager *config, QObject *parent = nullptr);
    // Stops the capture thread and waits for it.
    ~AudioCapture() override;

    // Starts the capture thread; a second call does nothing.
    void start();
    // Ends the capture loop and waits for its thread up to the given time. Once stopped, capture
    // does not start again.
    void stop(unsigned long timeoutMs);

    // Before start(): another way to open devices (tests: a device that refuses to start, or
    // stalls), and other pauses than the program's.
    void setStreamOpener(AudioStreamOpener opener);
    void setRecoveryDelays(int firstRetryMs, int retryMs, int stallMs);
    // Another time than kSilenceTimeoutMs after which a quiet microphone is reported silent.
    void setSilenceTimeout(int ms);

    // Chunks are read from the microphone this often, at most kMaxChunkBytes at a time.
    static constexpr int kReadIntervalMs = 10;
    static constexpr int kMaxChunkBytes = 4096;
    // A device that refused to start is tried again after this long, then every kRetryDelayMs,
    // until it starts, another is chosen or capture stops.
    static constexpr int kFirstRetryDelayMs = 1000;
    static constexpr int kRetryDelayMs = 2000;
    // A microphone delivers all the time, silence included: an input that has brought nothing
    // for this long while its device is still there has stalled, and is reopened.
    static constexpr int kStallTimeoutMs = 3000;
    // A microphone whose every sample stayed below kSilenceMagnitude (about -60 dBFS) for this
    // long is muted, turned down or not plugged in: it is reported silent.
    static constexpr int kSilenceTimeoutMs = ServiceStatus::kMicrophoneSilenceTimeoutMs;
    static constexpr int kSilenceMagnitude = 33;

signals:
    // One chunk of 1 to kMaxChunkBytes bytes, emitted on the capture thread.
    void sig_AudioRead(const QByteArray &chunk);
    // The following are emitted on the capture thread, only when the state changes.
    // There is no microphone to record from: none at all (chosen empty), or the chosen one is
    // missing or does not record the service's format. Capture waits for one.
    void sig_WaitingForDevice(const QString &chosen);
    // Audio comes from this microphone.
    void sig_Recording(const QString &device);
    // The microphone went silent (see kSilenceTimeoutMs), or brought sound again.
    void sig_SilenceChanged(bool silent);

private:
    // Why reading from an input ended.
    enum class ReadEnd
    {
        Interrupted, // stopped, or another microphone chosen
        DeviceGone,
        Failed,      // the input failed or stalled after it had brought audio
        FailedEmpty, // ... before it brought anything
        Stalled,
        Refused, // the device did not start
    };

    void run();
    // The configured microphone, or the system's default one when none is configured; for the
    // computer's own audio, the default output's monitor (null while there is none).
    QAudioDeviceInfo chosenDevice() const;
    QAudioDeviceInfo defaultOutputMonitor() const;
    bool isComputerAudioChosen() const;
    // Until stopped, the microphone changes, the input fails or stalls, or (when it is gone) the
    // microphone goes away.
    ReadEnd readAudio(QIODevice *stream, const AudioStream &input, const QAudioDeviceInfo &device);
    // Until stopped, the microphone changes, or the chosen microphone can be opened (it was
    // missing, or did not record the format, and now does).
    void waitForDevice();
    // Until stopped, the microphone changes, or the time is up; whether the time was up.
    bool pause(int ms);
    bool isInterrupted() const { return m_IsStopped || m_IsDeviceChanged; }

    ConfigManager *m_Config = nullptr;
    QThread *m_Thread = nullptr;
    AudioStreamOpener m_Opener;
    int m_FirstRetryDelayMs = kFirstRetryDelayMs;
    int m_RetryDelayMs = kRetryDelayMs;
    int m_StallTimeoutMs = kStallTimeoutMs;
    int m_SilenceTimeoutMs = kSilenceTimeoutMs;
    // Capture thread only: whether the microphone was last reported silent.
    bool m_IsSilent = false;
    // Capture thread only: the default output's monitor as Qt last listed it.
    mutable QAudioDeviceInfo m_OutputMonitor;
    std::atomic_bool m_IsStopped{false};
    std::atomic_bool m_IsDeviceChanged{false};
};
