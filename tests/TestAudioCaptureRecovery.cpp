#include "AudioCapture.h"
#include "CaptureFixture.h"
#include "ConfigManager.h"
#include "PipelineFixture.h"
#include "PulseAudioServer.h"
#include "TestMain.h"
#include "VirtualMicrophone.h"

#include <QElapsedTimer>
#include <QMutex>
#include <QMutexLocker>
#include <QScopedPointer>
#include <QTemporaryDir>
#include <atomic>
#include <memory>

namespace {

const QString kMicA = QStringLiteral("mic_a");
const QString kMicB = QStringLiteral("mic_b");
constexpr qint64 kMs = 1000000; // nanoseconds
// Recovery pauses short enough for a test; the retry pause far enough from the first one that
// the two are told apart.
constexpr int kFirstRetryMs = 200;
constexpr int kRetryMs = 800;
constexpr int kStallMs = 600;
// Pauses long enough that whatever ends one early is seen to do so.
constexpr int kLongFirstRetryMs = 5000;
constexpr int kLongRetryMs = 30000;
// A pause measured between two openings may look this much shorter than asked (millisecond
// clocks), and this much longer on a busy machine.
constexpr qint64 kEarlyNs = 5 * kMs;
constexpr qint64 kLateNs = 500 * kMs;

// How one opening of a device behaves.
struct Behaviour
{
    enum Kind
    {
        Works,
        Refuses, // the device does not start: the stream has no device to read
        Stalls,  // reads bring nothing once `afterMs` has passed
        Fails,   // the stream reports failure once `afterMs` has passed, and reads bring nothing
    };
    Kind kind = Works;
    int afterMs = 0;
};

// What the capture thread did with one stream.
struct StreamTrace
{
    // VirtualMicrophone::monotonicNs() of the last read that brought audio; -1 before one did.
    std::atomic<qint64> lastDataNs{-1};
};

// The program's way of opening a device (AudioCapture::openStream()), with a fault of the given
// behaviour laid over it: reads pass through for a while or for ever, and then bring nothing.
class ScriptedStream : public AudioStream
{
public:
    ScriptedStream(std::unique_ptr<AudioStream> input, const Behaviour &behaviour,
                   std::shared_ptr<StreamTrace> trace)
        : m_Input(std::move(input))
        , m_Behaviour(behaviour)
        , m_PassMs(behaviour.kind == Behaviour::Works ? -1 : behaviour.afterMs)
        , m_Trace(std::move(trace))
    {
        m_Since.start();
    }

    bool passes() const { return m_PassMs < 0 || m_Since.elapsed() < m_PassMs; }

    qint64 read(char *data, qint64 maxBytes) override
    {
        if (!passes())
            return 0;
        const qint64 count = m_Input->read(data, maxBytes);
        if (count > 0)
            m_Trace->lastDataNs = VirtualMicrophone::monotonicNs();
        return count;
    }
    bool hasFailed() const override
    {
        if (m_Behaviour.kind == Behaviour::Fails && !passes())
            return true;
        return m_Input->hasFailed();
    }

private:
    const std::unique_ptr<AudioStream> m_Input;
    const Behaviour m_Behaviour;
    const int m_PassMs;
    const std::shared_ptr<StreamTrace> m_Trace;
    QElapsedTimer m_Since;
};

// One call of the opener.
struct Opening
{
    QString device;
    qint64 atNs = 0;      // VirtualMicrophone::monotonicNs() when the capture thread called it
    int chunksBefore = 0; // chunks emitted before it
    std::shared_ptr<const StreamTrace> trace;
};

// Opens devices as the script says and records every opening. Called on the capture thread,
// read on the test's.
class ScriptedOpener
{
public:
    explicit ScriptedOpener(const ChunkRecorder &chunks)
        : m_Chunks(chunks)
    {}

    // The first openings of `device` behave as `first` lists, the later ones as `then`.
    void script(const QString &device, const QVector<Behaviour> &first, const Behaviour &then = {})
    {
        QMutexLocker lock(&m_Mutex);
        m_First.insert(device, first);
        m_Then.insert(device, then);
    }

    AudioStreamOpener opener()
    {
        return [this](const QString &device, const QAudioFormat &format,
                      const std::function<bool()> &cancelled) {
            return open(device, format, cancelled);
        };
    }

