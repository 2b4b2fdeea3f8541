#include "CaptureFixture.h"
#include "PulseAudioServer.h"
#include "RecognitionRig.h"
#include "TestMain.h"
#include "VirtualMicrophone.h"

#include <QAudioInput>
#include <QElapsedTimer>
#include <QThread>
#include <atomic>
#include <memory>

namespace {

const QString kMicA = QStringLiteral("mic_a");
const QString kMicB = QStringLiteral("mic_b");
constexpr qint64 kMs = 1000000; // nanoseconds
// A frame may reach the stand-in a little sooner after the START frame than the client's gate
// delay, by the difference of the two frames' trips through the loopback.
constexpr qint64 kGateSlackNs = 20 * kMs;
// After the chosen microphone went away, at most this much of another one's audio (300 ms) may
// go out before the capture loop sees it gone.
constexpr int kMaxOtherMicrophoneBytes = 9600;

QString describe(const RecognitionStandIn &standIn)
{
    QString text;
    for (const RecognitionStandIn::Connection &c : standIn.connections())
        text +=
            QStringLiteral("[start ok %1, before start %2] ").arg(c.startFrameOk).arg(c.framesBeforeStart);
    return text + QStringLiteral("frames %1").arg(standIn.frames().size());
}

} // namespace

// Microphone capture end to end: speech written into virtual microphones of a private
// PulseAudio daemon travels through the capture thread and the recognition client to the
// recognition stand-in.
class TestAudioCapture : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void pushModeReadsWithoutEventLoop();
    void speechReachesServiceByteForByte();
    void twentyDropsWhileStreaming();
    void microphoneSwitchKeepsTheConnection();
    void unpluggedMicrophoneIsLeftAndTakenBack();
    void unpluggedMicrophoneIsNotReplacedByAnother();
    void microphoneChosenLaterIsUsed();

private:
    // Checks the frames of one connection: sizes, timing against its START frame, and that
    // together they are one contiguous piece of `stream`. Returns the piece's offset.
    static qint64 checkConnectionAudio(const RecognitionStandIn &standIn, int connection,
                                       const QByteArray &stream);

    PulseAudioServer m_Server;
};

void TestAudioCapture::initTestCase()
{
    QVERIFY2(TestCertificates::instance().isValid(), qPrintable(TestCertificates::instance().error()));
    QVERIFY2(m_Server.start({kMicA, kMicB}), qPrintable(m_Server.errorString()));
    QVERIFY2(!markedSpeech(1000, 1).isEmpty(), "espeak-ng and sox are needed to make speech");
}

void TestAudioCapture::init()
{
    for (const QString &name : {kMicA, kMicB}) {
        if (!m_Server.microphones().contains(name))
            QVERIFY2(m_Server.addMicrophone(name), qPrintable(m_Server.errorString()));
        QTRY_VERIFY_WITH_TIMEOUT(PulseAudioServer::qtInputDevices().contains(name), 20000);
    }
}

