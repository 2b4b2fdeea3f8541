#include "AudioBacklog.h"
#include "CaptureFixture.h"
#include "PulseAudioServer.h"
#include "RecognitionConnection.h"
#include "RecognitionRig.h"
#include "ResultParser.h"
#include "ServiceStatus.h"
#include "StreamPieces.h"
#include "TestMain.h"
#include "VirtualMicrophone.h"

#include <QRegularExpression>
#include <QTimer>
#include <QtEndian>

namespace {

using namespace StreamPieces;

const QString kMic = QStringLiteral("handover_mic");
// The hour, shortened: the next connection opens this long after a START frame...
constexpr int kOpenNextAfterMs = 3000;
// ... and takes over at the latest this long after it.
constexpr int kForceSwitchAfterMs = 7000;
// The stand-in's results come this often on every connection that has audio.
constexpr int kResultIntervalMs = 1000;
// What a caption pause at a switch may exceed the result interval by: event-loop latency under
// a loaded machine, not a reconnection (which alone takes a gate delay of a second).
constexpr qint64 kPauseMarginMs = 500;
// What may go missing at a seam: the audio in flight while the old connection closes.
constexpr qint64 kMaxSeamGapBytes = 50 * kBytesPerMs;
// What may go missing when the service drops a connection: what was written into it until the
// drop was noticed.
constexpr qint64 kMaxDropGapBytes = 300 * kBytesPerMs;

// Arrival of the first audio frame on a connection; -1 if none.
qint64 firstAudioNs(const RecognitionStandIn &standIn, int connection)
{
    for (const RecognitionStandIn::Frame &frame : standIn.frames()) {
        if (frame.connection == connection)
            return frame.arrivalNs;
    }
    return -1;
}

// A result's text names the connection it came on: "路<connection>句<n>".
int connectionOf(const QString &text)
{
    static const QRegularExpression tag(QStringLiteral("^路(\\d+)句"));
    const QRegularExpressionMatch match = tag.match(text);
    return match.hasMatch() ? match.captured(1).toInt() : -1;
}

// A result the recognizer received, and when.
struct Caption
{
    qint64 atNs = 0;
    QString text;
};

} // namespace

// The service ends every stream after an hour; the connection hands over to the next one before
// that. With the hour shortened to seconds, a virtual microphone plays known audio and the
// stand-in sends results tagged with their connection: across several hand-overs the audio the
// stand-in received over all connections, joined, is the microphone's without gaps or repeats;
// the captions do not pause longer than the results' interval at a switch; nothing the old
// connection says after the switch reaches the captions; the status never says it reconnects.
class TestHourHandOver : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void handOver_data();
    void handOver();
    void faultDuringHandOver_data();
    void faultDuringHandOver();

private:
    PulseAudioServer m_Server;
};

void TestHourHandOver::initTestCase()
{
    QVERIFY2(TestCertificates::instance().isValid(), qPrintable(TestCertificates::instance().error()));
    QVERIFY2(m_Server.start({kMic}), qPrintable(m_Server.errorString()));
    QTRY_VERIFY_WITH_TIMEOUT(PulseAudioServer::qtInputDevices().contains(kMic), 20000);
}

void TestHourHandOver::handOver_data()
{
    QTest::addColumn<bool>("sentenceEnds");

    // Sentences end every result interval: the switch comes at one of them.
    QTest::newRow("at a sentence end") << true;
    // Only partial results: the switch comes at the latest time.
    QTest::newRow("forced at the latest time") << false;
}

