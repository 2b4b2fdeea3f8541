// The real program while the path to its recognition service goes dead without closing (a relay
// in between, FaultProxy, stops passing bytes and tells nobody): first while a stream is open (no
// more pongs, no results), then while a new connection is being opened (the TCP connection is
// accepted, and the TLS handshake never gets an answer). With the program's own limits of 10 s,
// each must be given up and logged ("QWebSocket::pingTimeout:", "QWebSocket::handshakeTimeout:"),
// the next attempt must come after the 500 ms reconnection delay, start a new stream with its
// START frame, send audio only after the gate delay, and show captions again. At the end the
// program is closed with its close button and must exit with code 0.
#include "FaultProxy.h"
#include "ProgramRig.h"
#include "SpeechRecognition.h"
#include "TestMain.h"
#include "VirtualMicrophone.h"

#include <cstdio>

namespace {

const QString kMic = QStringLiteral("stall_mic");
constexpr qint64 kNsPerMs = 1000000;
// The program's log and the stand-in's records are both cut to whole milliseconds.
constexpr qint64 kClockSlackMs = 2;

void print(const QString &line)
{
    std::fprintf(stdout, "%s\n", line.toLocal8Bit().constData());
    std::fflush(stdout);
}

} // namespace

class TestFaultRecognitionStalls : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void silentStreamIsReplaced();
    void hungHandshakeIsGivenUp();
    void cleanupTestCase();

private:
    // Waits for a stream on stand-in connection `connection`: START frame, a caption shown, audio
    // after the gate delay. Returns the time the caption showed (ms), or -1 (and fails).
    qint64 waitForStream(int connection, const QString &caption);
    qint64 firstAudioMs(int connection) const;

    ProgramRig m_Rig;
    FaultProxy m_Proxy;
    std::unique_ptr<VirtualMicrophone> m_Microphone;
};

void TestFaultRecognitionStalls::initTestCase()
{
    QVERIFY2(m_Rig.startSound({kMic}), qPrintable(m_Rig.error()));
    m_Microphone = std::make_unique<VirtualMicrophone>(m_Rig.sound().fifoPath(kMic));
    QVERIFY2(m_Microphone->start(), qPrintable(m_Microphone->errorString()));
    m_Microphone->play(VirtualMicrophone::tone(440, 300000));
    QVERIFY2(m_Rig.startServices(), qPrintable(m_Rig.error()));
    QVERIFY(m_Proxy.listen(quint16(m_Rig.recognition.url().port())));
    QUrl url = m_Rig.recognition.url();
    url.setPort(m_Proxy.port());
    QVERIFY2(m_Rig.writeConfig(url, {{QStringLiteral("useDevName"), kMic}}), qPrintable(m_Rig.error()));
    QVERIFY2(m_Rig.startProgram(), qPrintable(m_Rig.error()));
    QVERIFY(waitForStream(0, QStringLiteral("first stream")) >= 0);
}

qint64 TestFaultRecognitionStalls::firstAudioMs(int connection) const
{
    for (const RecognitionStandIn::Frame &frame : m_Rig.recognition.frames()) {
        if (frame.connection == connection)
            return frame.arrivalNs / kNsPerMs;
    }
    return -1;
}