    QVector<Opening> openings() const
    {
        QMutexLocker lock(&m_Mutex);
        return m_Openings;
    }
    int count() const
    {
        QMutexLocker lock(&m_Mutex);
        return m_Openings.size();
    }

private:
    std::unique_ptr<AudioStream> open(const QString &device, const QAudioFormat &format,
                                      const std::function<bool()> &cancelled)
    {
        const qint64 atNs = VirtualMicrophone::monotonicNs();
        const int chunksBefore = m_Chunks.count();
        auto trace = std::make_shared<StreamTrace>();
        Behaviour behaviour;
        {
            QMutexLocker lock(&m_Mutex);
            int earlier = 0;
            for (const Opening &opening : qAsConst(m_Openings))
                earlier += opening.device == device;
            const QVector<Behaviour> first = m_First.value(device);
            behaviour = earlier < first.size() ? first.at(earlier) : m_Then.value(device);
            m_Openings.append({device, atNs, chunksBefore, trace});
        }
        if (behaviour.kind == Behaviour::Refuses)
            return nullptr;
        std::unique_ptr<AudioStream> input = AudioCapture::openStream(device, format, cancelled);
        if (!input)
            return nullptr;
        return std::make_unique<ScriptedStream>(std::move(input), behaviour, trace);
    }

    const ChunkRecorder &m_Chunks;
    mutable QMutex m_Mutex;
    QMap<QString, QVector<Behaviour>> m_First;
    QMap<QString, Behaviour> m_Then;
    QVector<Opening> m_Openings;
};

// A capture loop on a store of its own that chooses `microphone`, opening devices through a
// scripted opener, its chunks recorded as they are emitted.
class RecoveryRig
{
public:
    explicit RecoveryRig(const QString &microphone)
        : config(
              new ConfigManager(writeConfigIni(dir.path(), {}, {{QStringLiteral("useDevName"), microphone}})))
        , opener(chunks)
        , capture(new AudioCapture(config.data()))
    {
        QObject::connect(
            capture.data(), &AudioCapture::sig_AudioRead, capture.data(),
            [this](const QByteArray &chunk) { chunks.record(chunk); }, Qt::DirectConnection);
        capture->setStreamOpener(opener.opener());
    }
    ~RecoveryRig()
    {
        // The capture thread uses the opener, the recorder and the store: it ends first.
        capture.reset();
    }
    RecoveryRig(const RecoveryRig &) = delete;
    RecoveryRig &operator=(const RecoveryRig &) = delete;

    void start(int firstRetryMs, int retryMs, int stallMs)
    {
        capture->setRecoveryDelays(firstRetryMs, retryMs, stallMs);
        capture->start();
    }

    // The audio emitted since the given opening.
    QByteArray audioSince(const Opening &opening) const { return chunks.audio(opening.chunksBefore); }

    QTemporaryDir dir;
    QScopedPointer<ConfigManager> config;
    ChunkRecorder chunks;
    ScriptedOpener opener;
    QScopedPointer<AudioCapture> capture;
};

QString retryLine(int delayMs, const QString &microphone)
{
    return QStringLiteral("audio input did not start, retrying in %1 ms: \"%2\"")
        .arg(delayMs)
        .arg(microphone);
}

// Checks that the openings are spaced by the given pauses; an empty string when they are.
QString checkSpacing(const QVector<Opening> &openings, int firstRetryMs, int retryMs)
{
    for (int i = 1; i < openings.size(); ++i) {
        const qint64 pauseNs = (i == 1 ? firstRetryMs : retryMs) * kMs;
        const qint64 gapNs = openings.at(i).atNs - openings.at(i - 1).atNs;
        if (gapNs < pauseNs - kEarlyNs || gapNs > pauseNs + kLateNs)
            return QStringLiteral("opening %1 came %2 ms after the one before, not %3 ms")
                .arg(i + 1)
                .arg(gapNs / kMs)
                .arg(pauseNs / kMs);
    }
    return QString();
}

} // namespace

Q_DECLARE_METATYPE(Behaviour)

// The capture loop's recovery from a device that does not start, an input that stalls or fails,
// against virtual microphones of a private PulseAudio daemon (so the device stays listed),
// through a stream opener that lays faults over the program's way of opening a device.
class TestAudioCaptureRecovery : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void deviceThatDoesNotStartIsRetried_data();
    void deviceThatDoesNotStartIsRetried();
    void brokenInputIsReopened_data();
    void brokenInputIsReopened();
    void microphoneChangeEndsARetryPause_data();
    void microphoneChangeEndsARetryPause();
    void stopEndsARetryPause_data();
    void stopEndsARetryPause();
    void deviceRefusingForEverNeverBlocksStop();

