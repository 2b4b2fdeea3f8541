#include "AudioCapture.h"
#include "CaptureFixture.h"
#include "ConfigManager.h"
#include "PipelineFixture.h"
#include "PulseAudioServer.h"
#include "TestMain.h"
#include "VirtualMicrophone.h"

#include <QAudioInput>
#include <QElapsedTimer>
#include <QMutex>
#include <QScopedPointer>
#include <QTemporaryDir>
#include <QThread>
#include <atomic>
#include <memory>

namespace {

const QString kMicA = QStringLiteral("mic_a");
const QString kMicB = QStringLiteral("mic_b");
// After the chosen microphone went away, at most this much of another one's audio (300 ms) may
// come out before the capture loop sees it gone.
constexpr int kMaxOtherMicrophoneBytes = 9600;

// A capture loop on a store of its own (config.ini with the given [General] keys), its chunks
// recorded as they are emitted.
class CaptureRig
{
public:
    explicit CaptureRig(const QMap<QString, QString> &general = {})
        : config(new ConfigManager(writeConfigIni(dir.path(), {}, general)))
        , capture(new AudioCapture(config.data()))
    {
        QObject::connect(
            capture.data(), &AudioCapture::sig_AudioRead, capture.data(),
            [this](const QByteArray &chunk) { chunks.record(chunk); }, Qt::DirectConnection);
    }
    ~CaptureRig()
    {
        // The capture thread records into `chunks` and reads the store: it ends first.
        capture.reset();
    }
    CaptureRig(const CaptureRig &) = delete;
    CaptureRig &operator=(const CaptureRig &) = delete;

    QTemporaryDir dir;
    QScopedPointer<ConfigManager> config;
    ChunkRecorder chunks;
    QScopedPointer<AudioCapture> capture;
};

// The [General] key that chooses the microphone.
QMap<QString, QString> choosing(const QString &microphone)
{
    return {{QStringLiteral("useDevName"), microphone}};
}

} // namespace

// The capture loop on its own: speech written into virtual microphones of a private PulseAudio
// daemon comes out of AudioCapture as chunks, followed across microphone changes, removals and
// returns.
class TestAudioCapture : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void pushModeReadsWithoutEventLoop();
    void speechComesOutByteForByte();
    void microphoneSwitchContinuesWithTheOtherStream();
    void unpluggedMicrophoneIsLeftAndTakenBack();
    void unpluggedMicrophoneIsNotReplacedByAnother();
    void microphoneChosenLaterIsUsed();
    void microphoneStateIsReported();

private:
    PulseAudioServer m_Server;
};

void TestAudioCapture::initTestCase()
{
    QVERIFY2(m_Server.start({kMicA, kMicB}), qPrintable(m_Server.errorString()));
    QVERIFY2(!markedSpeech(1000, 1).isEmpty(), "espeak-ng and sox are needed to make speech");
}

void TestAudioCapture::init()
{
    // Fresh microphones for every test: a source that nobody records does not read its fifo, so
    // what an earlier test's microphone wrote into it would come out first. Qt is seen without
    // them before they come back, so that no late report of their removal reaches a test.
    for (const QString &name : m_Server.microphones())
        QVERIFY2(m_Server.removeMicrophone(name), qPrintable(m_Server.errorString()));
    QVERIFY2(m_Server.waitUntilQtLists({}), qPrintable(m_Server.errorString()));
    QVERIFY2(m_Server.useMicrophones({kMicA, kMicB}), qPrintable(m_Server.errorString()));
}

void TestAudioCapture::pushModeReadsWithoutEventLoop()
{
    // What the capture loop relies on: an audio input started in push mode on a thread that
    // never runs an event loop delivers its data to read() polled every 10 ms.
    VirtualMicrophone microphone(m_Server.fifoPath(kMicA));
    QVERIFY2(microphone.start(), qPrintable(microphone.errorString()));
    const QAudioDeviceInfo device = inputDevice(kMicA);
    QVERIFY(!device.isNull());

    QByteArray received;
    int largestRead = 0;
    std::atomic_bool enough{false};
    std::atomic_bool started{false};
    std::unique_ptr<QThread> reader(QThread::create([&] {
        QAudioInput input(device, ConfigManager::audioFormat());
        QIODevice *stream = input.start();
        started = true;
        if (!stream)
            return;
        char buffer[4096];
        QElapsedTimer clock;
        clock.start();
        while (!enough && clock.elapsed() < 30000) {
            const qint64 count = stream->read(buffer, sizeof buffer);
            if (count > 0) {
                received.append(buffer, int(count));
                largestRead = qMax(largestRead, int(count));
            }
            QThread::msleep(10);
        }
        input.stop();
    }));
    reader->start();
    QTRY_VERIFY_WITH_TIMEOUT(started, 20000);
    const QByteArray clip = markedSpeech(3000, 11);
    const int id = microphone.play(clip);
    QVERIFY(microphone.waitFinished(id));
    QTest::qWait(500);
    enough = true;
    QVERIFY(reader->wait(30000));

    QVERIFY(largestRead > 0 && largestRead <= 4096);
    // Nothing lost, nothing repeated: the whole clip is in the reads, in one piece.
    QVERIFY2(received.contains(clip), qPrintable(QString::number(received.size())));
}

