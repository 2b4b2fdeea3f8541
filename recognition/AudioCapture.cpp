// The capture loop: runs on a worker thread of its own, which has no event loop of its own.

#include "AudioCapture.h"

#include "AudioSourceList.h"
#include "AudioSourceWatcher.h"
#include "ConfigManager.h"
#include "Logging.h"
#include "PulseAudioStream.h"

#include <QAbstractEventDispatcher>
#include <QAudioDeviceInfo>
#include <QAudioFormat>
#include <QAudioInput>
#include <QElapsedTimer>
#include <QIODevice>
#include <QThread>
#include <QTimer>
#include <QVector>
#include <climits>

namespace {

// While there is no usable microphone, the loop looks for a change this often.
constexpr int kDeviceWaitIntervalMs = 50;
// How often at most the loop makes sure that its microphone is still there (while reading), or
// looks for the chosen one to come (back) (while waiting).
constexpr int kDevicePresenceCheckMs = 100;
// Getting the system's list of devices is not cheap: every audio backend enumerates its devices
// (ALSA takes tens of milliseconds). The looks are spaced so that they take at most one part in
// this many of the time.
constexpr int kDeviceListCostShare = 20;
// A microphone delivers in real time. Reads that have brought this much more than the time since
// they began accounts for are part of a backlog...
constexpr qint64 kBacklogSlackBytes = 2048;
// ... where a delivery that came late may bring this much without counting against it, and what
// went beyond the pace fades over about this long.
constexpr qint64 kLateDeliveryBytes = 1024;
constexpr qint64 kExcessFadeNs = 2000000000;
// A backlog of fewer reads than this, followed by as many reads at the real-time pace, was a
// hiccup of the delivery (a busy machine); a longer one may be another source's (see readAudio()).
constexpr int kLongBacklogReads = 3;
// A stream the sound server ended is followed by the server's report of why (its source went)
// within this long.
constexpr int kFailureReportWaitMs = 200;
// The list of devices learns that one went away a moment after the sound server has moved the
// recording elsewhere: a long backlog is held back this long before it is let through.
constexpr int kBacklogHoldMs = 100;

// Whether the device to record from is there. Where libpulse is there, the sound server's current
// list of sources, followed through its own reports (AudioSourceWatcher), which costs a lookup;
// Qt's list of devices is never asked there: Qt's PulseAudio backend rebuilds it on the GUI
// thread, and a look from this thread could meet it half rebuilt. Elsewhere Qt's list of devices,
// for which every audio backend enumerates its devices (ALSA takes tens of milliseconds), so those
// looks are paced. A device is named by its id (the sound server's source name, which Qt shows as
// QAudioDeviceInfo::deviceName()).
class DevicePresence
{
public:
    DevicePresence()
        : m_Watcher(AudioSourceWatcher::instance())
    {
        m_Since.start();
    }

    static bool followsServer() { return PulseAudioStream::isSupported(); }

    // Whether a look could tell something new: the server reported a change since the last look,
    // or, where Qt's list is asked, kDevicePresenceCheckMs have passed (more when a look costs
    // more than its share of the time).
    bool isDue() const
    {
        if (followsServer())
            return m_Watcher.generation() != m_Seen;
        return m_Since.elapsed() >= m_IntervalMs;
    }

    bool isPresent(const QString &device)
    {
        // Read before asking, so that a change that comes meanwhile makes the next look due.
        m_Seen = m_Watcher.generation();
        if (device.isEmpty())
            return false;
        if (followsServer())
            return m_Watcher.isWatching() && m_Watcher.hasSource(device);
        QElapsedTimer cost;
        cost.start();
        const bool present = !qtDevice(device).isNull();
        m_IntervalMs = qMax<qint64>(kDevicePresenceCheckMs, cost.elapsed() * kDeviceListCostShare);
        m_Since.restart();
        return present;
    }

    // Up to `ms`; less when the sound server reports a change that the last look did not see.
    void sleep(int ms) const
    {
        if (followsServer() && m_Watcher.generation() == m_Seen)
            m_Watcher.waitForChange(m_Seen, ms);
        else
            QThread::msleep(quint64(ms));
    }

