#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QVector>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

// What a virtual microphone of PulseAudioServer hears: PCM of 16 kHz mono s16le written into its
// fifo at real-time pace, in 10 ms blocks, by a thread of its own (play() never blocks). Between
// clips it writes silence, as a real microphone never stops delivering (setFillSilence(false)
// delivers the clips only). For every block it records the byte offset in the microphone's
// stream and the monotonic time at which the block entered the fifo, so a test can tell when a
// byte it later receives elsewhere was "spoken".
//
// Typical use:
//
//     VirtualMicrophone mic(m_Server.fifoPath(QStringLiteral("testmic")));
//     QVERIFY2(mic.start(), qPrintable(mic.errorString()));         // silence from now on
//     const QByteArray hello = VirtualMicrophone::speech(QStringLiteral("hello world"));
//     QVERIFY(!hello.isEmpty());
//     const int clip = mic.play(hello);
//     QVERIFY(mic.waitFinished(clip));                               // processes events
//
//     // Latency of byte `i` of the clip, which arrived elsewhere at `arrivalNs` (taken with
//     // VirtualMicrophone::monotonicNs()):
//     const qint64 latencyNs = arrivalNs - mic.writtenAtNs(mic.clipStart(clip) + i);
//
// The source passes on what it reads from the fifo, in chunks of its own, as it arrives; a
// recording hears only what is written after it has opened. So open the QAudioInput first, wait
// until it has received some of the silence, then play the clip. Where in the recording the clip
// lies is found by its bytes (QByteArray::indexOf): the microphone's stream and the recording
// start at different moments.
//
// The fifo is written non-blocking: when nobody reads it (a stalled or removed source) the
// writer waits in short polls and stop() still returns at once. When the source is removed the
// microphone goes disconnected (isConnected() false) instead of raising SIGPIPE.
class VirtualMicrophone
{
public:
    static constexpr int kSampleRate = 16000;
    static constexpr int kBytesPerSecond = kSampleRate * 2;
    static constexpr int kBlockMs = 10;
    static constexpr int kBlockBytes = kBytesPerSecond * kBlockMs / 1000;

    // One write into the fifo.
    struct Block
    {
        qint64 offset = 0;     // of its first byte in the microphone's stream, silence included
        int bytes = 0;         //
        int clip = 0;          // the id play() returned; 0 for filler silence
        qint64 clipOffset = 0; // of its first byte inside that clip
        qint64 writtenNs = 0;  // monotonicNs() when the write returned
    };

    explicit VirtualMicrophone(const QString &fifoPath);
    ~VirtualMicrophone();
    VirtualMicrophone(const VirtualMicrophone &) = delete;
    VirtualMicrophone &operator=(const VirtualMicrophone &) = delete;

    // Opens the fifo (its source must exist) and starts writing.
    bool start();
    // Stops writing and closes the fifo; queued clips are dropped. Returns promptly.
    void stop();
    bool isConnected() const { return m_Connected; }
    QString errorString() const;

    // Silence between clips (default true). May be changed at any time.
    void setFillSilence(bool fill);

    // Queues a clip of 16 kHz mono s16le PCM; clips follow each other without a gap. Returns its
    // id (> 0).
    int play(const QByteArray &pcm);
    bool isFinished(int clip) const;
    // Waits, processing events, until the clip has entered the fifo completely. False on timeout
    // or when the microphone was disconnected first.
    bool waitFinished(int clip, int timeoutMs = 60000) const;

    // Stream offset of the clip's first byte; -1 until it has been written.
    qint64 clipStart(int clip) const;
    // monotonicNs() at which the stream byte at `offset` entered the fifo; -1 if not yet written.
    qint64 writtenAtNs(qint64 offset) const;
    qint64 bytesWritten() const;
    QVector<Block> blocks() const;

    // The clock of every time stamp here: CLOCK_MONOTONIC in nanoseconds (std::chrono::steady_clock;
    // QElapsedTimer::msecsSinceReference() runs on the same clock).
    static qint64 monotonicNs();

    // PCM makers; all 16 kHz mono s16le.
    // Speech by espeak-ng (voice "en", "cmn", ...), converted by sox; cached per voice and text.
    // Empty (with a warning) if the tools fail.
    static QByteArray speech(const QString &text, const QString &voice = QStringLiteral("en"));
    static QByteArray tone(int frequencyHz, int ms, int amplitude = 8000);
    static QByteArray constant(qint16 sampleValue, int ms);
    static QByteArray silence(int ms) { return constant(0, ms); }
    static int durationMs(const QByteArray &pcm) { return int(qint64(pcm.size()) * 1000 / kBytesPerSecond); }

private:
    struct Clip
    {
        QByteArray pcm;
        qint64 start = -1;
        bool finished = false;
    };

    void run();
    bool writeBlock(const char *data, int size);
    void disconnect(const QString &why);

    const QString m_FifoPath;
    int m_Fd = -1;
    std::thread m_Thread;
    mutable std::mutex m_Mutex;
    std::condition_variable m_Wake;
    std::atomic<bool> m_Stop{false};
    std::atomic<bool> m_Connected{false};
    // Guarded by m_Mutex:
    bool m_FillSilence = true;
    int m_NextClip = 1;
    QMap<int, Clip> m_Clips;
    QVector<int> m_Queue;
    QVector<Block> m_Blocks;
    qint64 m_Written = 0;
    QString m_Error;
};
