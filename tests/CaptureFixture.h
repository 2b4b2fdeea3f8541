#pragma once

// Helpers for tests that follow microphone PCM from a virtual microphone to the capture loop or
// the recognition stand-in: recognisable speech, the microphone's stream as it was written, and
// the chunks a capture loop hands out.

#include "ConfigManager.h"
#include "VirtualMicrophone.h"

#include <QAudioDeviceInfo>
#include <QByteArray>
#include <QMap>
#include <QMutex>
#include <QMutexLocker>
#include <QStringList>
#include <QThread>
#include <QVector>
#include <QtEndian>

// Speech of at least `minimumMs`, with a faint pseudo-random dither of the given seed added, so
// that every few samples of it occur at one place only (in this clip and in any clip of another
// seed): a received chunk can be found in the microphone's stream without doubt. Empty when
// espeak-ng or sox fail.
inline QByteArray markedSpeech(int minimumMs, quint32 seed)
{
    static const QStringList sentences{
        QStringLiteral("The quick brown fox jumps over the lazy dog."),
        QStringLiteral("Simultaneous translation turns every spoken sentence into a caption."),
        QStringLiteral("Please keep your microphone close and speak clearly."),
        QStringLiteral("Numbers like three hundred and forty two are spoken as words."),
        QStringLiteral("A second microphone can be chosen in the settings at any time."),
    };
    QByteArray pcm;
    for (int i = 0; VirtualMicrophone::durationMs(pcm) < minimumMs; ++i) {
        const QByteArray sentence = VirtualMicrophone::speech(sentences.at(i % sentences.size()));
        if (sentence.isEmpty())
            return QByteArray();
        pcm += sentence;
        pcm += VirtualMicrophone::silence(120);
    }
    quint32 state = seed * 2654435761u + 12345u;
    for (int i = 0; i + 1 < pcm.size(); i += 2) {
        state = state * 1664525u + 1013904223u;
        const int dither = int((state >> 24) % 9) - 4; // -4 .. 4, never heard
        const int sample =
            qBound(-32768, int(qFromLittleEndian<qint16>(pcm.constData() + i)) + dither, 32767);
        qToLittleEndian<qint16>(qint16(sample), pcm.data() + i);
    }
    return pcm;
}

// Queues clips of marked speech of at least `minimumMs` each, one per seed in [firstSeed,
// firstSeed + count), on the microphone; returns them by the block each one starts at (as
// writtenStream() wants them). Empty clips (no espeak-ng) are queued as nothing.
inline QMap<int, QByteArray> playMarkedClips(VirtualMicrophone &microphone, int minimumMs, quint32 firstSeed,
                                             int count)
{
    QMap<int, QByteArray> clips;
    for (quint32 seed = firstSeed; seed < firstSeed + quint32(count); ++seed) {
        const QByteArray clip = markedSpeech(minimumMs, seed);
        clips.insert(microphone.play(clip), clip);
    }
    return clips;
}

// The microphone's stream as it was written into its fifo: the clips given by id, silence
// between them. Take it after the audio it is compared with, so that it covers all of that audio.
inline QByteArray writtenStream(const VirtualMicrophone &microphone, const QMap<int, QByteArray> &clips)
{
    QByteArray stream;
    const QVector<VirtualMicrophone::Block> blocks = microphone.blocks();
    for (const VirtualMicrophone::Block &block : blocks) {
        if (block.clip == 0)
            stream += QByteArray(block.bytes, '\0');
        else
            stream += clips.value(block.clip).mid(int(block.clipOffset), block.bytes);
    }
    return stream;
}

// Where `received` would start in `stream`, found by its first bytes of speech, which the dither
// makes unique (the microphone's silence between clips is not); -1 if they are not in it.
inline qint64 locate(const QByteArray &stream, const QByteArray &received)
{
    constexpr int kWindow = 64;
    int speechAt = 0;
    while (speechAt + kWindow <= received.size() && received.at(speechAt) == '\0')
        ++speechAt;
    if (speechAt + kWindow > received.size())
        return -1;
    const int found = stream.indexOf(received.mid(speechAt, kWindow));
    return found < speechAt ? -1 : found - speechAt;
}

