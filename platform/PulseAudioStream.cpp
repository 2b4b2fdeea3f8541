#include "PulseAudioStream.h"

#include <QAudioFormat>
#include <QByteArray>
#include <QDeadlineTimer>
#include <QLoggingCategory>
#include <QMutex>
#include <QMutexLocker>
#include <QWaitCondition>

#include <atomic>
#include <cstring>

#ifdef TALVIK_HAVE_LIBPULSE
#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/stream.h>
#include <pulse/thread-mainloop.h>
#include <pulse/timeval.h>
#endif

namespace {

Q_LOGGING_CATEGORY(lcPulseStream, "talvik.capture")

#ifdef TALVIK_HAVE_LIBPULSE
// The server hands the recording over in pieces of about this length: short enough for captions
// to follow speech closely, long enough that the server and libpulse's thread wake rarely.
constexpr pa_usec_t kFragmentUsec = 20 * PA_USEC_PER_MSEC;
// An opening looks this often whether it was cancelled while it waits for the server.
constexpr int kCancelCheckMs = 20;
#endif

} // namespace

struct PulseAudioStream::Private
{
    enum Phase
    {
        Connecting,
        ContextReady,
        Ready,
        Failed,
    };

    // Set by libpulse's thread, read by the reader's; `mutex` and `changed` let an opening wait
    // for it.
    std::atomic<int> phase{Connecting};
    QMutex mutex;
    QWaitCondition changed;

    void setPhase(Phase next)
    {
        QMutexLocker locker(&mutex);
        // Failed is for good.
        if (phase.load() != Failed)
            phase.store(next);
        changed.wakeAll();
    }

    // Until the phase is at least `wanted`, it failed, the time is up or the opening is cancelled;
    // whether it got there.
    bool waitFor(Phase wanted, const QDeadlineTimer &deadline, const std::function<bool()> &cancelled)
    {
        QMutexLocker locker(&mutex);
        for (;;) {
            const int now = phase.load();
            if (now == Failed)
                return false;
            if (now >= wanted)
                return true;
            if (deadline.hasExpired() || (cancelled && cancelled()))
                return false;
            changed.wait(&mutex, QDeadlineTimer(qMin<qint64>(deadline.remainingTime(), 20)));
        }
    }

    // What a read took from the server beyond what its caller wanted; reader's thread only.
    QByteArray leftover;

#ifdef TALVIK_HAVE_LIBPULSE
    // Touched with the mainloop locked only (inside libpulse's callbacks it is).
    pa_threaded_mainloop *mainloop = nullptr;
    pa_context *context = nullptr;
    pa_stream *stream = nullptr;
    QByteArray sourceName; // what the stream was asked to record

    static void onContextState(pa_context *c, void *userdata)
    {
        auto *self = static_cast<Private *>(userdata);
        switch (pa_context_get_state(c)) {
        case PA_CONTEXT_READY:
            self->setPhase(ContextReady);
            break;
        case PA_CONTEXT_FAILED:
        case PA_CONTEXT_TERMINATED:
            qCDebug(lcPulseStream) << "sound server connection ended:" << pa_strerror(pa_context_errno(c));
            self->setPhase(Failed);
            break;
        default:
            break;
        }
    }

    static void onStreamState(pa_stream *s, void *userdata)
    {
        auto *self = static_cast<Private *>(userdata);
        switch (pa_stream_get_state(s)) {
        case PA_STREAM_READY:
            self->setPhase(Ready);
            break;
        case PA_STREAM_FAILED:
        case PA_STREAM_TERMINATED:
            qCDebug(lcPulseStream) << "recording stream ended:" << self->sourceName
                                   << pa_strerror(pa_context_errno(pa_stream_get_context(s)));
            self->setPhase(Failed);
            break;
        default:
            break;
        }
    }

    // Made with PA_STREAM_DONT_MOVE, the stream should never move; a server that moves it all the
    // same has put it on another source than the one asked for.
    static void onMoved(pa_stream *s, void *userdata)
    {
        auto *self = static_cast<Private *>(userdata);
        const char *now = pa_stream_get_device_name(s);
        if (!now || self->sourceName != now) {
            qCDebug(lcPulseStream) << "recording stream moved from" << self->sourceName << "to" << now;
            self->setPhase(Failed);
        }
    }
#endif
};

PulseAudioStream::PulseAudioStream(const QString &source)
    : d(std::make_unique<Private>())
    , m_Source(source)
{}

#ifdef TALVIK_HAVE_LIBPULSE

bool PulseAudioStream::isSupported()
{
    return true;
}

