#include "AudioSourceWatcher.h"

#include <QDeadlineTimer>
#include <QLoggingCategory>
#include <QMap>
#include <QMutex>
#include <QMutexLocker>
#include <QWaitCondition>

#include <atomic>

#ifdef TALVIK_HAVE_LIBPULSE
#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/rtclock.h>
#include <pulse/subscribe.h>
#include <pulse/thread-mainloop.h>
#include <pulse/timeval.h>
#endif

namespace {

Q_LOGGING_CATEGORY(lcPlatform, "talvik.platform")

#ifdef TALVIK_HAVE_LIBPULSE
// How long the first use waits for the server's source list, and how long any connection attempt
// may take before it counts as failed (libpulse itself would wait 30 s for a server that accepted
// the connection and never answers).
constexpr int kConnectTimeoutMs = 2000;
// Pause between connection attempts while no server is reachable: a server that comes back (a
// restart) is followed again within about this long.
constexpr int kRetryIntervalMs = 500;
#endif

using SourceMap = QMap<quint32, AudioSourceWatcher::Source>; // by the server's index

#ifdef TALVIK_HAVE_LIBPULSE
// What the watcher keeps of an output (sink).
struct Sink
{
    QString name;
    QString description;
    QString monitorSource; // the name of its monitor source

    bool operator==(const Sink &other) const
    {
        return name == other.name && description == other.description && monitorSource == other.monitorSource;
    }
    bool operator!=(const Sink &other) const { return !(*this == other); }
};
#endif

#ifdef TALVIK_HAVE_LIBPULSE
// The reply comes to the operation's callback; the handle itself is not needed. Null when the
// context could not send the request (it is failing, and its state callback tells).
void release(pa_operation *operation)
{
    if (operation)
        pa_operation_unref(operation);
}
#endif

} // namespace

struct AudioSourceWatcher::Private
{
    Private();
    ~Private();

    // Replaces what readers see; bumps the generation when that differs from before. Also ends the
    // first use's wait.
    void publish(bool watching, const SourceMap &sources, const QString &defaultSource,
                 const QString &defaultSinkMonitor);

    // What readers see, under `mutex`.
    mutable QMutex mutex;
    mutable QWaitCondition changed;
    std::atomic<quint64> generation{0};
    bool watching = false;
    bool settled = false; // the first connection attempt has an outcome
    SourceMap sources;
    QString defaultSource;
    QString defaultSinkMonitor;

#ifdef TALVIK_HAVE_LIBPULSE
    // Everything below belongs to the mainloop's thread: touched only with the mainloop locked
    // (inside libpulse's callbacks it is).
    void connect();
    void onReady();
    void connectionLost();
    void initialStepDone();
    void modelChanged();
    void requestSource(quint32 index);
    void requestSink(quint32 index);
    void requestServerInfo();
    // The model's sources with their outputs' descriptions, and the default output's monitor.
    SourceMap joinedSources() const;
    QString modelDefaultSinkMonitor() const;

    static void onState(pa_context *c, void *userdata);
    static void onSubscribed(pa_context *c, int success, void *userdata);
    static void onEvent(pa_context *c, pa_subscription_event_type_t type, quint32 index, void *userdata);
    static void onSourceListEntry(pa_context *c, const pa_source_info *info, int eol, void *userdata);
    static void onSourceEntry(pa_context *c, const pa_source_info *info, int eol, void *userdata);
    static void onSinkListEntry(pa_context *c, const pa_sink_info *info, int eol, void *userdata);
    static void onSinkEntry(pa_context *c, const pa_sink_info *info, int eol, void *userdata);
    static void onServerInfo(pa_context *c, const pa_server_info *info, void *userdata);
    static void onConnectDeadline(pa_mainloop_api *api, pa_time_event *e, const struct timeval *,
                                  void *userdata);
    static void onRetry(pa_mainloop_api *api, pa_time_event *e, const struct timeval *, void *userdata);
    void storeSource(const pa_source_info *info);
    void storeSink(const pa_sink_info *info);