qint64 TestFaultRecognitionStalls::waitForStream(int connection, const QString &caption)
{
    RecognitionStandIn &service = m_Rig.recognition;
    const auto started = [&service, connection] {
        return service.connections().size() > connection && service.connections().at(connection).startNs >= 0;
    };
    QElapsedTimer waited;
    waited.start();
    while (!started() && waited.elapsed() < 40000)
        QTest::qWait(5);
    if (!started()) {
        QTest::qFail(
            qPrintable(QStringLiteral("no stream on connection %1\n").arg(connection) + m_Rig.tail()),
            __FILE__, __LINE__);
        return -1;
    }
    service.sendResult(QStringLiteral("MID_TEXT"), caption);
    const int shown = m_Rig.waitFor(QStringLiteral("parseResult:"), caption);
    while (firstAudioMs(connection) < 0 && waited.elapsed() < 40000)
        QTest::qWait(5);
    if (shown < 0 || firstAudioMs(connection) < 0) {
        QTest::qFail(qPrintable(QStringLiteral("connection %1: caption shown %2, audio %3\n")
                                    .arg(connection)
                                    .arg(shown >= 0)
                                    .arg(firstAudioMs(connection) >= 0) +
                                m_Rig.tail()),
                     __FILE__, __LINE__);
        return -1;
    }
    // Audio only the gate delay after the program sent the START frame (by its own log).
    const RecognitionStandIn::Connection &c = service.connections().at(connection);
    const QVector<qint64> startSent = m_Rig.times(QStringLiteral("sendText:"));
    const qint64 afterStart =
        firstAudioMs(connection) - startSent.value(connection, firstAudioMs(connection));
    if (!c.startFrameOk || startSent.size() != connection + 1 ||
        afterStart < SpeechRecognition::kAudioGateDelayMs - kClockSlackMs) {
        QTest::qFail(
            qPrintable(QStringLiteral("connection %1: START ok %2, %3 START frames sent, audio %4 ms after")
                           .arg(connection)
                           .arg(c.startFrameOk)
                           .arg(startSent.size())
                           .arg(afterStart)),
            __FILE__, __LINE__);
        return -1;
    }
    return m_Rig.log().at(shown).ms;
}

void TestFaultRecognitionStalls::silentStreamIsReplaced()
{
    const int connection = m_Rig.recognition.connections().size();
    const int link = m_Proxy.links().size() - 1;
    const int logFrom = m_Rig.log().size();
    // The last word from the service before the path dies.
    QVERIFY(m_Rig.recognition.sendResult(QStringLiteral("MID_TEXT"), QStringLiteral("last word")));
    QVERIFY(m_Rig.waitFor(QStringLiteral("parseResult:"), QStringLiteral("last word"), logFrom) >= 0);
    m_Proxy.setFrozen(true);
    const qint64 deadMs = ProgramRig::nowMs();
    m_Rig.recognition.sendResult(QStringLiteral("MID_TEXT"), QStringLiteral("lost on the way"));

    const int givenUp = m_Rig.waitFor(QStringLiteral("QWebSocket::pingTimeout:"), QString(), logFrom, 30000);
    QVERIFY2(givenUp >= 0, qPrintable(m_Rig.tail()));
    m_Proxy.setFrozen(false);
    const qint64 givenUpMs = m_Rig.log().at(givenUp).ms;
    const qint64 captionMs = waitForStream(connection, QStringLiteral("after the silence"));
    QVERIFY(captionMs >= 0);

    const qint64 reconnectedMs = m_Proxy.links().at(link + 1).acceptedNs / kNsPerMs;
    print(
        QStringLiteral("silent stream: given up %1 ms after the path died (limit %2 ms, pings every %3 ms); "
                       "reconnected %4 ms later; START %5 ms, audio %6 ms, captions %7 ms after giving up")
            .arg(givenUpMs - deadMs)
            .arg(SpeechRecognition::kSilenceTimeoutMs)
            .arg(SpeechRecognition::kSilenceTimeoutMs / SpeechRecognition::kPingsPerSilenceTimeout)
            .arg(reconnectedMs - givenUpMs)
            .arg(m_Rig.recognition.connections().at(connection).startNs / kNsPerMs - givenUpMs)
            .arg(firstAudioMs(connection) - givenUpMs)
            .arg(captionMs - givenUpMs));
    // The service was last heard at most one ping interval before the path died.
    const qint64 silent = givenUpMs - deadMs;
    QVERIFY2(silent >= SpeechRecognition::kSilenceTimeoutMs -
                           SpeechRecognition::kSilenceTimeoutMs / SpeechRecognition::kPingsPerSilenceTimeout -
                           100 &&
                 silent < SpeechRecognition::kSilenceTimeoutMs + 1500,
             qPrintable(QString::number(silent)));
    QVERIFY2(reconnectedMs - givenUpMs >= SpeechRecognition::kReconnectDelayMs - 5 &&
                 reconnectedMs - givenUpMs < SpeechRecognition::kReconnectDelayMs + 1500,
             qPrintable(QString::number(reconnectedMs - givenUpMs)));
    // The dead link was closed by the program, and only one connection replaced it.
    QVERIFY(m_Proxy.links().at(link).clientClosedNs >= 0);
    QCOMPARE(m_Proxy.links().size(), link + 2);
    QCOMPARE(m_Rig.count(QStringLiteral("parseResult:"), QStringLiteral("lost on the way")), 0);
    QCOMPARE(m_Rig.count(QStringLiteral("QWebSocket::handshakeTimeout:"), QString(), logFrom), 0);
}

