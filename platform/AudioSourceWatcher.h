#pragma once

#include <QString>
#include <QVector>
#include <QtGlobal>

#include <memory>

// What the sound server reports about its sources (inputs), kept up to date by the server's own
// change notifications. Thread-safe: every member may be called from any thread.
//
// Built on libpulse's context subscription: a thread of its own follows the server and wakes
// only when the server reports a change, so asking costs a mutex (or an atomic read), never a
// device enumeration. Without libpulse (Windows, or built where pkg-config did not find it) it
// never watches, and callers use Qt's device list instead.
//
// The capture loop's use:
//
//     AudioSourceWatcher &watcher = AudioSourceWatcher::instance();
//     quint64 seen = watcher.generation(); // read before asking, so no change is missed
//     while (watcher.isWatching() && !watcher.hasSource(device.deviceName())) {
//         watcher.waitForChange(seen, 500); // sleeps until the server reports a change
//         seen = watcher.generation();
//     }
//
// The process-wide instance lives until exit, when its thread is stopped; threads that may be
// waiting in waitForChange() must have ended by then.
class AudioSourceWatcher
{
public:
    struct Source
    {
        // The server's id of the source: what Qt shows as QAudioDeviceInfo::deviceName() in its
        // PulseAudio backend (whose realm() Qt 5.15 calls "default").
        QString name;
        // The human-readable name the server gives it.
        QString description;
        // A sink's monitor (what an output plays), not a microphone.
        bool isMonitor = false;
        // For a monitor: the human-readable name of the output (sink) it belongs to; empty for a
        // microphone, and for a monitor whose output the watcher has not read yet.
        QString sinkDescription;

        bool operator==(const Source &other) const
        {
            return name == other.name && description == other.description && isMonitor == other.isMonitor &&
                   sinkDescription == other.sinkDescription;
        }
        bool operator!=(const Source &other) const { return !(*this == other); }
    };

    // The process-wide watcher; it connects to the sound server on first use (the same server
    // Qt's PulseAudio backend uses: the default server as PULSE_SERVER / XDG_RUNTIME_DIR name it).
    // The first call waits at most 2 s for the server's source list, so that the answers that
    // follow are real ones; later calls return at once.
    static AudioSourceWatcher &instance();

    AudioSourceWatcher(const AudioSourceWatcher &) = delete;
    AudioSourceWatcher &operator=(const AudioSourceWatcher &) = delete;

    // True once it follows the server's sources; false without libpulse, with no server reachable
    // within 2 s of first use, or after the connection to the server failed (it then tries to
    // reconnect every 0.5 s in the background and is true again once it succeeds).
    bool isWatching() const;
    // Counts changes: bumped when a source appears, goes or changes (its name, description or
    // kind, or its output's description; not its volume or whether it is running), when the
    // default source or the default output's monitor changes, and when watching starts or stops.
    // Cheap (an atomic read).
    quint64 generation() const;
    // Whether a source of this name (the id Qt shows as QAudioDeviceInfo::deviceName() in its
    // PulseAudio backend, realm "default") is there now. Meaningless (false) while !isWatching().
    bool hasSource(const QString &name) const;
    // In the order the server created them; empty while !isWatching().
    QVector<Source> sources() const;
    // Empty while !isWatching() or when the server has no default source.
    QString defaultSourceName() const;
    // The monitor source of the default output (sink): what the computer plays now. Follows a
    // change of the default output. Empty while !isWatching() or when there is no output.
    QString defaultSinkMonitorName() const;
    // Blocks until generation() differs from `seen` or the time is up; returns whether it did.
    // Lets a loop that waits for a device sleep instead of polling.
    bool waitForChange(quint64 seen, int timeoutMs) const;

private:
    AudioSourceWatcher();
    ~AudioSourceWatcher();

    struct Private;
    const std::unique_ptr<Private> d;
};
