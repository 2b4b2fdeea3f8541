// The real program while its recognition service dies and comes back 100 times, each time while
// audio streams: killed as a server process is (it stops listening, its connection ends without
// a closing handshake), and restarted on the same port after a pause of 0 to 3000 ms. After each
// restart the program must reconnect after its 500 ms delay (or at its first attempt after the
// service is back), start a new stream with its START frame, send audio only after the gate
// delay, and show captions again. At the end it is closed with its close button and must exit
// with code 0. The reconnections and their delays are printed.
#include "ProgramRig.h"
#include "SpeechRecognition.h"
#include "TestMain.h"
#include "VirtualMicrophone.h"

#include <algorithm>
#include <cstdio>

namespace {

const QString kMic = QStringLiteral("restart_mic");
constexpr int kRestarts = 100;
constexpr qint64 kNsPerMs = 1000000;
// The program's log and the stand-in's records are both cut to whole milliseconds.
constexpr qint64 kClockSlackMs = 2;

void print(const QString &line)
{
    std::fprintf(stdout, "%s\n", line.toLocal8Bit().constData());
    std::fflush(stdout);
}

// The pause before the service is back: mostly shorter than the program's reconnection delay,
// sometimes longer (attempts are refused in between), now and then a long outage.
int downtimeMs(int restart)
{
    if (restart % 25 == 24)
        return 3000;
    static const int kPauses[] = {0, 250, 800};
    return kPauses[restart % 3];
}

struct Restart
{
    int downMs = 0;
    qint64 killMs = 0;    // the service went away
    qint64 backMs = 0;    // it listens again
    qint64 openedMs = 0;  // the program's next connection was accepted
    qint64 startMs = 0;   // its START frame arrived
    qint64 audioMs = 0;   // its first audio frame arrived
    qint64 captionMs = 0; // the program logged the result sent on it
};

QString stats(QVector<qint64> values)
{
    if (values.isEmpty())
        return QStringLiteral("-");
    std::sort(values.begin(), values.end());
    return QStringLiteral("min %1 / median %2 / max %3 ms")
        .arg(values.first())
        .arg(values.at(values.size() / 2))
        .arg(values.last());
}

} // namespace

class TestFaultRecognitionRestarts : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void hundredRestartsWhileStreaming();
    void cleanupTestCase();

private:
    // The newest connection of the stand-in, once its START frame and first audio frame came.
    int newestConnection() const { return m_Rig.recognition.connections().size() - 1; }
    qint64 firstAudioMs(int connection) const;

    ProgramRig m_Rig;
    std::unique_ptr<VirtualMicrophone> m_Microphone;
};

void TestFaultRecognitionRestarts::initTestCase()
{
    QVERIFY2(m_Rig.startSound({kMic}), qPrintable(m_Rig.error()));
    m_Microphone = std::make_unique<VirtualMicrophone>(m_Rig.sound().fifoPath(kMic));
    QVERIFY2(m_Microphone->start(), qPrintable(m_Microphone->errorString()));
    m_Microphone->play(VirtualMicrophone::tone(440, 600000));
    QVERIFY2(m_Rig.startServices(), qPrintable(m_Rig.error()));
    QVERIFY2(m_Rig.writeConfig(m_Rig.recognition.url(), {{QStringLiteral("useDevName"), kMic}}),
             qPrintable(m_Rig.error()));
    QVERIFY2(m_Rig.startProgram(), qPrintable(m_Rig.error()));
}

qint64 TestFaultRecognitionRestarts::firstAudioMs(int connection) const
{
    const QVector<RecognitionStandIn::Frame> &frames = m_Rig.recognition.frames();
    // Frames come in connection order: look from the end.
    for (int i = frames.size() - 1; i >= 0 && frames.at(i).connection >= connection; --i) {
        if (frames.at(i).connection == connection && (i == 0 || frames.at(i - 1).connection != connection))
            return frames.at(i).arrivalNs / kNsPerMs;
    }
    return -1;
}

