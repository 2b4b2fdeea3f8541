#pragma once

// Helpers for tests that follow microphone PCM from a virtual microphone to the recognition
// stand-in: recognisable speech and the microphone's stream as it was written.

#include "ConfigManager.h"
#include "VirtualMicrophone.h"

#include <QAudioDeviceInfo>
#include <QByteArray>
#include <QMap>
#include <QStringList>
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
// between them.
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