    // The input Qt lists by that name that records the service's format; null when there is none.
    static QAudioDeviceInfo qtDevice(const QString &device)
    {
        const QAudioFormat format = ConfigManager::audioFormat();
        const QList<QAudioDeviceInfo> devices = QAudioDeviceInfo::availableDevices(QAudio::AudioInput);
        for (const QAudioDeviceInfo &candidate : devices) {
            if (candidate.deviceName() == device && candidate.isFormatSupported(format))
                return candidate;
        }
        return QAudioDeviceInfo();
    }

private:
    const AudioSourceWatcher &m_Watcher;
    quint64 m_Seen = 0;
    QElapsedTimer m_Since;
    qint64 m_IntervalMs = kDevicePresenceCheckMs;
};

} // namespace

namespace {

// Paces the reads: every kReadIntervalMs, serving the capture thread's events in between (the
// audio input's own), in one wait of the thread's event loop per read.
class ReadTick
{
public:
    ReadTick()
    {
        m_Timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_Timer, &QTimer::timeout, [this] { m_IsDue = true; });
        m_Timer.start(AudioCapture::kReadIntervalMs);
    }

    void wait()
    {
        QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance();
        while (!m_IsDue)
            dispatcher->processEvents(QEventLoop::WaitForMoreEvents);
        m_IsDue = false;
    }

private:
    QTimer m_Timer;
    bool m_IsDue = false;
};

// Where there is no libpulse: a QAudioInput in push mode, created, read, stopped and released on
// the capture thread.
class QtAudioStream : public AudioStream
{
public:
    QtAudioStream(const QAudioDeviceInfo &device, const QAudioFormat &format)
        : m_Input(device, format)
    {
        qCDebug(lcCapture) << "QAudioInput:" << &m_Input;
        qCDebug(lcCapture) << "QAudioFormat2:" << m_Input.format();
        m_Device = m_Input.start();
        qCDebug(lcCapture) << "QIODevice:" << m_Device;
    }
    ~QtAudioStream() override { m_Input.stop(); }

    bool isStarted() const { return m_Device; }
    qint64 read(char *data, qint64 maxBytes) override
    {
        // The backend lets go of its device once the input failed: never read a failed one.
        if (!m_Device || hasFailed())
            return -1;
        return m_Device->read(data, maxBytes);
    }
    bool hasFailed() const override
    {
        const QAudio::Error error = m_Input.error();
        return error == QAudio::OpenError || error == QAudio::IOError || error == QAudio::FatalError ||
               m_Input.state() == QAudio::StoppedState;
    }

private:
    QAudioInput m_Input;
    QIODevice *m_Device = nullptr;
};

} // namespace

AudioCapture::AudioCapture(ConfigManager *config, QObject *parent)
    : QObject(parent)
    , m_Config(config)
    , m_Opener(&AudioCapture::openStream)
{
    connect(m_Config, &ConfigManager::sig_AudioDeviceChanged, this, [this] { m_IsDeviceChanged = true; });
}

AudioCapture::~AudioCapture()
{
    // The capture loop uses this object: wait for it to leave, which it does within a read's
    // pause or an opening's cancellation check (no wait in the loop is unbounded).
    stop(ULONG_MAX);
}

std::unique_ptr<AudioStream> AudioCapture::openStream(const QString &source, const QAudioFormat &format,
                                                      const std::function<bool()> &cancelled)
{
    if (PulseAudioStream::isSupported())
        return PulseAudioStream::open(source, format, PulseAudioStream::kOpenTimeoutMs, cancelled);
    const QAudioDeviceInfo device = DevicePresence::qtDevice(source);
    if (device.isNull())
        return nullptr;
    auto stream = std::make_unique<QtAudioStream>(device, format);
    if (!stream->isStarted())
        return nullptr;
    return stream;
}

void AudioCapture::start()
{
    if (m_Thread || m_IsStopped)
        return;
    m_Thread = QThread::create([this] { run(); });
    m_Thread->start();
}

void AudioCapture::stop(unsigned long timeoutMs)
{
    // The capture loop leaves at its next check of the flag.
    m_IsStopped = true;
    if (m_Thread && m_Thread->wait(timeoutMs)) {
        delete m_Thread;
        m_Thread = nullptr;
    }
}

void AudioCapture::setStreamOpener(AudioStreamOpener opener)
{
    m_Opener = std::move(opener);
}