void TestFaultRecognitionStalls::hungHandshakeIsGivenUp()
{
    const int connection = m_Rig.recognition.connections().size();
    const int logFrom = m_Rig.log().size();
    const int link = m_Proxy.links().size();
    // The service ends the stream; by the time the program tries again, its address takes the
    // TCP connection and then never answers.
    m_Rig.recognition.dropConnection();
    m_Proxy.setFrozen(true);
    const int givenUp =
        m_Rig.waitFor(QStringLiteral("QWebSocket::handshakeTimeout:"), QString(), logFrom, 30000);
    QVERIFY2(givenUp >= 0, qPrintable(m_Rig.tail()));
    m_Proxy.setFrozen(false);
    const qint64 givenUpMs = m_Rig.log().at(givenUp).ms;
    const qint64 captionMs = waitForStream(connection, QStringLiteral("after the hung handshake"));
    QVERIFY(captionMs >= 0);

    const QVector<FaultProxy::Link> links = m_Proxy.links();
    QCOMPARE(links.size(), link + 2);
    const FaultProxy::Link &hung = links.at(link);
    const qint64 hungMs = hung.acceptedNs / kNsPerMs;
    const qint64 reconnectedMs = links.at(link + 1).acceptedNs / kNsPerMs;
    print(QStringLiteral("hung handshake: given up %1 ms after the connection was accepted (limit %2 ms); "
                         "reconnected %3 ms later; START %4 ms, audio %5 ms, captions %6 ms after giving up")
              .arg(givenUpMs - hungMs)
              .arg(SpeechRecognition::kHandshakeTimeoutMs)
              .arg(reconnectedMs - givenUpMs)
              .arg(m_Rig.recognition.connections().at(connection).startNs / kNsPerMs - givenUpMs)
              .arg(firstAudioMs(connection) - givenUpMs)
              .arg(captionMs - givenUpMs));
    QVERIFY(hung.frozenNs >= 0 && hung.bytesSwallowed > 0 && hung.clientClosedNs >= 0);
    QVERIFY2(givenUpMs - hungMs >= SpeechRecognition::kHandshakeTimeoutMs - 300 &&
                 givenUpMs - hungMs < SpeechRecognition::kHandshakeTimeoutMs + 1500,
             qPrintable(QString::number(givenUpMs - hungMs)));
    QVERIFY2(reconnectedMs - givenUpMs >= SpeechRecognition::kReconnectDelayMs - 5 &&
                 reconnectedMs - givenUpMs < SpeechRecognition::kReconnectDelayMs + 1500,
             qPrintable(QString::number(reconnectedMs - givenUpMs)));
    QCOMPARE(m_Rig.count(QStringLiteral("QWebSocket::handshakeTimeout:"), QString(), logFrom), 1);
    QCOMPARE(m_Rig.count(QStringLiteral("QWebSocket::pingTimeout:"), QString(), logFrom), 0);
}

void TestFaultRecognitionStalls::cleanupTestCase()
{
    // Every connection that reached the service began with its START frame, with audio after it.
    QCOMPARE(m_Rig.recognition.badConnections(), 0);
    QCOMPARE(m_Rig.count(QStringLiteral("sendText:")), m_Rig.recognition.connections().size());
    QVERIFY2(m_Rig.closeWithButton(), qPrintable(m_Rig.error()));
}

TALVIK_TEST_MAIN(TestFaultRecognitionStalls)
#include "TestFaultRecognitionStalls.moc"