qint64 TestAudioCapture::checkConnectionAudio(const RecognitionStandIn &standIn, int connection,
                                              const QByteArray &stream)
{
    const RecognitionStandIn::Connection &c = standIn.connections().at(connection);
    QByteArray audio;
    for (const RecognitionStandIn::Frame &frame : standIn.frames()) {
        if (frame.connection != connection)
            continue;
        if (frame.data.isEmpty() || frame.data.size() > SpeechRecognition::kMaxChunkBytes) {
            qWarning("connection %d: a frame of %d bytes", connection, frame.data.size());
            return -1;
        }
        if (c.startNs < 0 ||
            frame.arrivalNs < c.startNs + SpeechRecognition::kAudioGateDelayMs * kMs - kGateSlackNs) {
            qWarning("connection %d: a frame %lld ms after the START frame", connection,
                     (frame.arrivalNs - c.startNs) / kMs);
            return -1;
        }
        audio += frame.data;
    }
    const qint64 offset = contiguousOffset(stream, audio);
    if (offset < 0)
        qWarning("connection %d: %d bytes that are not one piece of the microphone's stream", connection,
                 audio.size());
    return offset;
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

void TestAudioCapture::speechReachesServiceByteForByte()
{
    VirtualMicrophone microphone(m_Server.fifoPath(kMicA));
    QVERIFY2(microphone.start(), qPrintable(microphone.errorString()));
    RecognitionRig rig;
    QVERIFY(rig.listen());
    rig.create({}, {{QStringLiteral("useDevName"), kMicA}});
    QCOMPARE(rig.config->audioInputDevice().deviceName(), kMicA);

    // Speech from the start, so that the gate opens in the middle of it: what was read before
    // is dropped, everything after arrives.
    const QByteArray clip = markedSpeech(7000, 21);
    const int id = microphone.play(clip);
    rig.recognizer->startRecognition();
    QVERIFY(microphone.waitFinished(id));
    const QByteArray tail = clip.right(64);
    QTRY_VERIFY_WITH_TIMEOUT(rig.recognition.audio().contains(tail), 20000);

    QCOMPARE(rig.recognition.connections().size(), 1);
    QCOMPARE(rig.recognition.badConnections(), 0);
    const QByteArray stream = writtenStream(microphone, {{id, clip}});
    const qint64 offset = checkConnectionAudio(rig.recognition, 0, stream);
    QVERIFY2(offset >= 0, qPrintable(describe(rig.recognition)));
    // It began inside the speech (the gate opened during it) and covers the rest of it.
    const qint64 clipAt = microphone.clipStart(id);
    QVERIFY(offset > clipAt);
    QVERIFY(offset + rig.recognition.audio().size() >= clipAt + clip.size());
    // The first byte sent was spoken about when the gate opened: audio read while the gate was
    // closed was dropped, not held back (held back, it would be a gate delay older or more).
    const qint64 gateNs =
        rig.recognition.connections().first().startNs + SpeechRecognition::kAudioGateDelayMs * kMs;
    const qint64 spokenBeforeGate = gateNs - microphone.writtenAtNs(offset);
    QVERIFY2(spokenBeforeGate < 700 * kMs, qPrintable(QString::number(spokenBeforeGate / kMs)));
    QVERIFY(rig.changes.isEmpty());
}

void TestAudioCapture::twentyDropsWhileStreaming()
{
    VirtualMicrophone microphone(m_Server.fifoPath(kMicA));
    QVERIFY2(microphone.start(), qPrintable(microphone.errorString()));
    const QMap<int, QByteArray> clips = playMarkedClips(microphone, 9000, 100, 6);
    RecognitionRig rig;
    QVERIFY(rig.listen());
    rig.create({}, {{QStringLiteral("useDevName"), kMicA}});
    rig.recognizer->startRecognition();

    constexpr int kDrops = 20;
    const auto framesOf = [&rig](int connection) {
        int n = 0;
        for (const RecognitionStandIn::Frame &frame : rig.recognition.frames())
            n += frame.connection == connection;
        return n;
    };
    for (int i = 0; i < kDrops; ++i) {
        // Dropped while audio streams on it.
        QTRY_VERIFY_WITH_TIMEOUT(framesOf(i) >= 3 + i % 4, 20000);
        rig.recognition.dropConnection();
    }
    QTRY_VERIFY_WITH_TIMEOUT(framesOf(kDrops) >= 3, 20000);

    const QVector<RecognitionStandIn::Connection> &connections = rig.recognition.connections();
    QCOMPARE(connections.size(), kDrops + 1);
    QCOMPARE(rig.recognition.badConnections(), 0);
    const QByteArray stream = writtenStream(microphone, clips);
    qint64 longest = 0;
    for (int i = 0; i <= kDrops; ++i) {
        if (i > 0) {
            const qint64 delay = connections.at(i).openedNs - connections.at(i - 1).closedNs;
            longest = qMax(longest, delay);
            QVERIFY2(delay >= 480 * kMs && delay < 3000 * kMs,
                     qPrintable(QStringLiteral("reconnection %1 after %2 ms").arg(i).arg(delay / kMs)));
        }
        QVERIFY2(checkConnectionAudio(rig.recognition, i, stream) >= 0,
                 qPrintable(describe(rig.recognition)));
    }
    qInfo("slowest reconnection: %lld ms after the drop", longest / kMs);
}

void TestAudioCapture::microphoneSwitchKeepsTheConnection()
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
    RecognitionRig rig;
    QVERIFY(rig.listen());
    rig.create({}, {{QStringLiteral("useDevName"), kMicA}});
    rig.recognizer->startRecognition();
    QTRY_VERIFY_WITH_TIMEOUT(rig.recognition.audio().size() >= 16000, 20000);

    const QAudioDeviceInfo deviceB = inputDevice(kMicB);
    QVERIFY(!deviceB.isNull());
    rig.config->setAudioInputDevice(deviceB);
    const int sentBeforeSwitch = rig.recognition.audio().size();
    QTRY_VERIFY_WITH_TIMEOUT(rig.recognition.audio().size() >= sentBeforeSwitch + 32000, 20000);

    // The connection was not touched: one connection, one START frame, no other text.
    QCOMPARE(rig.recognition.connections().size(), 1);
    QCOMPARE(rig.recognition.badConnections(), 0);
    QVERIFY(rig.recognition.isClientConnected());
    QVERIFY(log.count(QStringLiteral("\"") + kMicB + QStringLiteral("\"")) >= 1);

    // The audio is a piece of microphone A's stream followed by a piece of microphone B's.
    const QByteArray audio = rig.recognition.audio();
    const QByteArray streamA = writtenStream(microphoneA, {{idA, clipA}});
    const QByteArray streamB = writtenStream(microphoneB, {{idB, clipB}});
    const qint64 offsetA = locate(streamA, audio);
    QVERIFY(offsetA >= 0);
    const int fromA = matchingPrefix(streamA, offsetA, audio);
    QVERIFY2(fromA >= sentBeforeSwitch / 2, qPrintable(QString::number(fromA)));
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
    RecognitionRig rig;
    QVERIFY(rig.listen());
    rig.create({}, {{QStringLiteral("useDevName"), kMicA}});
    rig.recognizer->startRecognition();
    QTRY_VERIFY_WITH_TIMEOUT(rig.recognition.audio().size() >= 16000, 20000);

    // Unplugged, with no other microphone for the sound server to move the recording to.
    for (const QString &name : m_Server.microphones())
        QVERIFY(m_Server.removeMicrophone(name));
    QTRY_VERIFY_WITH_TIMEOUT(log.count(QStringLiteral("microphone gone: \"mic_a\"")) == 1, 20000);
    // Not read from any more: the audio input's complaints about reading a stream that is gone
    // stop, and nothing more is sent.
    const QString complaint = QStringLiteral("\"pa_stream_peek() failed");
    const int complaints = log.count(complaint);
    QTest::qWait(300);
    const int sent = rig.recognition.audio().size();
    QTest::qWait(1000);
    QCOMPARE(log.count(complaint), complaints);
    QCOMPARE(rig.recognition.audio().size(), sent);

    // Plugged in again: taken back without a new choice in the settings.
    QVERIFY2(m_Server.addMicrophone(kMicA), qPrintable(m_Server.errorString()));
    VirtualMicrophone again(m_Server.fifoPath(kMicA));
    QVERIFY2(again.start(), qPrintable(again.errorString()));
    const QByteArray clip = markedSpeech(3000, 52);
    const int id = again.play(clip);
    QVERIFY(again.waitFinished(id));
    QTRY_VERIFY_WITH_TIMEOUT(rig.recognition.audio().contains(clip.right(64)), 20000);
    const QByteArray afterReplug = rig.recognition.audio().mid(sent);
    QVERIFY(afterReplug.contains(clip));
    QCOMPARE(rig.recognition.connections().size(), 1);
    QCOMPARE(rig.recognition.badConnections(), 0);
}