void AudioCapture::setRecoveryDelays(int firstRetryMs, int retryMs, int stallMs)
{
    m_FirstRetryDelayMs = firstRetryMs;
    m_RetryDelayMs = retryMs;
    m_StallTimeoutMs = stallMs;
}

void AudioCapture::setSilenceTimeout(int ms)
{
    m_SilenceTimeoutMs = ms;
}

namespace {

// Whether any sample of 16-bit little-endian PCM reaches the magnitude.
bool hasSound(const char *data, qint64 bytes, int magnitude)
{
    const auto *samples = reinterpret_cast<const uchar *>(data);
    for (qint64 i = 0; i + 1 < bytes; i += 2) {
        const int sample = qint16(quint16(samples[i]) | quint16(samples[i + 1]) << 8);
        if (sample >= magnitude || sample <= -magnitude)
            return true;
    }
    return false;
}

} // namespace

void AudioCapture::run()
{
    // Failed openings in a row: a device that refused to start, or an input that failed before
    // it brought anything.
    int failures = 0;
    const AudioSourceWatcher &watcher = AudioSourceWatcher::instance();
    while (!m_IsStopped) {
        m_IsDeviceChanged = false;
        const QAudioFormat format = ConfigManager::audioFormat();

        if (DevicePresence::followsServer() && !watcher.isWatching()) {
            qCDebug(lcCapture) << "the sound server is not running; waiting for it";
            emit sig_SoundServerMissing();
            waitForServer();
            failures = 0;
            continue;
        }
        const QString device = chosenDevice();
        // Without a device that records the service's format there is nothing to read, but the
        // user may still plug one in or pick another: wait for that instead of giving up.
        if (!DevicePresence().isPresent(device)) {
            emit sig_WaitingForDevice(device);
            waitForDevice();
            failures = 0;
            continue;
        }
        // The line starts with the device's name: the one it opens.
        qCDebug(lcCapture).noquote() << QStringLiteral("\"%1\"").arg(device) << "QAudioFormat:" << format;

        std::unique_ptr<AudioStream> input = m_Opener(device, format, [this] { return isInterrupted(); });
        ReadEnd end = ReadEnd::Refused;
        if (input) {
            end = readAudio(*input, device);
            input.reset();
        }
        if (isInterrupted())
            end = ReadEnd::Interrupted;
        switch (end) {
        case ReadEnd::Interrupted:
        case ReadEnd::DeviceGone:
            failures = 0;
            continue;
        case ReadEnd::Failed:
        case ReadEnd::Stalled:
            // Reopened at once; only an input that keeps failing before it brings anything
            // waits as a device that refuses to start does.
            qCDebug(lcCapture) << (end == ReadEnd::Failed ? "audio input failed:" : "audio input stalled:")
                               << device;
            failures = 0;
            continue;
        case ReadEnd::FailedEmpty:
        case ReadEnd::Refused:
            break;
        }
        // The device may be busy for a moment (another program holds it, the sound server is
        // restarting): try again after a pause, or as soon as the server reports a change.
        ++failures;
        const int delay = failures == 1 ? m_FirstRetryDelayMs : m_RetryDelayMs;
        qCDebug(lcCapture) << "audio input did not start, retrying in" << delay << "ms:" << device;
        pause(delay);
    }
}

QString AudioCapture::chosenDevice() const
{
    const AudioSourceWatcher &watcher = AudioSourceWatcher::instance();
    if (isComputerAudioChosen())
        return watcher.defaultSinkMonitorName();
    // The store's device was looked up in Qt's list on the GUI thread (its name is a plain copy):
    // the saved one, or the first one listed when that was not there.
    const QString configured = m_Config->audioInputDevice().deviceName();
    if (!DevicePresence::followsServer())
        return configured.isEmpty() ? QAudioDeviceInfo::defaultInputDevice().deviceName() : configured;
    // Qt's list may be an old one (the sound server restarted since): the saved choice is taken
    // when the server has it, then the store's stand-in, then the server's default source.
    const QString saved = m_Config->savedAudioInputDeviceName();
    if (!saved.isEmpty() && (saved == configured || watcher.hasSource(saved) || configured.isEmpty() ||
                             !watcher.hasSource(configured)))
        return saved;
    return configured.isEmpty() ? watcher.defaultSourceName() : configured;
}

