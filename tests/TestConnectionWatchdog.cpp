#include "CaptureFixture.h"
#include "FaultProxy.h"
#include "PulseAudioServer.h"
#include "RecognitionRig.h"
#include "TestMain.h"
#include "VirtualMicrophone.h"

#include <algorithm>

namespace {

const QString kMic = QStringLiteral("watch_mic");
constexpr qint64 kMs = 1000000; // nanoseconds

// Shorter limits than the program's 10 s, so that a test sees several rounds.
constexpr int kHandshakeTimeoutMs = 1500;
constexpr int kSilenceTimeoutMs = 2000;
constexpr int kPingIntervalMs = kSilenceTimeoutMs / SpeechRecognition::kPingsPerSilenceTimeout;

// The time (RecognitionStandIn::nowNs()) of each log line with a given label, taken when the
// line is written: on the client's side of every event, unlike what the relay and the stand-in
// see a moment later. Create before any LogRecorder, which passes the lines on to it.
class StampedLog
{
public:
    StampedLog()
    {
        s_Current = this;
        m_Previous = qInstallMessageHandler(&StampedLog::handle);
    }
    ~StampedLog()
    {
        qInstallMessageHandler(m_Previous);
        s_Current = nullptr;
    }
    StampedLog(const StampedLog &) = delete;
    StampedLog &operator=(const StampedLog &) = delete;

    QVector<qint64> times(const QString &label) const
    {
        QMutexLocker lock(&m_Mutex);
        QVector<qint64> found;
        for (const auto &line : m_Lines) {
            if (line.second.startsWith(label))
                found.append(line.first);
        }
        return found;
    }

private:
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        const qint64 now = RecognitionStandIn::nowNs();
        if (StampedLog *log = s_Current) {
            {
                QMutexLocker lock(&log->m_Mutex);
                log->m_Lines.append({now, message});
            }
            if (log->m_Previous)
                log->m_Previous(type, context, message);
        }
    }

    static inline StampedLog *s_Current = nullptr;
    QtMessageHandler m_Previous = nullptr;
    mutable QMutex m_Mutex;
    QVector<QPair<qint64, QString>> m_Lines;
};

QString ms(qint64 ns)
{
    return QString::number(double(ns) / kMs, 'f', 1) + QStringLiteral(" ms");
}

} // namespace

// The recognition client's connection watchdog, with a speaking virtual microphone, against the
// recognition stand-in behind a relay whose path can go dead (FaultProxy): a handshake that never
// ends and an open connection that goes silent are both given up and replaced by a new
// connection after the usual delay, which starts its own stream: START frame first, audio only
// after the gate delay.
class TestConnectionWatchdog : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void hungHandshakeIsGivenUp();
    void quietConnectionIsKeptByPongs();
    void silentConnectionIsReplaced();

private:
    // A recognizer on the microphone, connecting through `proxy` to the rig's stand-in.
    void createThroughProxy(RecognitionRig &rig, FaultProxy &proxy);
    // Checks the frames that one connection of the stand-in received: none before the gate
    // delay after the client sent its START frame (at startSentNs), and together one contiguous
    // piece of `stream`.
    static bool checkConnectionAudio(const RecognitionStandIn &standIn, int connection, qint64 startSentNs,
                                     const QByteArray &stream, QString *why);
    static int framesOf(const RecognitionStandIn &standIn, int connection);

    PulseAudioServer m_Server;
};

void TestConnectionWatchdog::initTestCase()
{
    QVERIFY2(TestCertificates::instance().isValid(), qPrintable(TestCertificates::instance().error()));
    QVERIFY2(m_Server.start({kMic}), qPrintable(m_Server.errorString()));
    QTRY_VERIFY_WITH_TIMEOUT(PulseAudioServer::qtInputDevices().contains(kMic), 20000);
    QVERIFY2(!markedSpeech(1000, 1).isEmpty(), "espeak-ng and sox are needed to make speech");
}