    pa_threaded_mainloop *mainloop = nullptr;
    pa_mainloop_api *api = nullptr;
    pa_context *context = nullptr;  // the connection being made or in use
    pa_context *failed = nullptr;   // the last failed one, kept as the clock of the retry timer
    pa_time_event *timer = nullptr; // the connection deadline, or the next retry
    bool subscribed = false;        // the server reports changes
    bool listed = false;            // the initial source list is complete
    bool sinksListed = false;       // the initial sink list is complete
    bool serverInfoRead = false;    // the initial server info is in
    bool following = false;         // all four are: changes go to the readers now
    SourceMap model;
    QMap<quint32, quint32> monitorOf; // a monitor source's index -> its sink's index
    QMap<quint32, Sink> sinks;        // by the server's index
    QString modelDefault;
    QString modelDefaultSink;
#endif
};

AudioSourceWatcher::Private::Private()
{
    // Made before the watcher is complete, so it is destroyed after it at exit.
    lcPlatform();
}

void AudioSourceWatcher::Private::publish(bool nowWatching, const SourceMap &nowSources,
                                          const QString &nowDefault, const QString &nowDefaultSinkMonitor)
{
    QMutexLocker locker(&mutex);
    const bool differs = watching != nowWatching || sources != nowSources || defaultSource != nowDefault ||
                         defaultSinkMonitor != nowDefaultSinkMonitor;
    settled = true;
    if (differs) {
        watching = nowWatching;
        sources = nowSources; // implicitly shared: a reference count, no copy
        defaultSource = nowDefault;
        defaultSinkMonitor = nowDefaultSinkMonitor;
        generation.fetch_add(1, std::memory_order_release);
    }
    changed.wakeAll();
}

#ifdef TALVIK_HAVE_LIBPULSE

AudioSourceWatcher::Private::~Private()
{
    if (!mainloop)
        return;
    pa_threaded_mainloop_lock(mainloop);
    if (timer)
        api->time_free(timer);
    timer = nullptr;
    for (pa_context *c : {context, failed}) {
        if (!c)
            continue;
        // No callbacks any more: the connection ends because the process does.
        pa_context_set_state_callback(c, nullptr, nullptr);
        pa_context_set_subscribe_callback(c, nullptr, nullptr);
        pa_context_disconnect(c);
        pa_context_unref(c);
    }
    context = failed = nullptr;
    pa_threaded_mainloop_unlock(mainloop);
    pa_threaded_mainloop_stop(mainloop);
    pa_threaded_mainloop_free(mainloop);
}

