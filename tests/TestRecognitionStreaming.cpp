#include "CaptureFixture.h"
#include "PulseAudioServer.h"
#include "RecognitionRig.h"
#include "TestMain.h"
#include "VirtualMicrophone.h"

namespace {

const QString kMicA = QStringLiteral("mic_a");
constexpr qint64 kMs = 1000000; // nanoseconds
// A frame may reach the stand-in a little sooner after the START frame than the client's gate
// delay, by the difference of the two frames' trips through the loopback.
constexpr qint64 kGateSlackNs = 20 * kMs;

QString describe(const RecognitionStandIn &standIn)
{
    QString text;
    for (const RecognitionStandIn::Connection &c : standIn.connections())
        text +=
            QStringLiteral("[start ok %1, before start %2] ").arg(c.startFrameOk).arg(c.framesBeforeStart);
    return text + QStringLiteral("frames %1").arg(standIn.frames().size());
}

} // namespace

// The recognizer streaming a microphone: speech written into a virtual microphone of a private
// PulseAudio daemon travels through the capture thread and the recognition connection to the
// recognition stand-in, across the connection's audio gate and its reconnections.
class TestRecognitionStreaming : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void speechReachesServiceByteForByte();
    void twentyDropsWhileStreaming();

private:
    // Checks the frames of one connection: sizes, timing against its START frame, and that
    // together they are one contiguous piece of `stream`. Returns the piece's offset.
    static qint64 checkConnectionAudio(const RecognitionStandIn &standIn, int connection,
                                       const QByteArray &stream);

    PulseAudioServer m_Server;
};

void TestRecognitionStreaming::initTestCase()
{
    QVERIFY2(TestCertificates::instance().isValid(), qPrintable(TestCertificates::instance().error()));
    QVERIFY2(m_Server.start({kMicA}), qPrintable(m_Server.errorString()));
    QVERIFY2(!markedSpeech(1000, 1).isEmpty(), "espeak-ng and sox are needed to make speech");
}

void TestRecognitionStreaming::init()
{
    if (!m_Server.microphones().contains(kMicA))
        QVERIFY2(m_Server.addMicrophone(kMicA), qPrintable(m_Server.errorString()));
    QTRY_VERIFY_WITH_TIMEOUT(PulseAudioServer::qtInputDevices().contains(kMicA), 20000);
}

qint64 TestRecognitionStreaming::checkConnectionAudio(const RecognitionStandIn &standIn, int connection,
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

void TestRecognitionStreaming::speechReachesServiceByteForByte()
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

void TestRecognitionStreaming::twentyDropsWhileStreaming()
{
    VirtualMicrophone microphone(m_Server.fifoPath(kMicA));
    QVERIFY2(microphone.start(), qPrintable(microphone.errorString()));
    const QMap<int, QByteArray> clips = playMarkedClips(microphone, 9000, 100, 6);
    RecognitionRig rig;
    QVERIFY(rig.listen());
    rig.create({}, {{QStringLiteral("useDevName"), kMicA}});
    // Each connection lives about a second, too short to count as working, so the program would
    // wait longer after each drop; the first wait is kept for all twenty here (the growing waits
    // have tests of their own).
    rig.recognizer->setReconnectDelays(SpeechRecognition::kReconnectDelayMs,
                                       SpeechRecognition::kReconnectDelayMs, 30000, 2000);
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

TALVIK_TEST_MAIN(TestRecognitionStreaming)
#include "TestRecognitionStreaming.moc"