// Where `received` starts in `stream` such that the whole of it is the stream from there on,
// byte for byte; -1 if it is not one contiguous piece of the stream.
inline qint64 contiguousOffset(const QByteArray &stream, const QByteArray &received)
{
    const qint64 at = locate(stream, received);
    return at >= 0 && stream.mid(int(at), received.size()) == received ? at : -1;
}

// How many leading bytes of `received` continue `stream` from `offset`.
inline int matchingPrefix(const QByteArray &stream, qint64 offset, const QByteArray &received)
{
    int n = 0;
    while (n < received.size() && offset + n < stream.size() && stream.at(int(offset + n)) == received.at(n))
        ++n;
    return n;
}

inline QAudioDeviceInfo inputDevice(const QString &name)
{
    const QList<QAudioDeviceInfo> devices = ConfigManager::availableInputDevices();
    for (const QAudioDeviceInfo &device : devices) {
        if (device.deviceName() == name)
            return device;
    }
    return QAudioDeviceInfo();
}

// The chunks of audio a capture loop emits, recorded on whichever thread emits them (connect its
// signal with Qt::DirectConnection) and read on the test's thread.
class ChunkRecorder
{
public:
    struct Chunk
    {
        QByteArray data;
        qint64 atNs = 0;           // VirtualMicrophone::monotonicNs() when it was emitted
        QThread *thread = nullptr; // that emitted it
    };

    void record(const QByteArray &chunk)
    {
        const Chunk recorded{chunk, VirtualMicrophone::monotonicNs(), QThread::currentThread()};
        QMutexLocker lock(&m_Mutex);
        m_Chunks.append(recorded);
        m_Bytes += chunk.size();
    }

    QVector<Chunk> chunks() const
    {
        QMutexLocker lock(&m_Mutex);
        return m_Chunks;
    }
    int count() const
    {
        QMutexLocker lock(&m_Mutex);
        return m_Chunks.size();
    }
    qint64 bytes() const
    {
        QMutexLocker lock(&m_Mutex);
        return m_Bytes;
    }
    // Chunks [from, to) joined, in the order they were emitted; to < 0: up to the last one.
    QByteArray audio(int from = 0, int to = -1) const
    {
        QMutexLocker lock(&m_Mutex);
        QByteArray joined;
        const int end = to < 0 ? m_Chunks.size() : qMin(to, m_Chunks.size());
        for (int i = qMax(0, from); i < end; ++i)
            joined += m_Chunks.at(i).data;
        return joined;
    }
    // The first chunk that is empty or larger than `maxBytes`, described; empty when there is none.
    QString chunkSizeFault(int maxBytes) const
    {
        QMutexLocker lock(&m_Mutex);
        for (int i = 0; i < m_Chunks.size(); ++i) {
            const int size = m_Chunks.at(i).data.size();
            if (size < 1 || size > maxBytes)
                return QStringLiteral("chunk %1 of %2 has %3 bytes").arg(i).arg(m_Chunks.size()).arg(size);
        }
        return QString();
    }

private:
    mutable QMutex m_Mutex;
    QVector<Chunk> m_Chunks;
    qint64 m_Bytes = 0;
};

// Why `received` is not one contiguous piece of `stream`, for a failure message; empty when it is.
inline QString pieceMismatch(const QByteArray &stream, const QByteArray &received)
{
    const qint64 at = locate(stream, received);
    if (at < 0)
        return QStringLiteral("%1 bytes whose first speech is not in the stream of %2 bytes")
            .arg(received.size())
            .arg(stream.size());
    const int matching = matchingPrefix(stream, at, received);
    if (matching == received.size())
        return QString();
    return QStringLiteral("%1 bytes from %2 of the stream of %3 bytes: only the first %4 continue it")
        .arg(received.size())
        .arg(at)
        .arg(stream.size())
        .arg(matching);
}
