/*
 * Buffers captured audio chunks in a byte-capped queue and releases them as paced frames.
 * nextFrame only copies from the head. The caller must pass each frame it sends to frameSent,
 * which consumes those bytes, records the send for pacing and keeps the frame as unheard until
 * heardFromService. resendUnheard puts the unheard frames back in front of the queue. Time comes
 * from the injected clock when one is given, and otherwise from a timer started at construction.
 */
#include "AudioBacklog.h"

#include "Logging.h"

#include <QtGlobal>

AudioBacklog::AudioBacklog(Clock clock)
    : m_Clock(std::move(clock))
{
    m_Elapsed.start();
}

qint64 AudioBacklog::now() const
{
    return m_Clock ? m_Clock() : m_Elapsed.elapsed();
}

void AudioBacklog::append(const QByteArray &chunk)
{
    if (chunk.isEmpty())
        return;
    m_Chunks.push_back(chunk);
    m_Bytes += chunk.size();
    enforceCap();
}

void AudioBacklog::enforceCap()
{
    while (m_Bytes > kMaxBytes && !m_Chunks.empty()) {
        const qint64 excess = m_Bytes - kMaxBytes;
        const int headBytes = m_Chunks.front().size() - m_HeadOffset;
        // A head chunk no larger than the excess is dropped whole; otherwise only its front is
        // skipped through m_HeadOffset.
        if (headBytes <= excess) {
            m_Chunks.pop_front();
            m_HeadOffset = 0;
            m_Bytes -= headBytes;
            m_DroppedBytes += headBytes;
            m_EpisodeDroppedBytes += headBytes;
        } else {
            // Whole samples only.
            const int cut = int(excess + (excess & 1));
            m_HeadOffset += cut;
            m_Bytes -= cut;
            m_DroppedBytes += cut;
            m_EpisodeDroppedBytes += cut;
        }
    }
}

void AudioBacklog::reportDropped()
{
    if (m_EpisodeDroppedBytes == 0)
        return;
    // The milliseconds are the dropped bytes divided by kBytesPerSecond. The episode count then
    // resets, so each warning covers only new drops.
    qCWarning(lcRecognition).nospace()
        << "audio backlog full: dropped the oldest " << m_EpisodeDroppedBytes * 1000 / kBytesPerSecond
        << " ms of audio (" << m_EpisodeDroppedBytes << " bytes; at most " << kMaxBytes / kBytesPerSecond
        << " s are kept)";
    m_EpisodeDroppedBytes = 0;
}

int AudioBacklog::nextFrameBytes() const
{
    // A frame is everything queued, up to kMaxFrameBytes.
    return int(qMin<qint64>(m_Bytes, kMaxFrameBytes));
}

void AudioBacklog::forgetOldPace(qint64 nowMs)
{
    // A send that is exactly kPaceWindowMs old has already left the window.
    while (!m_Pace.empty() && m_Pace.front().atMs <= nowMs - kPaceWindowMs)
        m_Pace.pop_front();
}

qint64 AudioBacklog::earliestSendMs(int bytes, qint64 nowMs) const
{
    // Evenly spaced at twice real time: a frame waits as long after the one before as that one
    // lasts at that pace.
    qint64 earliest = nowMs;
    if (m_LastSentBytes > 0) {
        // The spacing is rounded up: a frame of one tenth of kMaxBytesPerWindow forces ceil(1000 /
        // 10) = 100 ms before the next one.
        const qint64 spacing = (qint64(m_LastSentBytes) * 1000 + kMaxBytesPerWindow - 1) / kMaxBytesPerWindow;
        earliest = qMax(earliest, m_LastSentMs + spacing);
    }
    // And never more than kMaxBytesPerWindow in any window: the frame waits until enough of the
    // frames before it have left the window that ends with it.
    qint64 inWindow = 0;
    for (const Sent &sent : m_Pace) {
        if (sent.atMs > nowMs - kPaceWindowMs)
            inWindow += sent.bytes;
    }
    // Going oldest first, each frame still in the window is counted as expired until the new frame
    // fits, and the new frame may go once the last of those leaves. Example: three in-window
    // frames of a third of the limit each, plus a new third, make four thirds, so the new frame
    // waits until the oldest is kPaceWindowMs old.
    for (const Sent &sent : m_Pace) {
        if (inWindow + bytes <= kMaxBytesPerWindow)
            break;
        if (sent.atMs <= nowMs - kPaceWindowMs)
            continue;
        inWindow -= sent.bytes;
        earliest = qMax(earliest, sent.atMs + kPaceWindowMs);
    }
    return earliest;
}