private:
    // Rows by how many times the device refused before the test acts.
    static void retryPauseRows();

    PulseAudioServer m_Server;
};

void TestAudioCaptureRecovery::initTestCase()
{
    QVERIFY2(m_Server.start({kMicA, kMicB}), qPrintable(m_Server.errorString()));
    QVERIFY2(!markedSpeech(1000, 1).isEmpty(), "espeak-ng and sox are needed to make speech");
}

void TestAudioCaptureRecovery::init()
{
    // Fresh microphones for every test: a source that nobody records does not read its fifo, so
    // what an earlier test's microphone wrote into it would come out first. Qt is seen without
    // them before they come back, so that no late report of their removal reaches a test.
    for (const QString &name : m_Server.microphones())
        QVERIFY2(m_Server.removeMicrophone(name), qPrintable(m_Server.errorString()));
    QVERIFY2(m_Server.waitUntilQtLists({}), qPrintable(m_Server.errorString()));
    QVERIFY2(m_Server.useMicrophones({kMicA, kMicB}), qPrintable(m_Server.errorString()));
}

void TestAudioCaptureRecovery::deviceThatDoesNotStartIsRetried_data()
{
    QTest::addColumn<QVector<Behaviour>>("failures");
    const Behaviour refuses{Behaviour::Refuses, 0};
    const Behaviour failsAtOnce{Behaviour::Fails, 0};
    QTest::newRow("refused once") << QVector<Behaviour>{refuses};
    QTest::newRow("refused three times") << QVector<Behaviour>{refuses, refuses, refuses};
    // An input that fails before it brought anything is no better than a device that did not
    // start: it is not reopened at once, over and over.
    QTest::newRow("failed before any audio twice") << QVector<Behaviour>{failsAtOnce, failsAtOnce};
}

void TestAudioCaptureRecovery::deviceThatDoesNotStartIsRetried()
{
    QFETCH(QVector<Behaviour>, failures);
    VirtualMicrophone microphone(m_Server.fifoPath(kMicA));
    QVERIFY2(microphone.start(), qPrintable(microphone.errorString()));
    const QMap<int, QByteArray> clips = playMarkedClips(microphone, 9000, 61, 2);
    LogRecorder log;
    RecoveryRig rig(kMicA);
    rig.opener.script(kMicA, failures);
    rig.start(kFirstRetryMs, kRetryMs, kStallMs);

    QTRY_VERIFY_WITH_TIMEOUT(rig.chunks.bytes() >= 16000, 20000);
    // Once it has started it is kept.
    QTest::qWait(1000);
    const QVector<Opening> openings = rig.opener.openings();
    QCOMPARE(openings.size(), failures.size() + 1);
    // Tried again after the first pause, then after every further one.
    const QString spacing = checkSpacing(openings, kFirstRetryMs, kRetryMs);
    QVERIFY2(spacing.isEmpty(), qPrintable(spacing));
    QCOMPARE(log.count(retryLine(kFirstRetryMs, kMicA)), 1);
    QCOMPARE(log.count(retryLine(kRetryMs, kMicA)), failures.size() - 1);

    // Nothing came out before the device started; since then, the microphone's stream, byte
    // for byte, in chunks of 1 to 4096 bytes.
    QCOMPARE(openings.last().chunksBefore, 0);
    const QString sizeFault = rig.chunks.chunkSizeFault(AudioCapture::kMaxChunkBytes);
    QVERIFY2(sizeFault.isEmpty(), qPrintable(sizeFault));
    const QByteArray audio = rig.chunks.audio();
    const QString mismatch = pieceMismatch(writtenStream(microphone, clips), audio);
    QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
}

void TestAudioCaptureRecovery::brokenInputIsReopened_data()
{
    // Measured from the last read that brought audio to the next opening.
    QTest::addColumn<Behaviour>("broken");
    QTest::addColumn<QString>("logLine");
    QTest::addColumn<int>("reopenedAfterMinMs");
    QTest::addColumn<int>("reopenedAfterMaxMs");
    QTest::newRow("stalls after a second")
        << Behaviour{Behaviour::Stalls, 1000} << QStringLiteral("audio input stalled: \"mic_a\"") << kStallMs
        << kStallMs + int(kLateNs / kMs);
    // At once: well before it would have counted as stalled.
    QTest::newRow("fails after a second")
        << Behaviour{Behaviour::Fails, 1000} << QStringLiteral("audio input failed: \"mic_a\"") << 0
        << kStallMs / 2;
}

