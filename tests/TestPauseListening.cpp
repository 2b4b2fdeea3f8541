#include "PulseAudioServer.h"
#include "RecognitionRig.h"
#include "ServiceStatus.h"
#include "TestMain.h"
#include "VirtualMicrophone.h"

#include <QSignalSpy>

namespace {

const QString kMic = QStringLiteral("mic_p");

// Any new connection attempt would come this soon after a drop.
constexpr int kQuickReconnectMs = 50;
// Long enough for many reconnect delays and capture reopenings to have passed.
constexpr int kQuietWaitMs = 1500;

// Frames that arrived on one connection.
int framesOn(const RecognitionStandIn &standIn, int connection)
{
    int count = 0;
    for (const RecognitionStandIn::Frame &frame : standIn.frames())
        count += frame.connection == connection ? 1 : 0;
    return count;
}

ServiceStatus::Kind kindOf(const SpeechRecognition &recognizer)
{
    return recognizer.status()->report().kind;
}

} // namespace

// Pausing listening: the recognizer closes the microphone (the sound server's recording stream
// goes away) and the connection (the stand-in sees it close; none follows), the status says so;
// resuming opens both again. Against a private PulseAudio daemon with a virtual microphone and
// the recognition stand-in.
class TestPauseListening : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void pauseClosesBothAndResumeReopensThem();
    void pausedBeforeTheStartOpensNothing();
    void pausedWinsOverEveryProblem_data();
    void pausedWinsOverEveryProblem();

private:
    // The recording streams on the test's sound server; -1 when pactl fails.
    int recordingStreams();

    PulseAudioServer m_Server;
};

void TestPauseListening::initTestCase()
{
    QVERIFY2(TestCertificates::instance().isValid(), qPrintable(TestCertificates::instance().error()));
    QVERIFY2(m_Server.start({kMic}), qPrintable(m_Server.errorString()));
    QTRY_VERIFY_WITH_TIMEOUT(PulseAudioServer::qtInputDevices().contains(kMic), 20000);
}

int TestPauseListening::recordingStreams()
{
    QByteArray output;
    if (!m_Server.pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("source-outputs")},
                        &output))
        return -1;
    int count = 0;
    for (const QByteArray &line : output.split('\n'))
        count += line.trimmed().isEmpty() ? 0 : 1;
    return count;
}