bool AudioCapture::isSoundServerMissing()
{
    return DevicePresence::followsServer() && !AudioSourceWatcher::instance().isWatching();
}

bool AudioCapture::isDevicePresent(const QString &device)
{
    return DevicePresence().isPresent(device);
}

bool AudioCapture::isComputerAudioChosen() const
{
    return m_Config->savedAudioInputDeviceName() == AudioSourceList::kComputerAudioId;
}

AudioCapture::ReadEnd AudioCapture::readAudio(AudioStream &input, const QString &device)
{
    // When the chosen microphone goes away, the sound server may move the recording to another
    // source (PulseAudio does), which may hand over seconds of backlog at once, and keeps
    // delivering. That is not the microphone the user chose, and its audio must not go out. So
    // the chunks of a backlog are held back: a short one (a delivery hiccup) goes out as soon as
    // reads are back at the pace, a long one only once the microphone is known to be there a
    // moment after it began. A recording moved without a backlog is caught at the next look at
    // whether the device is there, as soon as the sound server reports it gone, or where that is
    // not followed, as often as the looks at the list of devices are paced (about 100 ms of its
    // audio goes out).
    const qint64 bytesPerSecond = ConfigManager::audioFormat().bytesForDuration(1000000);
    const bool mayBeMoved = !DevicePresence::followsServer();
    QByteArray buffer(kMaxChunkBytes, '\0');
    ReadTick tick;
    DevicePresence presence;
    QElapsedTimer sinceRead;
    sinceRead.start();
    QElapsedTimer sinceData;
    sinceData.start();
    bool delivered = false;
    // What the reads brought beyond the real-time pace.
    qint64 excess = 0;
    QVector<QByteArray> held;
    QElapsedTimer heldSince;
    // The computer's own audio follows the default output: when another one becomes the default,
    // its monitor is opened instead.
    const bool followsOutput = isComputerAudioChosen();
    const AudioSourceWatcher &watcher = AudioSourceWatcher::instance();
    quint64 outputSeen = watcher.generation();
    int backlogReads = 0;
    int steadyReads = 0; // since the last read of a backlog
    // Since the last sample that was not silence; reported once when it grows too long.
    QElapsedTimer sinceSound;
    sinceSound.start();
    const auto stillThere = [&device, &presence] {
        if (presence.isPresent(device))
            return true;
        qCDebug(lcCapture) << "microphone gone:" << device;
        return false;
    };
    for (;;) {
        const qint64 count = input.read(buffer.data(), buffer.size());
        const qint64 sinceLastReadNs = sinceRead.nsecsElapsed();
        sinceRead.restart();
        // The device's clock and this one drift apart a little: what is beyond the pace fades.
        if (excess > 0)
            excess -= excess * qMin(sinceLastReadNs, kExcessFadeNs) / kExcessFadeNs;
        const qint64 paced = bytesPerSecond * sinceLastReadNs / 1000000000;
        excess = qMax(-kLateDeliveryBytes, excess + qMax<qint64>(count, 0) - paced);
        // A backlog is being read while the excess grows; once reads are back at the pace, the
        // excess that is left is an old one.
        // The sound server's own stream is never moved (PulseAudioStream fails instead): a backlog
        // there is the microphone's own, and goes out at once.
        const bool backlog = mayBeMoved && excess > kBacklogSlackBytes && count > paced + kLateDeliveryBytes;
        if (count > 0) {
            if (!delivered)
                emit sig_Recording(device);
            delivered = true;
            sinceData.restart();
            if (hasSound(buffer.constData(), count, kSilenceMagnitude)) {
                sinceSound.restart();
                if (m_IsSilent) {
                    m_IsSilent = false;
                    emit sig_SilenceChanged(false);
                }
            } else if (!m_IsSilent && sinceSound.elapsed() >= m_SilenceTimeoutMs) {
                m_IsSilent = true;
                emit sig_SilenceChanged(true);
            }
            const QByteArray chunk(buffer.constData(), int(count));
            if (backlog || !held.isEmpty()) {
                if (held.isEmpty())
                    heldSince.start();
                held.append(chunk);
                backlogReads += backlog;
                steadyReads = backlog ? 0 : steadyReads + 1;
            } else {
                emit sig_AudioRead(chunk);
            }
        }
        if (!held.isEmpty()) {
            bool release = false;
            if (backlogReads < kLongBacklogReads) {
                release = steadyReads >= kLongBacklogReads;
            } else if (heldSince.elapsed() >= kBacklogHoldMs) {
                if (!stillThere())
                    return ReadEnd::DeviceGone;
                release = true;
            }
            if (release) {
                for (const QByteArray &chunk : qAsConst(held))
                    emit sig_AudioRead(chunk);
                held.clear();
                backlogReads = 0;
                steadyReads = 0;
            }
        }
        if (m_IsDeviceChanged && !m_IsStopped) {
            m_IsDeviceChanged = false;
            // The device in use chosen again (the microphone it already records from picked in
            // the settings): reopening it would only lose what it hears meanwhile.
            if (chosenDevice() != device || isComputerAudioChosen() != followsOutput)
                return ReadEnd::Interrupted;
            // Told again what it records from, to be weighed against the new choice (the device
            // it fell back to may be the one chosen now).
            if (delivered)
                emit sig_Recording(device);
        }
        if (isInterrupted())
            return ReadEnd::Interrupted;
        if (followsOutput && watcher.generation() != outputSeen) {
            outputSeen = watcher.generation();
            if (watcher.isWatching() && watcher.defaultSinkMonitorName() != device) {
                qCDebug(lcCapture) << "the default output changed; leaving" << device;
                return ReadEnd::Interrupted;
            }
        }
        // A recording moved elsewhere without a backlog streams on at the real-time pace.
        if (presence.isDue() && !stillThere())
            return ReadEnd::DeviceGone;
        if (input.hasFailed()) {
            // The server ends the stream of a source it removes, and reports the removal a moment
            // later: a source that is gone is told as such.
            if (!stillThere())
                return ReadEnd::DeviceGone;
            presence.sleep(kFailureReportWaitMs);
            if (!stillThere())
                return ReadEnd::DeviceGone;
            return delivered ? ReadEnd::Failed : ReadEnd::FailedEmpty;
        }
        if (sinceData.elapsed() >= m_StallTimeoutMs)
            return stillThere() ? ReadEnd::Stalled : ReadEnd::DeviceGone;
        // Reads poll the audio stream directly and need no event loop, but a QAudioInput posts
        // itself calls (a read that leaves part of a fragment behind) and runs a timer: they are
        // delivered while the loop waits for its next read.
        tick.wait();
    }
}

