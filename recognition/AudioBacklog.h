#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <deque>
#include <functional>

// Microphone audio on its way to the recognition service, in capture order: what was captured
// while no connection could take it waits here and goes out on the next connection, no faster
// than twice real time, with the live audio behind it. Once it has drained, a live chunk goes
// out as soon as it is added, as it was captured.
//
// It also keeps the audio sent since the service was last heard from: when a connection went
// silent and is given up, that audio may never have arrived, and is queued again.
//
// Pure logic on a clock of milliseconds; no sockets, no timers. Not thread-safe.
class AudioBacklog
{
public:
    // Milliseconds of a monotonic clock.
    using Clock = std::function<qint64()>;

    // 16 kHz mono s16le.
    static constexpr int kBytesPerSecond = 32000;
    // 30 s of audio; beyond that the oldest is dropped.
    static constexpr qint64 kMaxBytes = 30 * kBytesPerSecond;
    // A frame handed out is never larger.
    static constexpr int kMaxFrameBytes = 4096;
    // No more than this goes out in any window of kPaceWindowMs: twice real time.
    static constexpr int kMaxBytesPerWindow = 2 * kBytesPerSecond;
    static constexpr int kPaceWindowMs = 1000;

    // clock: empty for the process's monotonic clock.
    explicit AudioBacklog(Clock clock = Clock());

    // A captured chunk, after all that came before it.
    void append(const QByteArray &chunk);
    bool isEmpty() const { return m_Bytes == 0; }
    // Audio waiting to go out.
    qint64 bytes() const { return m_Bytes; }

    // The frame that may go out now: the oldest audio waiting, at most kMaxFrameBytes; empty when
    // nothing waits or the pace does not let it go yet. It stays here until frameSent().
    QByteArray nextFrame() const;
    // The frame nextFrame() returned was written to the connection.
    void frameSent(const QByteArray &frame);
    // In how many milliseconds nextFrame() will return a frame: 0 now, -1 never (nothing waits).
    qint64 msUntilNextFrame() const;

    // The service was heard from: what was sent before has reached it.
    void heardFromService();
    // The connection went silent and was given up: what was sent since the service was last heard
    // from goes out again, before everything that waits.
    void resendUnheard();
    // The connection ended otherwise: what was sent on it is not sent again.
    void forgetUnheard();
    // Audio sent and not yet confirmed by the service.
    qint64 unheardBytes() const { return m_UnheardBytes; }

    // Everything goes: waiting audio, audio not yet confirmed, and the pace's history.
    void clear();

    // Audio dropped so far because the backlog was full.
    qint64 droppedBytes() const { return m_DroppedBytes; }

private:
    struct Sent
    {
        qint64 atMs = 0;
        int bytes = 0;
    };

    qint64 now() const;
    // The size of the next frame, from what waits.
    int nextFrameBytes() const;
    // Earliest clock time at which a frame of `bytes` may go.
    qint64 earliestSendMs(int bytes, qint64 nowMs) const;
    void forgetOldPace(qint64 nowMs);
    // Drops the oldest audio beyond kMaxBytes.
    void enforceCap();
    // A drop episode is over: says how much went.
    void reportDropped();

    Clock m_Clock;
    QElapsedTimer m_Elapsed;

    // What waits, oldest first; the first chunk from m_HeadOffset on.
    std::deque<QByteArray> m_Chunks;
    int m_HeadOffset = 0;
    qint64 m_Bytes = 0;

    // Frames sent within the last pace window, oldest first.
    std::deque<Sent> m_Pace;
    qint64 m_LastSentMs = 0;
    int m_LastSentBytes = 0;

    // Frames sent since the service was last heard from, oldest first.
    std::deque<QByteArray> m_Unheard;
    qint64 m_UnheardBytes = 0;

    qint64 m_DroppedBytes = 0;
    // Dropped in the current episode (since the backlog last drained or was cleared).
    qint64 m_EpisodeDroppedBytes = 0;
};