void TestHourHandOver::handOver()
{
    QFETCH(bool, sentenceEnds);
    constexpr int kHandOvers = 2;

    VirtualMicrophone microphone(m_Server.fifoPath(kMic));
    QVERIFY2(microphone.start(), qPrintable(microphone.errorString()));
    const QByteArray clip = noise(60000, sentenceEnds ? 17 : 19);
    const int clipId = microphone.play(clip);
    RecognitionRig rig;
    QVERIFY(rig.listen());
    rig.create({}, {{QStringLiteral("useDevName"), kMic}});
    RecognitionConnection *connection = rig.recognizer->connection();
    connection->setHandOverTimes(kOpenNextAfterMs, kForceSwitchAfterMs);

    // What reaches the recognizer, which shows each result in the captions as it comes.
    QVector<Caption> captions;
    QObject::connect(connection, &RecognitionConnection::sig_MessageReceived,
                     [&captions](const QString &message) {
                         const RecognitionMessage parsed = ResultParser::parse(message);
                         if (parsed.kind == RecognitionMessage::Kind::Result)
                             captions.append({RecognitionStandIn::nowNs(), parsed.text});
                     });
    QVector<ServiceStatus::Kind> kinds;
    ServiceStatus *status = rig.recognizer->status();
    QObject::connect(status, &ServiceStatus::sig_Changed, [&kinds, status] {
        if (kinds.isEmpty() || kinds.last() != status->report().kind)
            kinds.append(status->report().kind);
    });
    int mostClients = 0;
    QObject::connect(&rig.recognition, &RecognitionStandIn::sig_ClientConnected,
                     [&] { mostClients = qMax(mostClients, rig.recognition.connectedClients()); });

    // The service's results: every interval, on every connection that has received audio, the
    // next sentence; with sentence ends a final result followed at once by the next sentence's
    // first partial one, as the service sends them.
    QVector<int> sentences;
    QTimer results;
    results.setInterval(kResultIntervalMs);
    QObject::connect(&results, &QTimer::timeout, [&] {
        sentences.resize(rig.recognition.connections().size());
        for (int i = 0; i < sentences.size(); ++i) {
            if (firstAudioNs(rig.recognition, i) < 0)
                continue;
            const QString text = QStringLiteral("路%1句%2").arg(i).arg(sentences[i]);
            if (sentenceEnds) {
                if (!rig.recognition.sendResultTo(i, QStringLiteral("FIN_TEXT"), text + QStringLiteral("。")))
                    continue;
                ++sentences[i];
                rig.recognition.sendResultTo(i, QStringLiteral("MID_TEXT"),
                                             QStringLiteral("路%1句%2").arg(i).arg(sentences[i]));
            } else {
                rig.recognition.sendResultTo(i, QStringLiteral("MID_TEXT"), text);
            }
        }
    });
    results.start();
    rig.recognizer->startRecognition();

    // Two hand-overs, and the last connection streaming for a while.
    QTRY_VERIFY_WITH_TIMEOUT(firstAudioNs(rig.recognition, kHandOvers) >= 0, 60000);
    QTest::qWait(2 * kResultIntervalMs);
    results.stop();
    // The connections that took audio; the next one may be opening beside the last of them.
    const auto used = [&] {
        int n = 0;
        while (firstAudioNs(rig.recognition, n) >= 0)
            ++n;
        return n;
    };
    const qint64 writtenThen = microphone.bytesWritten();
    const auto lastEnd = [&] {
        QString why;
        return pieceOf(rig.recognition, used() - 1, writtenStream(microphone, {{clipId, clip}}), &why).end();
    };
    QTRY_VERIFY_WITH_TIMEOUT(lastEnd() >= writtenThen, 20000);
    QTest::qWait(100);

    const QVector<RecognitionStandIn::Connection> connections = rig.recognition.connections();
    const int usedConnections = used();
    QVERIFY2(usedConnections > kHandOvers, qPrintable(QString::number(usedConnections)));
    QVERIFY(connections.size() - usedConnections <= 1);
    QCOMPARE(rig.recognition.badConnections(), 0);
    // The stand-in held the next connection beside the one in use.
    QCOMPARE(mostClients, 2);
    const QByteArray stream = writtenStream(microphone, {{clipId, clip}});
    QVector<Piece> pieces;
    for (int i = 0; i < usedConnections; ++i) {
        QString why;
        pieces.append(pieceOf(rig.recognition, i, stream, &why));
        QVERIFY2(pieces.last().offset >= 0, qPrintable(why));
        QVERIFY2(pieces.last().bytes > 0, qPrintable(QString::number(i)));
    }

    for (int i = 1; i < usedConnections; ++i) {
        const RecognitionStandIn::Connection &old = connections.at(i - 1);
        const RecognitionStandIn::Connection &next = connections.at(i);
        const qint64 switchNs = firstAudioNs(rig.recognition, i);
        // Opened beside the old one, at its time.
        QVERIFY2(next.openedNs >= old.startNs + (kOpenNextAfterMs - 50) * kMs,
                 qPrintable(QString::number((next.openedNs - old.startNs) / kMs)));
        // The old one streamed on while the next one opened, and was closed.
        QVERIFY(old.closedNs >= 0);
        qint64 oldLastNs = -1;
        for (const RecognitionStandIn::Frame &frame : rig.recognition.frames()) {
            if (frame.connection == i - 1)
                oldLastNs = frame.arrivalNs;
        }
        QVERIFY2(oldLastNs > next.startNs, qPrintable(QString::number((next.startNs - oldLastNs) / kMs)));
        const qint64 sinceStartMs = (switchNs - old.startNs) / kMs;
        if (sentenceEnds)
            QVERIFY2(sinceStartMs < kForceSwitchAfterMs, qPrintable(QString::number(sinceStartMs)));
        else
            QVERIFY2(sinceStartMs >= kForceSwitchAfterMs, qPrintable(QString::number(sinceStartMs)));

        // No gap, no repeat.
        const qint64 gap = pieces.at(i).offset - pieces.at(i - 1).end();
        QVERIFY2(gap >= 0 && gap <= kMaxSeamGapBytes,
                 qPrintable(QStringLiteral("switch %1: %2 ms").arg(i).arg(double(gap) / kBytesPerMs)));
        // The captions of the switches made while the stand-in sent results.
        if (i > kHandOvers)
            continue;

        // The captions: the old connection's last, then the new one's first.
        qint64 lastOldNs = -1;
        qint64 firstNewNs = -1;
        QString lastOldText;
        for (const Caption &caption : qAsConst(captions)) {
            const int from = connectionOf(caption.text);
            if (from == i - 1) {
                lastOldNs = caption.atNs;
                lastOldText = caption.text;
            } else if (from == i && firstNewNs < 0) {
                firstNewNs = caption.atNs;
            }
        }
        QVERIFY(lastOldNs >= 0 && firstNewNs >= 0);
        // At a sentence end the switch comes with the old connection's last result. A forced
        // switch falls anywhere between two of the stand-in's result ticks, and the new
        // connection's first audio may reach it just after a tick: its first result can then only
        // come a whole interval later. There the pause counts from the new connection's first
        // audio, which the old connection's results reached until then.
        const qint64 pauseFromNs = sentenceEnds ? lastOldNs : qMax(lastOldNs, switchNs);
        const qint64 pauseMs = (firstNewNs - pauseFromNs) / kMs;
        qInfo("switch %d after %lld ms: %.1f ms of audio missing or repeated, captions paused %lld ms", i,
              sinceStartMs, double(gap) / kBytesPerMs, pauseMs);
        QVERIFY2(pauseMs <= kResultIntervalMs + kPauseMarginMs, qPrintable(QString::number(pauseMs)));
        // At a sentence end the old connection's last caption is that sentence: the partial
        // result it sent right behind it came after the switch.
        if (sentenceEnds)
            QVERIFY2(lastOldText.endsWith(QStringLiteral("。")), qPrintable(lastOldText));
    }

    // Results from one connection at a time: once one of a newer connection is shown, none of an
    // older one follows.
    int newest = -1;
    for (const Caption &caption : qAsConst(captions)) {
        const int from = connectionOf(caption.text);
        QVERIFY2(from >= 0, qPrintable(caption.text));
        QVERIFY2(from >= newest, qPrintable(caption.text));
        newest = from;
    }
    QVERIFY(newest >= kHandOvers);
    // And so the captions, sentence after sentence.
    newest = -1;
    for (int i = 0; i < rig.model.count(); ++i) {
        const int from = connectionOf(rig.model.at(i).srcText);
        QVERIFY2(from >= newest, qPrintable(rig.model.at(i).srcText));
        newest = from;
    }
    // A planned hand-over is no reconnection.
    QVERIFY(!kinds.contains(ServiceStatus::Kind::Reconnecting));
    QCOMPARE(kinds.count(ServiceStatus::Kind::Connecting), 1);
    QCOMPARE(status->report().kind, ServiceStatus::Kind::Listening);
}