void TestFaultRecognitionRestarts::hundredRestartsWhileStreaming()
{
    RecognitionStandIn &service = m_Rig.recognition;
    const quint16 port = quint16(service.url().port());
    QVector<Restart> restarts;
    int logFrom = 0;
    for (int i = 0; i <= kRestarts; ++i) {
        // A stream is running: START frame, a caption, then audio after the gate delay.
        QTRY_VERIFY2_WITH_TIMEOUT(
            newestConnection() >= i && service.connections().at(i).startNs >= 0,
            qPrintable(QStringLiteral("no stream after restart %1\n").arg(i) + m_Rig.tail()), 30000);
        QCOMPARE(newestConnection(), i);
        const QString caption = QStringLiteral("restart %1").arg(i);
        QVERIFY(service.sendResult(QStringLiteral("MID_TEXT"), caption));
        const int shown = m_Rig.waitFor(QStringLiteral("parseResult:"), caption, logFrom, 30000);
        QVERIFY2(shown >= 0, qPrintable(QStringLiteral("%1 never shown\n").arg(caption) + m_Rig.tail()));
        logFrom = shown;
        QTRY_VERIFY2_WITH_TIMEOUT(firstAudioMs(i) >= 0,
                                  qPrintable(QStringLiteral("no audio after restart %1").arg(i)), 30000);
        if (i > 0) {
            Restart &r = restarts.last();
            const RecognitionStandIn::Connection &c = service.connections().at(i);
            r.openedMs = c.openedNs / kNsPerMs;
            r.startMs = c.startNs / kNsPerMs;
            r.audioMs = firstAudioMs(i);
            r.captionMs = m_Rig.log().at(shown).ms;
        }
        if (i == kRestarts)
            break;

        // Killed while audio streams, back after a pause, on the same port.
        Restart r;
        r.downMs = downtimeMs(i);
        r.killMs = ProgramRig::nowMs();
        service.stop();
        if (r.downMs > 0)
            QTest::qWait(r.downMs);
        QVERIFY2(service.listen(TestCertificates::Server::Trusted, port),
                 qPrintable(QStringLiteral("port %1 cannot be listened on again").arg(port)));
        r.backMs = ProgramRig::nowMs();
        restarts.append(r);
    }

    // What was observed, in full.
    print(QStringLiteral(
        "restart  down  reconnected  after-back  START  audio  caption   (ms after the kill)"));
    QVector<qint64> reconnect, afterBack, audio, caption;
    for (int i = 0; i < restarts.size(); ++i) {
        const Restart &r = restarts.at(i);
        print(QStringLiteral("%1 %2 %3 %4 %5 %6 %7")
                  .arg(i + 1, 7)
                  .arg(r.downMs, 5)
                  .arg(r.openedMs - r.killMs, 12)
                  .arg(r.openedMs - r.backMs, 11)
                  .arg(r.startMs - r.killMs, 6)
                  .arg(r.audioMs - r.killMs, 6)
                  .arg(r.captionMs - r.killMs, 8));
        reconnect.append(r.openedMs - r.killMs);
        afterBack.append(r.openedMs - qMax(r.backMs, r.killMs + SpeechRecognition::kReconnectDelayMs));
        audio.append(r.audioMs - r.killMs);
        caption.append(r.captionMs - r.killMs);
    }
    print(QStringLiteral("%1 restarts; reconnected after the kill: %2")
              .arg(restarts.size())
              .arg(stats(reconnect)));
    print(QStringLiteral("reconnected after the later of (kill + 500 ms, service back): %1")
              .arg(stats(afterBack)));
    print(QStringLiteral("audio again after the kill: %1").arg(stats(audio)));
    print(QStringLiteral("captions again after the kill: %1").arg(stats(caption)));

    for (int i = 0; i < restarts.size(); ++i) {
        const Restart &r = restarts.at(i);
        const QString what = QStringLiteral("restart %1 (down %2 ms)").arg(i + 1).arg(r.downMs);
        // Never before the reconnection delay; at the first attempt once the service is back
        // (attempts 0.5, 1 and 2 s apart while it is away, each refused at once).
        QVERIFY2(r.openedMs - r.killMs >= SpeechRecognition::kReconnectDelayMs - 5, qPrintable(what));
        QVERIFY2(afterBack.at(i) < SpeechRecognition::kReconnectDelayMs + 1500, qPrintable(what));
    }
    // One START frame per connection, before any audio, and no watchdog event: every drop was
    // seen as one.
    QCOMPARE(service.badConnections(), 0);
    const QVector<qint64> startSent = m_Rig.times(QStringLiteral("sendText:"));
    QCOMPARE(startSent.size(), kRestarts + 1);
    // Audio only the gate delay after the program sent the connection's START frame (by its
    // own log: when the stand-in read the frame depends on how busy the test was).
    for (const RecognitionStandIn::Frame &frame : service.frames()) {
        const qint64 afterStart = frame.arrivalNs / kNsPerMs - startSent.at(frame.connection);
        QVERIFY2(afterStart >= SpeechRecognition::kAudioGateDelayMs - kClockSlackMs,
                 qPrintable(QStringLiteral("connection %1: audio %2 ms after its START frame was sent")
                                .arg(frame.connection)
                                .arg(afterStart)));
    }
    QCOMPARE(m_Rig.count(QStringLiteral("QWebSocket::handshakeTimeout")), 0);
    QCOMPARE(m_Rig.count(QStringLiteral("QWebSocket::pingTimeout")), 0);
}

void TestFaultRecognitionRestarts::cleanupTestCase()
{
    QVERIFY2(m_Rig.closeWithButton(), qPrintable(m_Rig.error()));
}

TALVIK_TEST_MAIN(TestFaultRecognitionRestarts)
#include "TestFaultRecognitionRestarts.moc"