void TestAudioCapture::speechComesOutByteForByte()
{
    VirtualMicrophone microphone(m_Server.fifoPath(kMicA));
    QVERIFY2(microphone.start(), qPrintable(microphone.errorString()));
    // Nobody records the microphone yet: its first second waits in its pipe, and
    // the capture loop begins with a backlog, read as fast as it can.
    QTest::qWait(1000);
    CaptureRig rig(choosing(kMicA));
    QCOMPARE(rig.config->audioInputDevice().deviceName(), kMicA);
    rig.capture->start();
    // The recording is open (its silence comes out) before the speech begins.
    QTRY_VERIFY_WITH_TIMEOUT(rig.chunks.bytes() >= 32000, 20000);

    const QByteArray clip = markedSpeech(7000, 21);
    const int id = microphone.play(clip);
    QVERIFY(microphone.waitFinished(id));
    QTRY_VERIFY_WITH_TIMEOUT(rig.chunks.audio().contains(clip.right(64)), 20000);

    // Every chunk holds 1 to 4096 bytes, and all of them were emitted on one thread, the
    // capture thread.
    const QString sizeFault = rig.chunks.chunkSizeFault(AudioCapture::kMaxChunkBytes);
    QVERIFY2(sizeFault.isEmpty(), qPrintable(sizeFault));
    const QVector<ChunkRecorder::Chunk> chunks = rig.chunks.chunks();
    for (const ChunkRecorder::Chunk &chunk : chunks) {
        QCOMPARE(chunk.thread, chunks.first().thread);
        QVERIFY(chunk.thread != QThread::currentThread());
    }
    // Together, in the order they were emitted, they are one contiguous piece of what the
    // microphone played, from before the speech to its end: nothing lost, nothing repeated.
    const QByteArray audio = rig.chunks.audio();
    const QByteArray stream = writtenStream(microphone, {{id, clip}});
    const QString mismatch = pieceMismatch(stream, audio);
    QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
    const qint64 offset = contiguousOffset(stream, audio);
    const qint64 clipAt = microphone.clipStart(id);
    QVERIFY2(offset < clipAt,
             qPrintable(QStringLiteral("from %1, the speech at %2").arg(offset).arg(clipAt)));
    QVERIFY(offset + audio.size() >= clipAt + clip.size());
}

void TestAudioCapture::microphoneSwitchContinuesWithTheOtherStream()
{
    VirtualMicrophone microphoneA(m_Server.fifoPath(kMicA));
    VirtualMicrophone microphoneB(m_Server.fifoPath(kMicB));
    QVERIFY2(microphoneA.start(), qPrintable(microphoneA.errorString()));
    QVERIFY2(microphoneB.start(), qPrintable(microphoneB.errorString()));
    const QByteArray clipA = markedSpeech(12000, 31);
    const QByteArray clipB = markedSpeech(12000, 32);
    const int idA = microphoneA.play(clipA);
    const int idB = microphoneB.play(clipB);

    LogRecorder log;
    CaptureRig rig(choosing(kMicA));
    rig.capture->start();
    QTRY_VERIFY_WITH_TIMEOUT(rig.chunks.bytes() >= 16000, 20000);

    const QAudioDeviceInfo deviceB = inputDevice(kMicB);
    QVERIFY(!deviceB.isNull());
    rig.config->setAudioInputDevice(deviceB);
    const qint64 beforeSwitch = rig.chunks.bytes();
    // A read or two of microphone A may still come before the capture loop turns to B.
    QTRY_VERIFY_WITH_TIMEOUT(rig.chunks.bytes() >= beforeSwitch + 48000, 20000);
    QVERIFY(log.count(QStringLiteral("\"") + kMicB + QStringLiteral("\"")) >= 1);
    const QString sizeFault = rig.chunks.chunkSizeFault(AudioCapture::kMaxChunkBytes);
    QVERIFY2(sizeFault.isEmpty(), qPrintable(sizeFault));

    // The audio is a piece of microphone A's stream followed by a piece of microphone B's.
    const QByteArray audio = rig.chunks.audio();
    const QByteArray streamA = writtenStream(microphoneA, {{idA, clipA}});
    const QByteArray streamB = writtenStream(microphoneB, {{idB, clipB}});
    const qint64 offsetA = locate(streamA, audio);
    QVERIFY(offsetA >= 0);
    const int fromA = matchingPrefix(streamA, offsetA, audio);
    QVERIFY2(fromA >= beforeSwitch / 2, qPrintable(QString::number(fromA)));
    const QByteArray afterSwitch = audio.mid(fromA);
    QVERIFY2(afterSwitch.size() >= 32000, qPrintable(QString::number(afterSwitch.size())));
    const qint64 offsetB = locate(streamB, afterSwitch);
    QVERIFY2(offsetB >= 0, "the audio after the switch is not microphone B's");
    const int fromB = matchingPrefix(streamB, offsetB, afterSwitch);
    QVERIFY2(fromB == afterSwitch.size(),
             qPrintable(
                 QStringLiteral("%1 of %2 bytes after the switch continue microphone B's stream at %3 of %4")
                     .arg(fromB)
                     .arg(afterSwitch.size())
                     .arg(offsetB)
                     .arg(streamB.size())));
}