void TestConnectionWatchdog::createThroughProxy(RecognitionRig &rig, FaultProxy &proxy)
{
    QVERIFY(rig.listen());
    QVERIFY(proxy.listen(rig.recognition.url().port()));
    QUrl url = rig.recognition.url();
    url.setPort(proxy.port());
    rig.create({{QStringLiteral("recognitionUrl"), url.toString()}}, {{QStringLiteral("useDevName"), kMic}});
    rig.recognizer->setConnectionTimeouts(kHandshakeTimeoutMs, kSilenceTimeoutMs);
}

bool TestConnectionWatchdog::checkConnectionAudio(const RecognitionStandIn &standIn, int connection,
                                                  qint64 startSentNs, const QByteArray &stream, QString *why)
{
    const RecognitionStandIn::Connection &c = standIn.connections().at(connection);
    if (!c.startFrameOk || c.framesBeforeStart > 0 || !c.laterTexts.isEmpty()) {
        *why = QStringLiteral("connection %1: START ok %2, frames before it %3, other texts %4")
                   .arg(connection)
                   .arg(c.startFrameOk)
                   .arg(c.framesBeforeStart)
                   .arg(c.laterTexts.size());
        return false;
    }
    QByteArray audio;
    for (const RecognitionStandIn::Frame &frame : standIn.frames()) {
        if (frame.connection != connection)
            continue;
        if (frame.arrivalNs < startSentNs + SpeechRecognition::kAudioGateDelayMs * kMs) {
            *why = QStringLiteral("connection %1: audio %2 after its START frame was sent")
                       .arg(connection)
                       .arg(ms(frame.arrivalNs - startSentNs));
            return false;
        }
        audio += frame.data;
    }
    if (contiguousOffset(stream, audio) < 0) {
        *why = QStringLiteral("connection %1: %2 bytes that are not one piece of the microphone's stream")
                   .arg(connection)
                   .arg(audio.size());
        return false;
    }
    return true;
}

int TestConnectionWatchdog::framesOf(const RecognitionStandIn &standIn, int connection)
{
    int n = 0;
    for (const RecognitionStandIn::Frame &frame : standIn.frames())
        n += frame.connection == connection;
    return n;
}

void TestConnectionWatchdog::hungHandshakeIsGivenUp()
{
    VirtualMicrophone microphone(m_Server.fifoPath(kMic));
    QVERIFY2(microphone.start(), qPrintable(microphone.errorString()));
    const QMap<int, QByteArray> clips = playMarkedClips(microphone, 8000, 10, 3);
    StampedLog stamps;
    LogRecorder log;
    RecognitionRig rig;
    FaultProxy proxy;
    createThroughProxy(rig, proxy);
    if (QTest::currentTestFailed())
        return;
    // The service's address takes TCP connections and then never says a word.
    proxy.setFrozen(true);
    rig.recognizer->startRecognition();

    constexpr int kHung = 3;
    const auto closedByClient = [&proxy] {
        int n = 0;
        for (const FaultProxy::Link &link : proxy.links())
            n += link.clientClosedNs >= 0;
        return n;
    };
    QTRY_VERIFY_WITH_TIMEOUT(closedByClient() >= kHung, 30000);
    proxy.setFrozen(false);
    // The next attempt gets through, starts a stream, and audio follows.
    QTRY_VERIFY_WITH_TIMEOUT(rig.hasStart(0) && framesOf(rig.recognition, 0) >= 5, 30000);

    const QVector<FaultProxy::Link> links = proxy.links();
    const int hung = links.size() - 1;
    QVERIFY(hung >= kHung);
    const QVector<qint64> givenUp = stamps.times(QStringLiteral("QWebSocket::handshakeTimeout:"));
    QCOMPARE(givenUp.size(), hung);
    for (int i = 0; i < links.size(); ++i) {
        const FaultProxy::Link &link = links.at(i);
        if (i < hung) {
            // The client spoke (its TLS hello), heard nothing, and gave up after the limit; the
            // limit runs from open(), a little before the relay accepted the connection.
            QVERIFY(link.frozenNs >= 0);
            QVERIFY(link.bytesSwallowed > 0);
            QVERIFY2(link.clientClosedNs >= givenUp.at(i),
                     qPrintable(QStringLiteral("link %1 not closed by the client").arg(i)));
            const qint64 waited = givenUp.at(i) - link.acceptedNs;
            qInfo("attempt %d: given up %s after it was accepted", i, qPrintable(ms(waited)));
            QVERIFY2(waited >= (kHandshakeTimeoutMs - 300) * kMs &&
                         waited < (kHandshakeTimeoutMs + 1500) * kMs,
                     qPrintable(ms(waited)));
        } else {
            QCOMPARE(link.frozenNs, qint64(-1));
            QCOMPARE(link.closedNs, qint64(-1));
        }
        if (i > 0) {
            const qint64 delay = link.acceptedNs - givenUp.at(i - 1);
            qInfo("attempt %d: %s after the previous one was given up", i, qPrintable(ms(delay)));
            QVERIFY2(delay >= (SpeechRecognition::kReconnectDelayMs - 5) * kMs && delay < 3000 * kMs,
                     qPrintable(ms(delay)));
        }
    }
    QCOMPARE(log.count(QStringLiteral("QWebSocket::handshakeTimeout:")), hung);
    QCOMPARE(log.count(QStringLiteral("QWebSocket::pingTimeout:")), 0);
    QCOMPARE(log.count(QStringLiteral("QWebSocket::connected")), 1);
    QCOMPARE(log.count(QStringLiteral("sendText:")), 1);

    // Only the attempt that got through reached the service: one stream, audio after its START.
    QCOMPARE(rig.recognition.connections().size(), 1);
    QString why;
    const QVector<qint64> startSent = stamps.times(QStringLiteral("sendText:"));
    QCOMPARE(startSent.size(), 1);
    QVERIFY2(
        checkConnectionAudio(rig.recognition, 0, startSent.at(0), writtenStream(microphone, clips), &why),
        qPrintable(why));
    QVERIFY(rig.recognition.sendResult(QStringLiteral("MID_TEXT"), QStringLiteral("back again")));
    QTRY_COMPARE_WITH_TIMEOUT(rig.changes.size(), 1, 20000);
    QCOMPARE(rig.changes.first().srcText, QStringLiteral("back again"));
}