QByteArray AudioBacklog::nextFrame() const
{
    const int size = nextFrameBytes();
    if (size == 0)
        return QByteArray();
    const qint64 nowMs = now();
    // Sending too early returns an empty frame, as an empty queue does; msUntilNextFrame tells the
    // two apart.
    if (earliestSendMs(size, nowMs) > nowMs)
        return QByteArray();
    QByteArray frame;
    frame.reserve(size);
    // Only the first chunk starts at the head offset.
    int offset = m_HeadOffset;
    for (const QByteArray &chunk : m_Chunks) {
        const int take = qMin(chunk.size() - offset, size - frame.size());
        frame.append(chunk.constData() + offset, take);
        offset = 0;
        if (frame.size() == size)
            break;
    }
    return frame;
}

void AudioBacklog::frameSent(const QByteArray &frame)
{
    // Consumes as many head bytes as the frame holds, so the frame must be the one nextFrame just
    // returned.
    int left = frame.size();
    while (left > 0 && !m_Chunks.empty()) {
        const int headBytes = m_Chunks.front().size() - m_HeadOffset;
        if (headBytes <= left) {
            left -= headBytes;
            m_Bytes -= headBytes;
            m_Chunks.pop_front();
            m_HeadOffset = 0;
        } else {
            m_HeadOffset += left;
            m_Bytes -= left;
            left = 0;
        }
    }
    const qint64 nowMs = now();
    forgetOldPace(nowMs);
    m_Pace.push_back({nowMs, frame.size()});
    m_LastSentMs = nowMs;
    m_LastSentBytes = frame.size();

    m_Unheard.push_back(frame);
    m_UnheardBytes += frame.size();
    // The unheard copies are capped like the queue, dropping whole frames, oldest first.
    while (m_UnheardBytes > kMaxBytes) {
        m_UnheardBytes -= m_Unheard.front().size();
        m_Unheard.pop_front();
    }
    // Audio goes out again: whatever was dropped while it could not is counted now.
    reportDropped();
}

qint64 AudioBacklog::msUntilNextFrame() const
{
    const int size = nextFrameBytes();
    if (size == 0)
        return -1;
    const qint64 nowMs = now();
    // A result of zero or less means a frame can go now.
    return earliestSendMs(size, nowMs) - nowMs;
}

void AudioBacklog::heardFromService()
{
    m_Unheard.clear();
    m_UnheardBytes = 0;
}

void AudioBacklog::resendUnheard()
{
    if (m_Unheard.empty())
        return;
    // The front chunk is trimmed first because m_HeadOffset describes only the front chunk, and
    // the resent frames are about to take its place.
    if (m_HeadOffset > 0) {
        m_Chunks.front() = m_Chunks.front().mid(m_HeadOffset);
        m_HeadOffset = 0;
    }
    // Pushing newest first leaves the frames in their sent order, ahead of the queued audio; the
    // pacing history stays as it was.
    for (auto it = m_Unheard.rbegin(); it != m_Unheard.rend(); ++it)
        m_Chunks.push_front(*it);
    m_Bytes += m_UnheardBytes;
    heardFromService();
    // The resent audio is now the oldest, so the cap drops it first.
    enforceCap();
}

void AudioBacklog::forgetUnheard()
{
    heardFromService();
}

void AudioBacklog::clear()
{
    // Drops not yet reported are logged before the queue is emptied; m_DroppedBytes keeps its
    // running total.
    reportDropped();
    m_Chunks.clear();
    m_HeadOffset = 0;
    m_Bytes = 0;
    m_Pace.clear();
    m_LastSentMs = 0;
    m_LastSentBytes = 0;
    heardFromService();
}