std::unique_ptr<PulseAudioStream> PulseAudioStream::open(const QString &source, const QAudioFormat &format,
                                                         int timeoutMs,
                                                         const std::function<bool()> &cancelled)
{
    if (source.isEmpty() || format.sampleSize() != 16 || format.sampleType() != QAudioFormat::SignedInt ||
        format.byteOrder() != QAudioFormat::LittleEndian || format.channelCount() < 1 ||
        format.sampleRate() < 1)
        return nullptr;
    std::unique_ptr<PulseAudioStream> opened(new PulseAudioStream(source));
    Private *d = opened->d.get();
    d->sourceName = source.toUtf8();
    const QDeadlineTimer deadline(qMax(timeoutMs, 0));

    d->mainloop = pa_threaded_mainloop_new();
    if (!d->mainloop)
        return nullptr;
    pa_threaded_mainloop_set_name(d->mainloop, "talvik-record");
    if (pa_threaded_mainloop_start(d->mainloop) < 0) {
        pa_threaded_mainloop_free(d->mainloop);
        d->mainloop = nullptr;
        return nullptr;
    }

    pa_threaded_mainloop_lock(d->mainloop);
    d->context = pa_context_new(pa_threaded_mainloop_get_api(d->mainloop), "talvik-captions");
    bool started = false;
    if (d->context) {
        pa_context_set_state_callback(d->context, &Private::onContextState, d);
        // Recording never starts a sound server of its own.
        started = pa_context_connect(d->context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0;
    }
    pa_threaded_mainloop_unlock(d->mainloop);
    if (!started || !d->waitFor(Private::ContextReady, deadline, cancelled))
        return nullptr;

    pa_sample_spec spec;
    spec.format = PA_SAMPLE_S16LE;
    spec.rate = quint32(format.sampleRate());
    spec.channels = quint8(format.channelCount());
    pa_buffer_attr attr;
    attr.maxlength = quint32(-1);
    attr.tlength = quint32(-1);
    attr.prebuf = quint32(-1);
    attr.minreq = quint32(-1);
    attr.fragsize = quint32(pa_usec_to_bytes(kFragmentUsec, &spec));

    pa_threaded_mainloop_lock(d->mainloop);
    d->stream = pa_stream_new(d->context, "talvik-captions capture", &spec, nullptr);
    bool connected = false;
    if (d->stream) {
        pa_stream_set_state_callback(d->stream, &Private::onStreamState, d);
        pa_stream_set_moved_callback(d->stream, &Private::onMoved, d);
        connected =
            pa_stream_connect_record(d->stream, d->sourceName.constData(), &attr,
                                     pa_stream_flags_t(PA_STREAM_DONT_MOVE | PA_STREAM_ADJUST_LATENCY)) >= 0;
    }
    pa_threaded_mainloop_unlock(d->mainloop);
    if (!connected || !d->waitFor(Private::Ready, deadline, cancelled)) {
        if (d->phase.load() != Private::Failed && !(cancelled && cancelled()))
            qCDebug(lcPulseStream) << "recording stream not ready in time:" << source;
        return nullptr;
    }
    return opened;
}

PulseAudioStream::~PulseAudioStream()
{
    if (!d->mainloop)
        return;
    pa_threaded_mainloop_lock(d->mainloop);
    if (d->stream) {
        pa_stream_set_state_callback(d->stream, nullptr, nullptr);
        pa_stream_set_moved_callback(d->stream, nullptr, nullptr);
        pa_stream_disconnect(d->stream); // nothing when it failed already
        pa_stream_unref(d->stream);
        d->stream = nullptr;
    }
    if (d->context) {
        pa_context_set_state_callback(d->context, nullptr, nullptr);
        pa_context_disconnect(d->context);
        pa_context_unref(d->context);
        d->context = nullptr;
    }
    pa_threaded_mainloop_unlock(d->mainloop);
    pa_threaded_mainloop_stop(d->mainloop);
    pa_threaded_mainloop_free(d->mainloop);
}

qint64 PulseAudioStream::read(char *data, qint64 maxBytes)
{
    if (hasFailed())
        return -1;
    qint64 copied = qMin<qint64>(maxBytes, d->leftover.size());
    if (copied > 0) {
        memcpy(data, d->leftover.constData(), size_t(copied));
        d->leftover.remove(0, int(copied));
    }
    pa_threaded_mainloop_lock(d->mainloop);
    while (copied < maxBytes && pa_stream_get_state(d->stream) == PA_STREAM_READY) {
        const void *fragment = nullptr;
        size_t length = 0;
        if (pa_stream_peek(d->stream, &fragment, &length) < 0 || length == 0)
            break;
        // A hole (data null) is audio the server dropped: there is nothing to hand on.
        if (fragment) {
            const qint64 taken = qMin<qint64>(qint64(length), maxBytes - copied);
            memcpy(data + copied, fragment, size_t(taken));
            copied += taken;
            if (qint64(length) > taken)
                d->leftover.append(static_cast<const char *>(fragment) + taken, int(qint64(length) - taken));
        }
        pa_stream_drop(d->stream);
    }
    pa_threaded_mainloop_unlock(d->mainloop);
    return copied;
}

#else // no libpulse

bool PulseAudioStream::isSupported()
{
    return false;
}

std::unique_ptr<PulseAudioStream> PulseAudioStream::open(const QString &, const QAudioFormat &, int,
                                                         const std::function<bool()> &)
{
    return nullptr;
}

PulseAudioStream::~PulseAudioStream() = default;

qint64 PulseAudioStream::read(char *, qint64)
{
    return -1;
}

#endif

bool PulseAudioStream::hasFailed() const
{
    return d->phase.load() == Private::Failed;
}
