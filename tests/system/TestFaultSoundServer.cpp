// The real program while the sound server restarts during a lecture: the private PulseAudio daemon
// is stopped (SIGTERM or SIGKILL), stays away 2 s and is started again with the same microphone on
// the same socket and fifo, ten times in a row. Each time the program must take the recording up
// again by itself and stream the microphone's audio to the recognition stand-in within 3 s of the
// server's return, on the recognition connection it had (never closed for this). Then the same
// again with the settings window's microphone test running beside the captions: the test's own
// recording must come back too, within the same limit. At the end the program is closed with its
// close button and must exit with code 0.

#include "ProgramRig.h"
#include "TestMain.h"
#include "VirtualMicrophone.h"

#include <QElapsedTimer>

#include <algorithm>

#include <csignal>
#include <cstdio>
#include <memory>

namespace {

const QString kMic = QStringLiteral("lecture_mic");
constexpr int kRestarts = 10;
constexpr int kAwayMs = 2000;
// The program's rule: audio flows again within this long of the server's return.
constexpr qint64 kResumeLimitMs = 3000;
constexpr int kClipMs = 120000;

void print(const QString &line)
{
    std::fprintf(stdout, "%s\n", line.toLocal8Bit().constData());
    std::fflush(stdout);
}

} // namespace

class TestFaultSoundServer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void restartsDuringLecture_data();
    void restartsDuringLecture();
    void cleanupTestCase();

private:
    // The first time (ms) at or after `sinceMs` that the service received audio of this level.
    qint64 waitHeard(qint16 level, qint64 sinceMs, int timeoutMs);
    // A new microphone writer on the (new) daemon's fifo, playing a constant level.
    bool speak(qint16 level);
    // The first time (ms) at or after `sinceMs` that the program records with `streams` streams.
    qint64 waitStreams(int streams, int timeoutMs);

    ProgramRig m_Rig;
    std::unique_ptr<VirtualMicrophone> m_Mic;
};

bool TestFaultSoundServer::speak(qint16 level)
{
    m_Mic = std::make_unique<VirtualMicrophone>(m_Rig.sound().fifoPath(kMic));
    if (!m_Mic->start())
        return false;
    m_Mic->play(VirtualMicrophone::constant(level, kClipMs));
    return true;
}

qint64 TestFaultSoundServer::waitHeard(qint16 level, qint64 sinceMs, int timeoutMs)
{
    const QByteArray pattern = VirtualMicrophone::constant(level, 2);
    QElapsedTimer waited;
    waited.start();
    int seen = 0;
    while (waited.elapsed() < timeoutMs) {
        const auto &frames = m_Rig.recognition.frames();
        for (; seen < frames.size(); ++seen) {
            const qint64 ms = frames.at(seen).arrivalNs / 1000000;
            if (ms >= sinceMs && frames.at(seen).data.contains(pattern))
                return ms;
        }
        QTest::qWait(10);
    }
    return -1;
}

qint64 TestFaultSoundServer::waitStreams(int streams, int timeoutMs)
{
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < timeoutMs) {
        if (m_Rig.recordingStreams() == streams)
            return ProgramRig::nowMs();
        QTest::qWait(20);
    }
    return -1;
}

void TestFaultSoundServer::initTestCase()
{
    QVERIFY2(m_Rig.startSound({kMic}), qPrintable(m_Rig.error()));
    QVERIFY2(speak(1000), qPrintable(m_Mic->errorString()));
    QVERIFY2(m_Rig.startServices(), qPrintable(m_Rig.error()));
    QVERIFY2(m_Rig.writeConfig(m_Rig.recognition.url(), {{QStringLiteral("useDevName"), kMic}}),
             qPrintable(m_Rig.error()));
    QVERIFY2(m_Rig.startProgram(), qPrintable(m_Rig.error()));
    QVERIFY2(waitHeard(1000, 0, 30000) >= 0, qPrintable(m_Rig.tail()));
}