void TestAudioCaptureRecovery::brokenInputIsReopened()
{
    QFETCH(Behaviour, broken);
    QFETCH(QString, logLine);
    QFETCH(int, reopenedAfterMinMs);
    QFETCH(int, reopenedAfterMaxMs);
    VirtualMicrophone microphone(m_Server.fifoPath(kMicA));
    QVERIFY2(microphone.start(), qPrintable(microphone.errorString()));
    const QMap<int, QByteArray> clips = playMarkedClips(microphone, 9000, 71, 2);
    LogRecorder log;
    RecoveryRig rig(kMicA);
    rig.opener.script(kMicA, {broken});
    rig.start(kFirstRetryMs, kRetryMs, kStallMs);

    // Reopened, and a second of audio has come from the new input.
    const auto reopened = [&rig] {
        const QVector<Opening> openings = rig.opener.openings();
        return openings.size() >= 2 && rig.audioSince(openings.at(1)).size() >= 32000;
    };
    QTRY_VERIFY2_WITH_TIMEOUT(reopened(), qPrintable(QStringLiteral("%1 openings").arg(rig.opener.count())),
                              20000);
    const QVector<Opening> openings = rig.opener.openings();
    QCOMPARE(openings.size(), 2);
    const qint64 lastDataNs = openings.at(0).trace->lastDataNs;
    QVERIFY2(lastDataNs > 0, "the first input brought no audio");
    const qint64 reopenedAfterNs = openings.at(1).atNs - lastDataNs;
    QVERIFY2(reopenedAfterNs >= reopenedAfterMinMs * kMs - kEarlyNs &&
                 reopenedAfterNs <= reopenedAfterMaxMs * kMs,
             qPrintable(QStringLiteral("reopened %1 ms after the last audio").arg(reopenedAfterNs / kMs)));
    QCOMPARE(log.count(logLine), 1);

    // What the first input brought and what the second brings are each one piece of the
    // microphone's stream, byte for byte, the second one later in it: nothing repeated.
    const QString sizeFault = rig.chunks.chunkSizeFault(AudioCapture::kMaxChunkBytes);
    QVERIFY2(sizeFault.isEmpty(), qPrintable(sizeFault));
    const QByteArray before = rig.chunks.audio(0, openings.at(1).chunksBefore);
    const QByteArray after = rig.audioSince(openings.at(1));
    const QByteArray stream = writtenStream(microphone, clips);
    QVERIFY2(before.size() >= 16000, qPrintable(QString::number(before.size())));
    const QString beforeMismatch = pieceMismatch(stream, before);
    QVERIFY2(beforeMismatch.isEmpty(), qPrintable(QStringLiteral("before the reopening: ") + beforeMismatch));
    const QString afterMismatch = pieceMismatch(stream, after);
    QVERIFY2(afterMismatch.isEmpty(), qPrintable(QStringLiteral("after the reopening: ") + afterMismatch));
    const qint64 beforeAt = contiguousOffset(stream, before);
    const qint64 afterAt = contiguousOffset(stream, after);
    QVERIFY2(afterAt >= beforeAt + before.size(),
             qPrintable(QStringLiteral("the first input's audio ends at %1, the second's begins at %2")
                            .arg(beforeAt + before.size())
                            .arg(afterAt)));
}

void TestAudioCaptureRecovery::retryPauseRows()
{
    QTest::addColumn<int>("refusals");
    QTest::newRow("in the first pause") << 1;
    QTest::newRow("in a later pause") << 2;
}

void TestAudioCaptureRecovery::microphoneChangeEndsARetryPause_data()
{
    retryPauseRows();
}