void TestHourHandOver::faultDuringHandOver_data()
{
    QTest::addColumn<bool>("oldEnds");

    // The next connection drops before it takes over: it is opened again, the old one goes on.
    QTest::newRow("the next connection fails") << false;
    // The service ends the old connection while the next one opens: the next one is given up and
    // the ordinary reconnection, with the backlog, takes over.
    QTest::newRow("the old connection ends") << true;
}

// Whatever fails during a hand-over, the audio the stand-in received over all connections,
// joined, is still the microphone's without gaps or repeats.
void TestHourHandOver::faultDuringHandOver()
{
    QFETCH(bool, oldEnds);

    VirtualMicrophone microphone(m_Server.fifoPath(kMic));
    QVERIFY2(microphone.start(), qPrintable(microphone.errorString()));
    const QByteArray clip = noise(60000, oldEnds ? 23 : 29);
    const int clipId = microphone.play(clip);
    RecognitionRig rig;
    QVERIFY(rig.listen());
    rig.create({}, {{QStringLiteral("useDevName"), kMic}});
    rig.recognizer->setReconnectDelays(100, 100, 30000, 2000);
    RecognitionConnection *connection = rig.recognizer->connection();
    connection->setHandOverTimes(kOpenNextAfterMs, kForceSwitchAfterMs);
    QVector<ServiceStatus::Kind> kinds;
    ServiceStatus *status = rig.recognizer->status();
    QObject::connect(status, &ServiceStatus::sig_Changed, [&kinds, status] {
        if (kinds.isEmpty() || kinds.last() != status->report().kind)
            kinds.append(status->report().kind);
    });
    rig.recognizer->startRecognition();

    // The next connection has sent its START frame; the old one still streams.
    QTRY_VERIFY_WITH_TIMEOUT(rig.hasStart(1), 20000);
    QVERIFY(rig.recognition.connections().at(0).closedNs < 0);
    const int framesBefore = rig.recognition.frames().size();
    rig.recognition.dropConnectionAt(oldEnds ? 0 : 1);
    // Either way the next connection that takes audio is a third one.
    QTRY_VERIFY_WITH_TIMEOUT(firstAudioNs(rig.recognition, 2) >= 0, 30000);
    QCOMPARE(firstAudioNs(rig.recognition, 1), -1);
    if (!oldEnds) {
        // The old one went on streaming until the third one took over.
        int oldFramesAfter = 0;
        for (int i = framesBefore; i < rig.recognition.frames().size(); ++i)
            oldFramesAfter += rig.recognition.frames().at(i).connection == 0;
        QVERIFY(oldFramesAfter > 0);
        // Nothing the user needs to know of.
        QVERIFY(!kinds.contains(ServiceStatus::Kind::Reconnecting));
    } else {
        QVERIFY(kinds.contains(ServiceStatus::Kind::Reconnecting));
    }
    QTRY_VERIFY_WITH_TIMEOUT(connection->canSendAudio() && !connection->isCatchingUp(), 30000);
    const qint64 writtenThen = microphone.bytesWritten();
    const auto thirdEnd = [&] {
        QString why;
        return pieceOf(rig.recognition, 2, writtenStream(microphone, {{clipId, clip}}), &why).end();
    };
    QTRY_VERIFY_WITH_TIMEOUT(thirdEnd() >= writtenThen, 20000);

    QCOMPARE(rig.recognition.badConnections(), 0);
    const QByteArray stream = writtenStream(microphone, {{clipId, clip}});
    QString why;
    const Piece before = pieceOf(rig.recognition, 0, stream, &why);
    QVERIFY2(before.offset >= 0, qPrintable(why));
    const Piece after = pieceOf(rig.recognition, 2, stream, &why);
    QVERIFY2(after.offset >= 0, qPrintable(why));
    const qint64 gap = after.offset - before.end();
    qInfo("%s: %.1f ms of audio missing or repeated",
          oldEnds ? "old connection ended" : "next connection failed", double(gap) / kBytesPerMs);
    // When the service drops the old connection, the audio written into it before the drop was
    // noticed is lost with it, as at any drop; on a loaded machine that can be a few hundred ms.
    const qint64 mostMissing = oldEnds ? kMaxDropGapBytes : kMaxSeamGapBytes;
    QVERIFY2(gap >= 0 && gap <= mostMissing, qPrintable(QString::number(double(gap) / kBytesPerMs)));
}

TALVIK_TEST_MAIN(TestHourHandOver)
#include "TestHourHandOver.moc"