void TestPauseListening::pauseClosesBothAndResumeReopensThem()
{
    VirtualMicrophone microphone(m_Server.fifoPath(kMic));
    QVERIFY2(microphone.start(), qPrintable(microphone.errorString()));
    RecognitionRig rig;
    QVERIFY(rig.listen());
    rig.create({}, {{QStringLiteral("useDevName"), kMic}});
    rig.recognizer->setReconnectDelays(kQuickReconnectMs, 4 * kQuickReconnectMs, 4 * kQuickReconnectMs, 300);
    LogRecorder log;
    rig.recognizer->startRecognition();
    QTRY_VERIFY_WITH_TIMEOUT(framesOn(rig.recognition, 0) > 0, 20000);
    QCOMPARE(recordingStreams(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(kindOf(*rig.recognizer), ServiceStatus::Kind::Listening, 10000);

    // A sentence half recognised when listening pauses.
    QVERIFY(rig.recognition.sendResult(QStringLiteral("MID_TEXT"), QStringLiteral("half a sentence")));
    QTRY_VERIFY_WITH_TIMEOUT(rig.model.count() == 1 && rig.model.at(0).status == Recognizing, 10000);

    QSignalSpy pausedChanged(rig.recognizer.data(), &SpeechRecognition::sig_PausedChanged);
    log.clear();
    rig.recognizer->setPaused(true);
    QCOMPARE(pausedChanged.size(), 1);
    QCOMPARE(pausedChanged.at(0).at(0).toBool(), true);
    QVERIFY(rig.recognizer->isPaused());
    QCOMPARE(kindOf(*rig.recognizer), ServiceStatus::Kind::Paused);
    QTRY_VERIFY_WITH_TIMEOUT(rig.recognition.connections().at(0).closedNs >= 0, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(recordingStreams(), 0, 10000);
    // Closed as a client that is done closes: with a closing handshake, not dropped.
    QVERIFY2(
        !log.withLabel(QStringLiteral("QWebSocket::stateChanged: QAbstractSocket::ClosingState")).isEmpty(),
        qPrintable(log.lines().join(QLatin1Char('\n'))));
    // The half sentence is kept: final, and translated.
    QTRY_COMPARE_WITH_TIMEOUT(rig.model.at(0).status, Translated, 10000);
    QCOMPARE(rig.model.at(0).srcText, QStringLiteral("half a sentence"));

    // Nothing reopens while paused.
    const int frames = rig.recognition.frames().size();
    QTest::qWait(kQuietWaitMs);
    QCOMPARE(rig.recognition.connections().size(), 1);
    QCOMPARE(rig.recognition.frames().size(), frames);
    QCOMPARE(recordingStreams(), 0);
    QCOMPARE(kindOf(*rig.recognizer), ServiceStatus::Kind::Paused);

    rig.recognizer->setPaused(false);
    QCOMPARE(pausedChanged.size(), 2);
    QCOMPARE(pausedChanged.at(1).at(0).toBool(), false);
    QVERIFY(kindOf(*rig.recognizer) != ServiceStatus::Kind::Paused);
    QTRY_VERIFY_WITH_TIMEOUT(rig.hasStart(1), 10000);
    QVERIFY(rig.recognition.connections().at(1).startFrameOk);
    QTRY_VERIFY_WITH_TIMEOUT(framesOn(rig.recognition, 1) > 0, 20000);
    QCOMPARE(recordingStreams(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(kindOf(*rig.recognizer), ServiceStatus::Kind::Listening, 10000);
    QCOMPARE(rig.recognition.connections().size(), 2);
    QCOMPARE(rig.recognition.badConnections(), 0);
}

void TestPauseListening::pausedBeforeTheStartOpensNothing()
{
    VirtualMicrophone microphone(m_Server.fifoPath(kMic));
    QVERIFY2(microphone.start(), qPrintable(microphone.errorString()));
    RecognitionRig rig;
    QVERIFY(rig.listen());
    rig.create({}, {{QStringLiteral("useDevName"), kMic}});
    rig.recognizer->setPaused(true);
    rig.recognizer->startRecognition();
    QTest::qWait(kQuietWaitMs);
    QVERIFY(rig.recognition.connections().isEmpty());
    QCOMPARE(recordingStreams(), 0);
    QCOMPARE(kindOf(*rig.recognizer), ServiceStatus::Kind::Paused);

    rig.recognizer->setPaused(false);
    QTRY_VERIFY_WITH_TIMEOUT(rig.hasStart(0), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(framesOn(rig.recognition, 0) > 0, 20000);
    QCOMPARE(recordingStreams(), 1);
}

void TestPauseListening::pausedWinsOverEveryProblem_data()
{
    QTest::addColumn<int>("problem");
    QTest::newRow("reconnecting") << 0;
    QTest::newRow("account refused") << 1;
    QTest::newRow("no microphone") << 2;
    QTest::newRow("microphone missing") << 3;
    QTest::newRow("microphone silent") << 4;
    QTest::newRow("translation failing") << 5;
}

void TestPauseListening::pausedWinsOverEveryProblem()
{
    QFETCH(int, problem);
    ServiceStatus status;
    status.setListening();
    switch (problem) {
    case 0:
        status.setReconnecting(ServiceStatus::DropReason::HostNotFound, 60000);
        break;
    case 1:
        status.setRecognitionAccountRefused(-3004, QStringLiteral("invalid app key"), 60000);
        break;
    case 2:
        status.setNoMicrophone();
        break;
    case 3:
        status.setMicrophoneMissing(QStringLiteral("USB Headset"), QString());
        break;
    case 4:
        status.setMicrophoneSilent(true);
        break;
    case 5:
        status.setTranslationFailing(QStringLiteral("timed out"));
        break;
    }
    const ServiceStatus::Report before = status.report();
    QVERIFY(before.kind != ServiceStatus::Kind::Paused);

    QSignalSpy changed(&status, &ServiceStatus::sig_Changed);
    status.setPaused(true);
    QCOMPARE(changed.size(), 1);
    const ServiceStatus::Report paused = status.report();
    QCOMPARE(paused.kind, ServiceStatus::Kind::Paused);
    QCOMPARE(paused.severity, ServiceStatus::Severity::Info);
    QCOMPARE(paused.text, QStringLiteral("已暂停"));
    QVERIFY(!paused.detail.isEmpty());

    // Resumed, the connection and the microphone start over; what they reported before the
    // pause is gone (capture and the connection report afresh). The translation service's state
    // is the service's, and stays.
    status.setPaused(false);
    const ServiceStatus::Report resumed = status.report();
    if (problem == 5)
        QCOMPARE(resumed.kind, ServiceStatus::Kind::TranslationFailing);
    else
        QCOMPARE(resumed.kind, ServiceStatus::Kind::Connecting);
}

TALVIK_TEST_MAIN(TestPauseListening)
#include "TestPauseListening.moc"