void TestAudioCapture::unpluggedMicrophoneIsLeftAndTakenBack()
{
    VirtualMicrophone microphone(m_Server.fifoPath(kMicA));
    QVERIFY2(microphone.start(), qPrintable(microphone.errorString()));
    microphone.play(markedSpeech(6000, 51));
    LogRecorder log;
    CaptureRig rig(choosing(kMicA));
    rig.capture->start();
    QTRY_VERIFY_WITH_TIMEOUT(rig.chunks.bytes() >= 16000, 20000);

    // Unplugged, with no other microphone for the sound server to move the recording to.
    for (const QString &name : m_Server.microphones())
        QVERIFY(m_Server.removeMicrophone(name));
    QTRY_VERIFY_WITH_TIMEOUT(log.count(QStringLiteral("microphone gone: \"mic_a\"")) == 1, 20000);
    // Not read from any more: the audio input's complaints about reading a stream that is gone
    // stop, and nothing more comes out.
    const QString complaint = QStringLiteral("\"pa_stream_peek() failed");
    const int complaints = log.count(complaint);
    QTest::qWait(300);
    const qint64 emitted = rig.chunks.bytes();
    const int chunksBeforeReplug = rig.chunks.count();
    QTest::qWait(1000);
    QCOMPARE(log.count(complaint), complaints);
    QCOMPARE(rig.chunks.bytes(), emitted);

    // Plugged in again: taken back without a new choice in the settings.
    QVERIFY2(m_Server.addMicrophone(kMicA), qPrintable(m_Server.errorString()));
    VirtualMicrophone again(m_Server.fifoPath(kMicA));
    QVERIFY2(again.start(), qPrintable(again.errorString()));
    const QByteArray clip = markedSpeech(3000, 52);
    const int id = again.play(clip);
    QVERIFY(again.waitFinished(id));
    QTRY_VERIFY_WITH_TIMEOUT(rig.chunks.audio().contains(clip.right(64)), 20000);
    const QByteArray afterReplug = rig.chunks.audio(chunksBeforeReplug);
    QVERIFY(afterReplug.contains(clip));
}

void TestAudioCapture::unpluggedMicrophoneIsNotReplacedByAnother()
{
    // The sound server moves a recording whose source goes away to another source, which may
    // hand over what it has gathered at once. That other microphone's audio must not come out
    // (the user chose the one that went away): none of its backlog, and of its live audio no
    // more than the moment until the capture loop sees its microphone gone.
    VirtualMicrophone microphoneA(m_Server.fifoPath(kMicA));
    VirtualMicrophone microphoneB(m_Server.fifoPath(kMicB));
    QVERIFY2(microphoneA.start(), qPrintable(microphoneA.errorString()));
    QVERIFY2(microphoneB.start(), qPrintable(microphoneB.errorString()));
    const QByteArray constantA = VirtualMicrophone::constant(1111, 30000);
    const QByteArray constantB = VirtualMicrophone::constant(2222, 30000);
    microphoneA.play(constantA);
    microphoneB.play(constantB);
    LogRecorder log;
    CaptureRig rig(choosing(kMicA));
    rig.capture->start();
    QTRY_VERIFY_WITH_TIMEOUT(rig.chunks.bytes() >= 16000, 20000);

    QVERIFY(m_Server.removeMicrophone(kMicA));
    QTRY_VERIFY_WITH_TIMEOUT(log.count(QStringLiteral("microphone gone: \"mic_a\"")) == 1, 20000);
    QTest::qWait(1500);
    const QByteArray audio = rig.chunks.audio();
    QVERIFY(audio.contains(constantA.left(64)));
    const int leaked = audio.count(constantB.left(4)) * 4;
    qInfo("%d bytes of the other microphone came out", leaked);
    QVERIFY2(leaked <= kMaxOtherMicrophoneBytes, qPrintable(QString::number(leaked)));
}

