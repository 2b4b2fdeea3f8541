#pragma once

#include "AudioStream.h"

#include <QString>

#include <memory>

// A recording stream of one source of the sound server, read through libpulse directly: a
// pa_stream on a pa_threaded_mainloop with a connection (pa_context) of its own, so that nothing
// it uses is shared with Qt's audio backend or with another stream.
//
// The server may go away or take the source away at any moment; the stream then reports
// hasFailed() and its reads return -1, and nothing it holds is freed under a reader: libpulse's
// thread only marks it failed, and everything is released by the destructor, on the reader's
// thread. The stream is made with PA_STREAM_DONT_MOVE: when its source goes, the server ends the
// stream instead of moving it to another source (it would record the output's monitor under the
// old name). Every wait is bounded.
//
// Without libpulse (Windows, or built where pkg-config did not find it) open() always returns
// null and isSupported() is false.
class PulseAudioStream : public AudioStream
{
public:
    // How long an opening waits at most for the server to accept the connection and the stream.
    static constexpr int kOpenTimeoutMs = 3000;

    static bool isSupported();
    // Opens `source` in `format` (16-bit signed little-endian samples). Null when no server
    // answers, the source is not there, the stream is not ready within `timeoutMs`, or `cancelled`
    // turned true meanwhile.
    static std::unique_ptr<PulseAudioStream> open(const QString &source, const QAudioFormat &format,
                                                  int timeoutMs = kOpenTimeoutMs,
                                                  const std::function<bool()> &cancelled = {});
    ~PulseAudioStream() override;

    PulseAudioStream(const PulseAudioStream &) = delete;
    PulseAudioStream &operator=(const PulseAudioStream &) = delete;

    qint64 read(char *data, qint64 maxBytes) override;
    bool hasFailed() const override;
    // The source it records from.
    QString source() const { return m_Source; }

private:
    explicit PulseAudioStream(const QString &source);

    struct Private;
    const std::unique_ptr<Private> d;
    const QString m_Source;
};