void TestFaultSoundServer::restartsDuringLecture_data()
{
    QTest::addColumn<bool>("levelTest");
    QTest::newRow("listening") << false;
    // The settings window's microphone test records beside the captions: two streams.
    QTest::newRow("with the microphone test running") << true;
}

void TestFaultSoundServer::restartsDuringLecture()
{
    QFETCH(bool, levelTest);
    const int streams = levelTest ? 2 : 1;
    if (levelTest) {
        QVERIFY2(m_Rig.startMicrophoneTest(), qPrintable(m_Rig.error()));
        QVERIFY2(waitStreams(streams, 10000) >= 0, qPrintable(m_Rig.tail()));
    }
    QVector<qint64> delays;
    QVector<qint64> recordingDelays;
    for (int i = 0; i < kRestarts; ++i) {
        const int signal = i % 2 == 0 ? SIGTERM : SIGKILL;
        const int logFrom = m_Rig.log().size();
        m_Rig.sound().kill(signal);
        m_Mic.reset();
        // The program says so, and stays responsive meanwhile.
        QVERIFY2(
            m_Rig.waitFor(QStringLiteral("the sound server is not running"), QString(), logFrom, 20000) >= 0,
            qPrintable(m_Rig.tail()));
        QTest::qWait(kAwayMs);
        QVERIFY2(m_Rig.sound().restart({kMic}), qPrintable(m_Rig.sound().errorString()));
        const qint64 backMs = ProgramRig::nowMs();
        const qint16 level = qint16(2000 + 100 * i);
        QVERIFY2(speak(level), qPrintable(m_Mic->errorString()));
        // Waited for longer than the rule allows, so that a slow return is measured, not missed.
        const qint64 heardMs = waitHeard(level, backMs, 30000);
        QVERIFY2(heardMs >= 0, qPrintable(m_Rig.tail()));
        delays.append(heardMs - backMs);
        // Every stream the program had is recording again (the microphone test's too).
        const qint64 recordingMs = waitStreams(streams, 30000);
        QVERIFY2(recordingMs >= 0, qPrintable(m_Rig.tail()));
        recordingDelays.append(qMax(recordingMs, heardMs) - backMs);
        print(QStringLiteral("sound server restart %1 (%2, %3): audio reached the service %4 ms after the "
                             "server was back, %5 streams recording after %6 ms")
                  .arg(i + 1)
                  .arg(signal == SIGTERM ? QStringLiteral("SIGTERM") : QStringLiteral("SIGKILL"))
                  .arg(QString::fromLatin1(QTest::currentDataTag()))
                  .arg(heardMs - backMs)
                  .arg(streams)
                  .arg(recordingDelays.last()));
    }
    const qint64 worst = *std::max_element(delays.cbegin(), delays.cend());
    const qint64 worstRecording = *std::max_element(recordingDelays.cbegin(), recordingDelays.cend());
    print(QStringLiteral("sound server restarts (%1): %2, audio back within %3 ms at most, every stream "
                         "recording within %4 ms")
              .arg(QString::fromLatin1(QTest::currentDataTag()))
              .arg(kRestarts)
              .arg(worst)
              .arg(worstRecording));
    for (qint64 delay : qAsConst(delays))
        QVERIFY2(delay <= kResumeLimitMs, qPrintable(QString::number(delay)));
    for (qint64 delay : qAsConst(recordingDelays))
        QVERIFY2(delay <= kResumeLimitMs, qPrintable(QString::number(delay)));
    // The recognition connection was never closed for this.
    QCOMPARE(m_Rig.recognition.connections().size(), 1);
    QCOMPARE(m_Rig.recognition.badConnections(), 0);
}

void TestFaultSoundServer::cleanupTestCase()
{
    QVERIFY2(m_Rig.closeWithButton(), qPrintable(m_Rig.error()));
}

TALVIK_TEST_MAIN(TestFaultSoundServer)
#include "TestFaultSoundServer.moc"