void AudioCapture::waitForDevice()
{
    DevicePresence presence;
    const AudioSourceWatcher &watcher = AudioSourceWatcher::instance();
    QString previous = chosenDevice();
    presence.isPresent(previous);
    while (!isInterrupted()) {
        presence.sleep(kDeviceWaitIntervalMs);
        // A sound server that went away meanwhile is told as such.
        if (DevicePresence::followsServer() && !watcher.isWatching())
            return;
        const QString device = chosenDevice();
        // Another device chosen meanwhile (the default output's monitor, for one) is looked at at
        // once.
        const bool changed = device != previous;
        previous = device;
        if ((presence.isDue() || changed) && presence.isPresent(device))
            return;
    }
}

void AudioCapture::waitForServer()
{
    const AudioSourceWatcher &watcher = AudioSourceWatcher::instance();
    while (!isInterrupted()) {
        const quint64 seen = watcher.generation();
        if (watcher.isWatching())
            return;
        watcher.waitForChange(seen, kDeviceWaitIntervalMs);
    }
}

bool AudioCapture::pause(int ms)
{
    // A change the sound server reports (it came back, the source appeared) ends the pause early.
    const AudioSourceWatcher &watcher = AudioSourceWatcher::instance();
    const quint64 seen = watcher.generation();
    QElapsedTimer waited;
    waited.start();
    while (!isInterrupted()) {
        const qint64 left = ms - waited.elapsed();
        if (left <= 0)
            return true;
        if (DevicePresence::followsServer()) {
            if (watcher.waitForChange(seen, int(qMin<qint64>(left, kDeviceWaitIntervalMs))))
                return true;
        } else {
            QThread::msleep(quint64(qMin<qint64>(left, kDeviceWaitIntervalMs)));
        }
    }
    return false;
}