void TestConnectionWatchdog::quietConnectionIsKeptByPongs()
{
    // No results: the service sends nothing at all for several silence limits, but answers the
    // pings. The connection stays, and no text frame of the client's own went out.
    LogRecorder log;
    RecognitionRig rig;
    FaultProxy proxy;
    createThroughProxy(rig, proxy);
    if (QTest::currentTestFailed())
        return;
    rig.recognizer->startRecognition();
    QTRY_VERIFY_WITH_TIMEOUT(rig.hasStart(0), 20000);
    const qint64 toClientAtStart = proxy.links().first().bytesToClient;
    QTest::qWait(3 * kSilenceTimeoutMs);

    QCOMPARE(proxy.links().size(), 1);
    QVERIFY(rig.recognition.isClientConnected());
    QCOMPARE(log.count(QStringLiteral("QWebSocket::pingTimeout:")), 0);
    // The pongs came back through the relay: a few bytes each, about one per ping interval.
    const qint64 pongBytes = proxy.links().first().bytesToClient - toClientAtStart;
    QVERIFY2(pongBytes >= 2 * (3 * kSilenceTimeoutMs / kPingIntervalMs - 2),
             qPrintable(QString::number(pongBytes)));
    QCOMPARE(rig.recognition.connections().size(), 1);
    QVERIFY(rig.recognition.connections().first().laterTexts.isEmpty());
    QVERIFY(rig.changes.isEmpty());
}