void AudioSourceWatcher::Private::connect()
{
    subscribed = listed = sinksListed = serverInfoRead = following = false;
    model.clear();
    monitorOf.clear();
    sinks.clear();
    modelDefault.clear();
    modelDefaultSink.clear();
    pa_context *c = pa_context_new(api, "talvik-captions");
    if (!c) {
        // Only when memory runs out; nothing to retry with.
        publish(false, {}, {}, {});
        return;
    }
    context = c;
    pa_context_set_state_callback(c, &Private::onState, this);
    // A watcher never starts a sound server; whatever starts the program's audio does that.
    if (pa_context_connect(c, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        if (context == c)
            connectionLost();
        return;
    }
    if (context == c) {
        timer = pa_context_rttime_new(c, pa_rtclock_now() + kConnectTimeoutMs * PA_USEC_PER_MSEC,
                                      &Private::onConnectDeadline, this);
    }
}

void AudioSourceWatcher::Private::onReady()
{
    pa_context_set_subscribe_callback(context, &Private::onEvent, this);
    // Subscribed before listing: a change made while the list is under way is not missed.
    release(
        pa_context_subscribe(context,
                             pa_subscription_mask_t(PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_SINK |
                                                    PA_SUBSCRIPTION_MASK_SERVER),
                             &Private::onSubscribed, this));
    release(pa_context_get_source_info_list(context, &Private::onSourceListEntry, this));
    release(pa_context_get_sink_info_list(context, &Private::onSinkListEntry, this));
    requestServerInfo();
}

void AudioSourceWatcher::Private::connectionLost()
{
    pa_context *c = context;
    context = nullptr;
    pa_context_set_state_callback(c, nullptr, nullptr);
    pa_context_set_subscribe_callback(c, nullptr, nullptr);
    pa_context_disconnect(c); // nothing when it failed already
    if (timer)
        api->time_free(timer);
    if (failed)
        pa_context_unref(failed);
    // Unreferenced by the retry, not here: this may run inside one of its own callbacks.
    failed = c;
    timer = pa_context_rttime_new(c, pa_rtclock_now() + kRetryIntervalMs * PA_USEC_PER_MSEC,
                                  &Private::onRetry, this);

    const bool wasFollowing = following;
    following = false;
    model.clear();
    monitorOf.clear();
    sinks.clear();
    modelDefault.clear();
    modelDefaultSink.clear();
    if (wasFollowing) {
        qCInfo(lcPlatform) << "stopped watching the sound server's sources:"
                           << pa_strerror(pa_context_errno(c));
    }
    publish(false, {}, {}, {});
}

void AudioSourceWatcher::Private::initialStepDone()
{
    if (!subscribed || !listed || !sinksListed || !serverInfoRead || following)
        return;
    following = true;
    if (timer)
        api->time_free(timer);
    timer = nullptr;
    qCInfo(lcPlatform) << "watching the sound server's sources";
    publish(true, joinedSources(), modelDefault, modelDefaultSinkMonitor());
}

void AudioSourceWatcher::Private::modelChanged()
{
    if (following)
        publish(true, joinedSources(), modelDefault, modelDefaultSinkMonitor());
}

SourceMap AudioSourceWatcher::Private::joinedSources() const
{
    SourceMap joined = model;
    for (auto it = monitorOf.cbegin(); it != monitorOf.cend(); ++it) {
        const auto sink = sinks.constFind(it.value());
        const auto source = joined.find(it.key());
        if (sink != sinks.cend() && source != joined.end())
            source->sinkDescription = sink->description;
    }
    return joined;
}

QString AudioSourceWatcher::Private::modelDefaultSinkMonitor() const
{
    if (modelDefaultSink.isEmpty())
        return QString();
    for (const Sink &sink : sinks) {
        if (sink.name == modelDefaultSink)
            return sink.monitorSource;
    }
    return QString();
}

void AudioSourceWatcher::Private::requestSource(quint32 index)
{
    release(pa_context_get_source_info_by_index(context, index, &Private::onSourceEntry, this));
}

void AudioSourceWatcher::Private::requestSink(quint32 index)
{
    release(pa_context_get_sink_info_by_index(context, index, &Private::onSinkEntry, this));
}

void AudioSourceWatcher::Private::requestServerInfo()
{
    release(pa_context_get_server_info(context, &Private::onServerInfo, this));
}

void AudioSourceWatcher::Private::storeSource(const pa_source_info *info)
{
    Source source;
    source.name = QString::fromUtf8(info->name);
    source.description = QString::fromUtf8(info->description);
    source.isMonitor = info->monitor_of_sink != PA_INVALID_INDEX;
    // A change event also comes for volume and running state; only what is kept here counts.
    const auto it = model.constFind(info->index);
    if (it != model.constEnd() && *it == source &&
        monitorOf.value(info->index, PA_INVALID_INDEX) == info->monitor_of_sink)
        return;
    model.insert(info->index, source);
    if (source.isMonitor)
        monitorOf.insert(info->index, info->monitor_of_sink);
    else
        monitorOf.remove(info->index);
    modelChanged();
}

void AudioSourceWatcher::Private::storeSink(const pa_sink_info *info)
{
    Sink sink;
    sink.name = QString::fromUtf8(info->name);
    sink.description = QString::fromUtf8(info->description);
    sink.monitorSource = info->monitor_source_name ? QString::fromUtf8(info->monitor_source_name) : QString();
    const auto it = sinks.constFind(info->index);
    if (it != sinks.constEnd() && *it == sink)
        return;
    sinks.insert(info->index, sink);
    modelChanged();
}

void AudioSourceWatcher::Private::onState(pa_context *c, void *userdata)
{
    auto *self = static_cast<Private *>(userdata);
    if (c != self->context)
        return;
    switch (pa_context_get_state(c)) {
    case PA_CONTEXT_READY:
        self->onReady();
        break;
    case PA_CONTEXT_FAILED:
    case PA_CONTEXT_TERMINATED:
        self->connectionLost();
        break;
    default:
        break;
    }
}

void AudioSourceWatcher::Private::onSubscribed(pa_context *c, int success, void *userdata)
{
    auto *self = static_cast<Private *>(userdata);
    // Refused (never seen in practice): the connection deadline ends this attempt.
    if (c != self->context || !success)
        return;
    self->subscribed = true;
    self->initialStepDone();
}

void AudioSourceWatcher::Private::onEvent(pa_context *c, pa_subscription_event_type_t type, quint32 index,
                                          void *userdata)
{
    auto *self = static_cast<Private *>(userdata);
    if (c != self->context)
        return;
    const int facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    const int kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
    if (facility == PA_SUBSCRIPTION_EVENT_SERVER) {
        self->requestServerInfo();
    } else if (facility == PA_SUBSCRIPTION_EVENT_SOURCE) {
        if (kind == PA_SUBSCRIPTION_EVENT_REMOVE) {
            self->monitorOf.remove(index);
            if (self->model.remove(index) > 0)
                self->modelChanged();
        } else {
            // Read again; when it is gone by then, the removal event follows.
            self->requestSource(index);
        }
    } else if (facility == PA_SUBSCRIPTION_EVENT_SINK) {
        if (kind == PA_SUBSCRIPTION_EVENT_REMOVE) {
            if (self->sinks.remove(index) > 0)
                self->modelChanged();
        } else {
            self->requestSink(index);
        }
    }
}

void AudioSourceWatcher::Private::onSourceListEntry(pa_context *c, const pa_source_info *info, int eol,
                                                    void *userdata)
{
    auto *self = static_cast<Private *>(userdata);
    if (c != self->context)
        return;
    if (eol < 0)
        return; // the list failed; the connection deadline ends this attempt
    if (eol > 0) {
        self->listed = true;
        self->initialStepDone();
        return;
    }
    self->storeSource(info);
}

void AudioSourceWatcher::Private::onSourceEntry(pa_context *c, const pa_source_info *info, int eol,
                                                void *userdata)
{
    auto *self = static_cast<Private *>(userdata);
    // eol < 0: the source went before the server read it (its removal event comes next).
    if (c == self->context && eol == 0)
        self->storeSource(info);
}

void AudioSourceWatcher::Private::onSinkListEntry(pa_context *c, const pa_sink_info *info, int eol,
                                                  void *userdata)
{
    auto *self = static_cast<Private *>(userdata);
    if (c != self->context)
        return;
    if (eol < 0)
        return; // the list failed; the connection deadline ends this attempt
    if (eol > 0) {
        self->sinksListed = true;
        self->initialStepDone();
        return;
    }
    self->storeSink(info);
}

void AudioSourceWatcher::Private::onSinkEntry(pa_context *c, const pa_sink_info *info, int eol,
                                              void *userdata)
{
    auto *self = static_cast<Private *>(userdata);
    // eol < 0: the sink went before the server read it (its removal event comes next).
    if (c == self->context && eol == 0)
        self->storeSink(info);
}

void AudioSourceWatcher::Private::onServerInfo(pa_context *c, const pa_server_info *info, void *userdata)
{
    auto *self = static_cast<Private *>(userdata);
    if (c != self->context || !info)
        return;
    const QString name = info->default_source_name ? QString::fromUtf8(info->default_source_name) : QString();
    const QString sink = info->default_sink_name ? QString::fromUtf8(info->default_sink_name) : QString();
    const bool differs = name != self->modelDefault || sink != self->modelDefaultSink;
    self->modelDefault = name;
    self->modelDefaultSink = sink;
    if (!self->serverInfoRead) {
        self->serverInfoRead = true;
        self->initialStepDone();
    } else if (differs) {
        self->modelChanged();
    }
}

void AudioSourceWatcher::Private::onConnectDeadline(pa_mainloop_api *api, pa_time_event *e,
                                                    const struct timeval *, void *userdata)
{
    auto *self = static_cast<Private *>(userdata);
    api->time_free(e);
    self->timer = nullptr;
    if (self->context && !self->following)
        self->connectionLost();
}

void AudioSourceWatcher::Private::onRetry(pa_mainloop_api *api, pa_time_event *e, const struct timeval *,
                                          void *userdata)
{
    auto *self = static_cast<Private *>(userdata);
    api->time_free(e);
    self->timer = nullptr;
    if (self->failed)
        pa_context_unref(self->failed);
    self->failed = nullptr;
    // A new context reads PULSE_SERVER and the client configuration again.
    self->connect();
}

#else // no libpulse

AudioSourceWatcher::Private::~Private() = default;

#endif

AudioSourceWatcher::AudioSourceWatcher()
    : d(std::make_unique<Private>())
{
#ifdef TALVIK_HAVE_LIBPULSE
    d->mainloop = pa_threaded_mainloop_new();
    if (d->mainloop) {
        pa_threaded_mainloop_set_name(d->mainloop, "talvik-pulse");
        d->api = pa_threaded_mainloop_get_api(d->mainloop);
        if (pa_threaded_mainloop_start(d->mainloop) < 0) {
            pa_threaded_mainloop_free(d->mainloop);
            d->mainloop = nullptr;
        }
    }
    if (!d->mainloop) {
        qCWarning(lcPlatform) << "cannot start libpulse's mainloop; the sound server is not watched";
        return;
    }
    pa_threaded_mainloop_lock(d->mainloop);
    d->connect();
    pa_threaded_mainloop_unlock(d->mainloop);

    // The first answers are to be real ones: wait for the first attempt's outcome (its own
    // deadline ends it within kConnectTimeoutMs).
    QMutexLocker locker(&d->mutex);
    const QDeadlineTimer deadline(kConnectTimeoutMs);
    while (!d->settled && d->changed.wait(&d->mutex, deadline)) {
    }
#endif
}

AudioSourceWatcher::~AudioSourceWatcher() = default;

AudioSourceWatcher &AudioSourceWatcher::instance()
{
    static AudioSourceWatcher watcher;
    return watcher;
}

bool AudioSourceWatcher::isWatching() const
{
    QMutexLocker locker(&d->mutex);
    return d->watching;
}

quint64 AudioSourceWatcher::generation() const
{
    return d->generation.load(std::memory_order_acquire);
}

bool AudioSourceWatcher::hasSource(const QString &name) const
{
    QMutexLocker locker(&d->mutex);
    for (const Source &source : qAsConst(d->sources)) {
        if (source.name == name)
            return true;
    }
    return false;
}

QVector<AudioSourceWatcher::Source> AudioSourceWatcher::sources() const
{
    QMutexLocker locker(&d->mutex);
    QVector<Source> result;
    result.reserve(d->sources.size());
    for (const Source &source : qAsConst(d->sources))
        result.append(source);
    return result;
}

QString AudioSourceWatcher::defaultSourceName() const
{
    QMutexLocker locker(&d->mutex);
    return d->defaultSource;
}

QString AudioSourceWatcher::defaultSinkMonitorName() const
{
    QMutexLocker locker(&d->mutex);
    return d->defaultSinkMonitor;
}

bool AudioSourceWatcher::waitForChange(quint64 seen, int timeoutMs) const
{
    QMutexLocker locker(&d->mutex);
    const QDeadlineTimer deadline(qMax(timeoutMs, 0));
    while (d->generation.load(std::memory_order_acquire) == seen) {
        if (!d->changed.wait(&d->mutex, deadline))
            return d->generation.load(std::memory_order_acquire) != seen;
    }
    return true;
}