void TestAudioCapture::unpluggedMicrophoneIsNotReplacedByAnother()
{
    // The sound server moves a recording whose source goes away to another source, which may
    // hand over what it has gathered at once. That other microphone's audio must not go out (the
    // user chose the one that went away): none of its backlog, and of its live audio no more than
    // the moment until the capture loop sees its microphone gone.
    VirtualMicrophone microphoneA(m_Server.fifoPath(kMicA));
    VirtualMicrophone microphoneB(m_Server.fifoPath(kMicB));
    QVERIFY2(microphoneA.start(), qPrintable(microphoneA.errorString()));
    QVERIFY2(microphoneB.start(), qPrintable(microphoneB.errorString()));
    const QByteArray constantA = VirtualMicrophone::constant(1111, 30000);
    const QByteArray constantB = VirtualMicrophone::constant(2222, 30000);
    microphoneA.play(constantA);
    microphoneB.play(constantB);
    LogRecorder log;
    RecognitionRig rig;
    QVERIFY(rig.listen());
    rig.create({}, {{QStringLiteral("useDevName"), kMicA}});
    rig.recognizer->startRecognition();
    QTRY_VERIFY_WITH_TIMEOUT(rig.recognition.audio().size() >= 16000, 20000);

    QVERIFY(m_Server.removeMicrophone(kMicA));
    QTRY_VERIFY_WITH_TIMEOUT(log.count(QStringLiteral("microphone gone: \"mic_a\"")) == 1, 20000);
    QTest::qWait(1500);
    const QByteArray audio = rig.recognition.audio();
    QVERIFY(audio.contains(constantA.left(64)));
    const int leaked = audio.count(constantB.left(4)) * 4;
    qInfo("%d bytes of the other microphone went out", leaked);
    QVERIFY2(leaked <= kMaxOtherMicrophoneBytes, qPrintable(QString::number(leaked)));
    QCOMPARE(rig.recognition.connections().size(), 1);
}

void TestAudioCapture::microphoneChosenLaterIsUsed()
{
    // No microphone at all when the recognizer starts.
    for (const QString &name : m_Server.microphones())
        QVERIFY(m_Server.removeMicrophone(name));
    QTRY_VERIFY_WITH_TIMEOUT(PulseAudioServer::qtInputDevices().isEmpty(), 20000);

    RecognitionRig rig;
    QVERIFY(rig.listen());
    rig.create();
    QVERIFY(rig.config->audioInputDevice().isNull());
    rig.recognizer->startRecognition();
    // The connection opens and streams, without audio.
    QTRY_VERIFY_WITH_TIMEOUT(rig.hasStart(0), 20000);
    QTest::qWait(SpeechRecognition::kAudioGateDelayMs + 500);
    QCOMPARE(rig.recognition.frames().size(), 0);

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
    QTRY_VERIFY_WITH_TIMEOUT(rig.recognition.audio().contains(clip.right(64)), 20000);
    QVERIFY(checkConnectionAudio(rig.recognition, 0, writtenStream(microphone, {{id, clip}})) >= 0);
    QCOMPARE(rig.recognition.connections().size(), 1);
}

TALVIK_TEST_MAIN(TestAudioCapture)
#include "TestAudioCapture.moc"