void TestAudioCapture::microphoneChosenLaterIsUsed()
{
    // No microphone at all when capture starts.
    for (const QString &name : m_Server.microphones())
        QVERIFY(m_Server.removeMicrophone(name));
    QTRY_VERIFY_WITH_TIMEOUT(PulseAudioServer::qtInputDevices().isEmpty(), 20000);

    CaptureRig rig;
    QVERIFY(rig.config->audioInputDevice().isNull());
    rig.capture->start();
    // Nothing to read, and nothing comes out.
    QTest::qWait(1500);
    QCOMPARE(rig.chunks.count(), 0);

    // A microphone is plugged in and chosen: the capture loop, still alive, opens it.
    const QString late = QStringLiteral("late_mic");
    QVERIFY2(m_Server.addMicrophone(late), qPrintable(m_Server.errorString()));
    QTRY_VERIFY_WITH_TIMEOUT(PulseAudioServer::qtInputDevices().contains(late), 20000);
    VirtualMicrophone microphone(m_Server.fifoPath(late));
    QVERIFY2(microphone.start(), qPrintable(microphone.errorString()));
    const QByteArray clip = markedSpeech(4000, 41);
    const int id = microphone.play(clip);
    rig.config->setAudioInputDevice(inputDevice(late));
    QVERIFY(microphone.waitFinished(id));
    QTRY_VERIFY_WITH_TIMEOUT(rig.chunks.audio().contains(clip.right(64)), 20000);
    const QString sizeFault = rig.chunks.chunkSizeFault(AudioCapture::kMaxChunkBytes);
    QVERIFY2(sizeFault.isEmpty(), qPrintable(sizeFault));
    const QByteArray audio = rig.chunks.audio();
    const QString mismatch = pieceMismatch(writtenStream(microphone, {{id, clip}}), audio);
    QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
}

void TestAudioCapture::microphoneStateIsReported()
{
    // What the status hears of the microphone: recording from it, silent after a while of
    // nothing but silence, sound again, and gone.
    struct Events
    {
        void add(const QString &event)
        {
            QMutexLocker lock(&mutex);
            list.append(event);
        }
        QStringList all() const
        {
            QMutexLocker lock(&mutex);
            return list;
        }
        mutable QMutex mutex;
        QStringList list;
    } events;
    VirtualMicrophone microphone(m_Server.fifoPath(kMicA));
    QVERIFY2(microphone.start(), qPrintable(microphone.errorString()));
    CaptureRig rig(choosing(kMicA));
    rig.capture->setSilenceTimeout(800);
    QObject::connect(
        rig.capture.data(), &AudioCapture::sig_Recording, rig.capture.data(),
        [&events](const QString &device) { events.add(QStringLiteral("recording ") + device); },
        Qt::DirectConnection);
    QObject::connect(
        rig.capture.data(), &AudioCapture::sig_SilenceChanged, rig.capture.data(),
        [&events](bool silent) { events.add(silent ? QStringLiteral("silent") : QStringLiteral("sound")); },
        Qt::DirectConnection);
    QObject::connect(
        rig.capture.data(), &AudioCapture::sig_WaitingForDevice, rig.capture.data(),
        [&events](const QString &chosen) { events.add(QStringLiteral("waiting for ") + chosen); },
        Qt::DirectConnection);
    QElapsedTimer sinceStart;
    sinceStart.start();
    rig.capture->start();

    // The virtual microphone delivers silence until it is given a clip.
    QTRY_COMPARE_WITH_TIMEOUT(
        events.all(), QStringList({QStringLiteral("recording mic_a"), QStringLiteral("silent")}), 20000);
    QVERIFY2(sinceStart.elapsed() >= 800, qPrintable(QString::number(sinceStart.elapsed())));
    // Faint noise below the threshold is still silence; speech is not.
    microphone.play(VirtualMicrophone::constant(20, 1500));
    QTest::qWait(1000);
    QCOMPARE(events.all().size(), 2);
    microphone.play(markedSpeech(2000, 61));
    QTRY_COMPARE_WITH_TIMEOUT(events.all().value(2), QStringLiteral("sound"), 20000);

    for (const QString &name : m_Server.microphones())
        QVERIFY(m_Server.removeMicrophone(name));
    QTRY_VERIFY_WITH_TIMEOUT(events.all().contains(QStringLiteral("waiting for mic_a")), 20000);
}

TALVIK_TEST_MAIN(TestAudioCapture)
#include "TestAudioCapture.moc"