void TestAudioCaptureRecovery::microphoneChangeEndsARetryPause()
{
    QFETCH(int, refusals);
    VirtualMicrophone microphoneB(m_Server.fifoPath(kMicB));
    QVERIFY2(microphoneB.start(), qPrintable(microphoneB.errorString()));
    const QMap<int, QByteArray> clipsB = playMarkedClips(microphoneB, 9000, 81, 2);
    const QAudioDeviceInfo deviceB = inputDevice(kMicB);
    QVERIFY(!deviceB.isNull());
    RecoveryRig rig(kMicA);
    rig.opener.script(kMicA, {}, Behaviour{Behaviour::Refuses, 0});
    rig.start(kLongFirstRetryMs, kLongRetryMs, kStallMs);

    QTRY_VERIFY_WITH_TIMEOUT(rig.opener.count() == refusals, 20000);
    const qint64 changedNs = VirtualMicrophone::monotonicNs();
    rig.config->setAudioInputDevice(deviceB);
    QTRY_VERIFY_WITH_TIMEOUT(rig.opener.count() == refusals + 1, 60000);

    // The other microphone was opened at once, not after the pause.
    const QVector<Opening> openings = rig.opener.openings();
    for (int i = 0; i < refusals; ++i)
        QCOMPARE(openings.at(i).device, kMicA);
    QCOMPARE(openings.last().device, kMicB);
    const qint64 openedAfterNs = openings.last().atNs - changedNs;
    QVERIFY2(openedAfterNs < 2000 * kMs,
             qPrintable(QStringLiteral("opened %1 ms after the change").arg(openedAfterNs / kMs)));

    // And its audio comes out.
    QTRY_VERIFY_WITH_TIMEOUT(rig.chunks.bytes() >= 16000, 20000);
    QCOMPARE(openings.last().chunksBefore, 0);
    const QString sizeFault = rig.chunks.chunkSizeFault(AudioCapture::kMaxChunkBytes);
    QVERIFY2(sizeFault.isEmpty(), qPrintable(sizeFault));
    const QByteArray audio = rig.chunks.audio();
    const QString mismatch = pieceMismatch(writtenStream(microphoneB, clipsB), audio);
    QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
}

void TestAudioCaptureRecovery::stopEndsARetryPause_data()
{
    retryPauseRows();
}

void TestAudioCaptureRecovery::stopEndsARetryPause()
{
    QFETCH(int, refusals);
    RecoveryRig rig(kMicA);
    rig.opener.script(kMicA, {}, Behaviour{Behaviour::Refuses, 0});
    rig.start(kLongFirstRetryMs, kLongRetryMs, kStallMs);
    QTRY_VERIFY_WITH_TIMEOUT(rig.opener.count() == refusals, 20000);

    // Waiting for the capture thread longer than the pause: only a thread that left at once
    // returns well before the pause is over.
    QElapsedTimer stopping;
    stopping.start();
    rig.capture->stop(2 * kLongRetryMs);
    QVERIFY2(stopping.elapsed() < 2000,
             qPrintable(QStringLiteral("stop() took %1 ms").arg(stopping.elapsed())));
    QCOMPARE(rig.opener.count(), refusals);
    QCOMPARE(rig.chunks.count(), 0);
}

void TestAudioCaptureRecovery::deviceRefusingForEverNeverBlocksStop()
{
    // With the program's own pauses.
    VirtualMicrophone microphone(m_Server.fifoPath(kMicA));
    QVERIFY2(microphone.start(), qPrintable(microphone.errorString()));
    microphone.play(markedSpeech(6000, 91));
    LogRecorder log;
    RecoveryRig rig(kMicA);
    rig.opener.script(kMicA, {}, Behaviour{Behaviour::Refuses, 0});
    rig.capture->start();

    QTRY_VERIFY_WITH_TIMEOUT(rig.opener.count() >= 3, 20000);
    QElapsedTimer stopping;
    stopping.start();
    rig.capture->stop(60000);
    QVERIFY2(stopping.elapsed() < AudioCapture::kRetryDelayMs / 2,
             qPrintable(QStringLiteral("stop() took %1 ms").arg(stopping.elapsed())));

    const QVector<Opening> openings = rig.opener.openings();
    const QString spacing =
        checkSpacing(openings, AudioCapture::kFirstRetryDelayMs, AudioCapture::kRetryDelayMs);
    QVERIFY2(spacing.isEmpty(), qPrintable(spacing));
    QCOMPARE(log.count(retryLine(AudioCapture::kFirstRetryDelayMs, kMicA)), 1);
    QCOMPARE(log.count(retryLine(AudioCapture::kRetryDelayMs, kMicA)), openings.size() - 1);
    QCOMPARE(rig.chunks.count(), 0);
}

TALVIK_TEST_MAIN(TestAudioCaptureRecovery)
#include "TestAudioCaptureRecovery.moc"
