#pragma once

#include <QtGlobal>

#include <functional>
#include <memory>

class QAudioFormat;
class QString;

// One opening of an input for reading: a recording stream of the sound server (PulseAudioStream)
// or, where there is no libpulse, a QAudioInput. Read, polled and released on the thread that
// opened it; an implementation with a thread of its own locks what that thread shares.
class AudioStream
{
public:
    virtual ~AudioStream() = default;

    // Copies up to `maxBytes` of what was recorded since the last read into `data`: the number of
    // bytes copied, 0 when nothing new has come, -1 once the stream has failed. Never blocks.
    virtual qint64 read(char *data, qint64 maxBytes) = 0;
    // The stream failed or ended by itself (its source or the sound server went away): nothing
    // more will come from it.
    virtual bool hasFailed() const = 0;
};

// Opens the input named `source` (the sound server's source name, which Qt shows as
// QAudioDeviceInfo::deviceName()) in the given format; null when it cannot be opened. Called on
// the thread that reads the stream. `cancelled` is polled while the opening waits for the server:
// when it turns true the opening gives up at once.
using AudioStreamOpener = std::function<std::unique_ptr<AudioStream>(
    const QString &source, const QAudioFormat &format, const std::function<bool()> &cancelled)>;