void TestConnectionWatchdog::silentConnectionIsReplaced()
{
    VirtualMicrophone microphone(m_Server.fifoPath(kMic));
    QVERIFY2(microphone.start(), qPrintable(microphone.errorString()));
    const QMap<int, QByteArray> clips = playMarkedClips(microphone, 8000, 20, 3);
    StampedLog stamps;
    LogRecorder log;
    RecognitionRig rig;
    FaultProxy proxy;
    createThroughProxy(rig, proxy);
    if (QTest::currentTestFailed())
        return;
    rig.recognizer->startRecognition();
    QTRY_VERIFY_WITH_TIMEOUT(rig.hasStart(0) && framesOf(rig.recognition, 0) >= 5, 20000);
    QVERIFY(rig.recognition.sendResult(QStringLiteral("MID_TEXT"), QStringLiteral("before")));
    QTRY_COMPARE_WITH_TIMEOUT(rig.changes.size(), 1, 20000);

    // The path goes dead while audio streams: no pong, no result, and no word of it to anyone.
    proxy.setFrozen(true);
    const qint64 frozenNs = RecognitionStandIn::nowNs();
    QVERIFY(rig.recognition.sendResult(QStringLiteral("MID_TEXT"), QStringLiteral("lost on the way")));
    QTRY_VERIFY_WITH_TIMEOUT(proxy.links().first().clientClosedNs >= 0, 20000);
    proxy.setFrozen(false);
    QTRY_VERIFY_WITH_TIMEOUT(rig.hasStart(1) && framesOf(rig.recognition, 1) >= 5, 30000);

    // Given up one silence limit after the service was last heard, which was at most a ping
    // interval before the path died.
    const QVector<qint64> silenceGivenUp = stamps.times(QStringLiteral("QWebSocket::pingTimeout:"));
    QCOMPARE(silenceGivenUp.size(), 1);
    const qint64 silent = silenceGivenUp.first() - frozenNs;
    qInfo("silent connection given up %s after the path died", qPrintable(ms(silent)));
    QVERIFY2(silent >= (kSilenceTimeoutMs - kPingIntervalMs - 100) * kMs &&
                 silent < (kSilenceTimeoutMs + 1500) * kMs,
             qPrintable(ms(silent)));
    // The next attempt came after the usual delay (an attempt that hit the dead path before it
    // came back was given up as a hung handshake).
    QVector<qint64> givenUp = silenceGivenUp + stamps.times(QStringLiteral("QWebSocket::handshakeTimeout:"));
    std::sort(givenUp.begin(), givenUp.end());
    const QVector<FaultProxy::Link> links = proxy.links();
    QCOMPARE(givenUp.size(), links.size() - 1);
    for (int i = 1; i < links.size(); ++i) {
        const qint64 delay = links.at(i).acceptedNs - givenUp.at(i - 1);
        qInfo("attempt %d: %s after the previous one was given up", i, qPrintable(ms(delay)));
        QVERIFY2(delay >= (SpeechRecognition::kReconnectDelayMs - 5) * kMs && delay < 3000 * kMs,
                 qPrintable(ms(delay)));
    }

    // The stand-in lost its client when the relay did; the new stream starts afresh, and the
    // result that was lost never showed. The sentence that was being recognised when the
    // connection was given up is kept as it stood: final, and translated.
    QCOMPARE(rig.recognition.connections().size(), 2);
    QVERIFY(rig.recognition.connections().first().closedNs >= 0);
    const QByteArray stream = writtenStream(microphone, clips);
    QString why;
    const QVector<qint64> startSent = stamps.times(QStringLiteral("sendText:"));
    QCOMPARE(startSent.size(), 2);
    QVERIFY2(checkConnectionAudio(rig.recognition, 0, startSent.at(0), stream, &why), qPrintable(why));
    QVERIFY2(checkConnectionAudio(rig.recognition, 1, startSent.at(1), stream, &why), qPrintable(why));
    QTRY_VERIFY_WITH_TIMEOUT(rig.model.count() == 1 && rig.model.at(0).status == Translated, 20000);
    QCOMPARE(rig.model.at(0).srcText, QStringLiteral("before"));
    QVERIFY(rig.recognition.sendResult(QStringLiteral("MID_TEXT"), QStringLiteral("after")));
    QTRY_COMPARE_WITH_TIMEOUT(rig.model.count(), 2, 20000);
    QCOMPARE(rig.changes.last().srcText, QStringLiteral("after"));
    for (const TranslationData &change : qAsConst(rig.changes))
        QVERIFY(!change.srcText.contains(QStringLiteral("lost on the way")));
    QCOMPARE(log.count(QStringLiteral("sendText:")), 2);
}

TALVIK_TEST_MAIN(TestConnectionWatchdog)
#include "TestConnectionWatchdog.moc"
