#include "AudioBacklog.h"
#include "CaptureFixture.h"
#include "FaultProxy.h"
#include "PulseAudioServer.h"
#include "RecognitionConnection.h"
#include "RecognitionRig.h"
#include "ServiceStatus.h"
#include "StreamPieces.h"
#include "TestMain.h"
#include "VirtualMicrophone.h"

#include <QtEndian>

namespace {

using namespace StreamPieces;

const QString kMic = QStringLiteral("backlog_mic");

int framesOf(const RecognitionStandIn &standIn, int connection)
{
    int n = 0;
    for (const RecognitionStandIn::Frame &frame : standIn.frames())
        n += frame.connection == connection;
    return n;
}

qint64 bytesReceivedOn(const RecognitionStandIn &standIn, int connection)
{
    qint64 bytes = 0;
    for (const RecognitionStandIn::Frame &frame : standIn.frames()) {
        if (frame.connection == connection)
            bytes += frame.data.size();
    }
    return bytes;
}

// What the program wrote to each connection, and when. The protocol has no acknowledgements: a
// message written shortly before the service drops the connection may be lost with it (it was
// in flight), and the program cannot know; sending it again could repeat words the service had
// heard. So what a seam may miss is exactly what the program wrote on the connection before it
// and the service never received, and nothing more.
struct SentLog
{
    struct Sent
    {
        qint64 atNs = 0;
        int bytes = 0;
    };
    // By connection, in the order the program opened them.
    QVector<QVector<Sent>> connections = QVector<QVector<Sent>>(1);

    void follow(RecognitionConnection *connection)
    {
        QObject::connect(connection, &RecognitionConnection::sig_AudioSent, [this](int bytes) {
            connections.last().append({RecognitionStandIn::nowNs(), bytes});
        });
        QObject::connect(connection, &RecognitionConnection::sig_ConnectionEnded,
                         [this] { connections.append(QVector<Sent>()); });
    }

    qint64 bytesSentOn(int connection) const
    {
        qint64 bytes = 0;
        for (const Sent &sent : connections.value(connection))
            bytes += sent.bytes;
        return bytes;
    }

    // The most bytes the program wrote to one connection within any second.
    qint64 busiestSecond() const
    {
        qint64 most = 0;
        for (const QVector<Sent> &sent : connections) {
            qint64 inWindow = 0;
            int first = 0;
            for (int last = 0; last < sent.size(); ++last) {
                inWindow += sent.at(last).bytes;
                while (sent.at(first).atNs <= sent.at(last).atNs - 1000 * kMs)
                    inWindow -= sent.at(first++).bytes;
                most = qMax(most, inWindow);
            }
        }
        return most;
    }
};

// The audio missing between connection `connection - 1` and `connection` is what the program
// wrote on the first and the service never received: no repeat, no other loss.
QString seamFault(const QVector<Piece> &pieces, const SentLog &sent, const RecognitionStandIn &standIn,
                  int connection)
{
    const qint64 gap = pieces.at(connection).offset - pieces.at(connection - 1).end();
    const qint64 inFlight = sent.bytesSentOn(connection - 1) - bytesReceivedOn(standIn, connection - 1);
    if (gap == inFlight)
        return QString();
    return QStringLiteral("seam %1: %2 ms missing, %3 ms were in flight when the connection dropped")
        .arg(connection)
        .arg(double(gap) / kBytesPerMs)
        .arg(double(inFlight) / kBytesPerMs);
}

// Follows the status: the kinds it went through, and when the backlog drained.
struct StatusLog
{
    QVector<ServiceStatus::Kind> kinds;
    QVector<qint64> catchingUpNs;
    QVector<qint64> caughtUpNs;

    void follow(SpeechRecognition *recognizer)
    {
        ServiceStatus *status = recognizer->status();
        QObject::connect(status, &ServiceStatus::sig_Changed, [this, status] {
            const ServiceStatus::Kind kind = status->report().kind;
            if (kinds.isEmpty() || kinds.last() != kind)
                kinds.append(kind);
        });
        QObject::connect(recognizer->connection(), &RecognitionConnection::sig_CatchingUp, [this](bool on) {
            (on ? catchingUpNs : caughtUpNs).append(RecognitionStandIn::nowNs());
        });
    }
};

} // namespace

// No speech is lost across reconnections: a virtual microphone plays known audio while the
// recognition stand-in drops the connection, goes away for a while, or the path to it goes dead;
// what the stand-in receives over all connections, joined, is the microphone's audio from the
// first gate's opening on, without gaps or repeats, at no more than twice real time, and never
// before a connection's START frame or inside its gate.
class TestNoSpeechLost : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void drops_data();
    void drops();
    void outage();
    void silentNetwork();

private:
    PulseAudioServer m_Server;
};

void TestNoSpeechLost::initTestCase()
{
    QVERIFY2(TestCertificates::instance().isValid(), qPrintable(TestCertificates::instance().error()));
    QVERIFY2(m_Server.start({kMic}), qPrintable(m_Server.errorString()));
    QTRY_VERIFY_WITH_TIMEOUT(PulseAudioServer::qtInputDevices().contains(kMic), 20000);
}

void TestNoSpeechLost::drops_data()
{
    QTest::addColumn<bool>("backlog");
    QTest::addColumn<int>("drops");

    // What a drop cost before the backlog, for comparison: everything between the drop and the
    // end of the next connection's gate.
    QTest::newRow("without the backlog") << false << 5;
    QTest::newRow("with the backlog") << true << 20;
}

void TestNoSpeechLost::drops()
{
    QFETCH(bool, backlog);
    QFETCH(int, drops);

    VirtualMicrophone microphone(m_Server.fifoPath(kMic));
    QVERIFY2(microphone.start(), qPrintable(microphone.errorString()));
    const QByteArray clip = noise(150000, 7);
    const int clipId = microphone.play(clip);
    RecognitionRig rig;
    QVERIFY(rig.listen());
    rig.create({}, {{QStringLiteral("useDevName"), kMic}});
    // Each connection lives too short to count as working; the waits stay short all the same.
    rig.recognizer->setReconnectDelays(100, 100, 30000, 2000);
    rig.recognizer->connection()->setBacklogEnabled(backlog);
    StatusLog status;
    status.follow(rig.recognizer.data());
    SentLog sent;
    sent.follow(rig.recognizer->connection());
    rig.recognizer->startRecognition();

    for (int i = 0; i < drops; ++i) {
        // Dropped while audio streams on it (and, with the backlog, while it catches up).
        QTRY_VERIFY_WITH_TIMEOUT(framesOf(rig.recognition, i) >= 3 + i % 4, 20000);
        rig.recognition.dropConnection();
    }
    RecognitionConnection *connection = rig.recognizer->connection();
    QTRY_VERIFY_WITH_TIMEOUT(framesOf(rig.recognition, drops) >= 3, 20000);
    // Everything kept has gone out, and live audio follows.
    QTRY_VERIFY_WITH_TIMEOUT(connection->canSendAudio() && !connection->isCatchingUp(), 120000);
    const qint64 writtenThen = microphone.bytesWritten();
    const auto lastEnd = [&] {
        QString why;
        return pieceOf(rig.recognition, drops, writtenStream(microphone, {{clipId, clip}}), &why).end();
    };
    QTRY_VERIFY_WITH_TIMEOUT(lastEnd() >= writtenThen, 20000);

    QCOMPARE(rig.recognition.connections().size(), drops + 1);
    QCOMPARE(rig.recognition.badConnections(), 0);
    const QByteArray stream = writtenStream(microphone, {{clipId, clip}});
    QVector<Piece> pieces;
    for (int i = 0; i <= drops; ++i) {
        QString why;
        pieces.append(pieceOf(rig.recognition, i, stream, &why));
        QVERIFY2(pieces.last().offset >= 0, qPrintable(why));
    }
    QCOMPARE(sent.connections.size(), drops + 1);
    qint64 lostBytes = 0;
    qint64 mostLost = 0;
    for (int i = 1; i <= drops; ++i) {
        const qint64 gap = pieces.at(i).offset - pieces.at(i - 1).end();
        lostBytes += gap;
        mostLost = qMax(mostLost, gap);
        if (backlog) {
            // No repeat, and no more missing than was in flight when the service dropped it.
            const QString fault = seamFault(pieces, sent, rig.recognition, i);
            QVERIFY2(fault.isEmpty(), qPrintable(fault));
        } else {
            // Everything from the drop to the end of the next gate.
            QVERIFY2(gap >= RecognitionConnection::kAudioGateDelayMs * kBytesPerMs,
                     qPrintable(QStringLiteral("seam %1: %2 ms").arg(i).arg(double(gap) / kBytesPerMs)));
        }
    }
    qInfo("%s: speech lost per drop %.1f ms on average, %.1f ms at most, over %d drops",
          backlog ? "with the backlog" : "without the backlog", double(lostBytes) / drops / kBytesPerMs,
          double(mostLost) / kBytesPerMs, drops);
    if (!backlog) {
        QVERIFY(!status.kinds.contains(ServiceStatus::Kind::CatchingUp));
        return;
    }

    // Twice real time at most while it catches up, as written to the connection (a frame's worth
    // of leeway: the backlog paces on a clock of whole milliseconds). Arrival times would not
    // do: a busy machine delivers frames that left at their pace closer together.
    const qint64 busiest = sent.busiestSecond();
    qInfo("at most %lld bytes went out within a second", busiest);
    QVERIFY2(busiest <= AudioBacklog::kMaxBytesPerWindow + AudioBacklog::kMaxFrameBytes,
             qPrintable(QString::number(busiest)));
    // It did catch up: at that pace for a while, and the status said so.
    QVERIFY2(busiest > 3 * VirtualMicrophone::kBytesPerSecond / 2, qPrintable(QString::number(busiest)));
    QVERIFY(status.kinds.contains(ServiceStatus::Kind::CatchingUp));
    QVERIFY(rig.recognizer->status()->report().kind != ServiceStatus::Kind::CatchingUp);
}

void TestNoSpeechLost::outage()
{
    VirtualMicrophone microphone(m_Server.fifoPath(kMic));
    QVERIFY2(microphone.start(), qPrintable(microphone.errorString()));
    const QByteArray clip = noise(60000, 11);
    const int clipId = microphone.play(clip);
    RecognitionRig rig;
    QVERIFY(rig.listen());
    const quint16 port = rig.recognition.url().port();
    rig.create({}, {{QStringLiteral("useDevName"), kMic}});
    rig.recognizer->setReconnectDelays(100, 400, 30000, 2000);
    StatusLog status;
    status.follow(rig.recognizer.data());
    SentLog sent;
    sent.follow(rig.recognizer->connection());
    rig.recognizer->startRecognition();
    QTRY_VERIFY_WITH_TIMEOUT(framesOf(rig.recognition, 0) >= 50, 20000);

    // The service goes away for 5 s.
    constexpr int kOutageMs = 5000;
    rig.recognition.stop();
    QTest::qWait(kOutageMs);
    QVERIFY(rig.recognition.listen(TestCertificates::Server::Trusted, port));
    QTRY_VERIFY_WITH_TIMEOUT(framesOf(rig.recognition, 1) >= 1, 20000);
    QTRY_COMPARE_WITH_TIMEOUT(rig.recognizer->status()->report().kind, ServiceStatus::Kind::CatchingUp,
                              20000);
    QCOMPARE(rig.recognizer->status()->report().text, QStringLiteral("正在补传"));
    QCOMPARE(rig.recognizer->status()->report().severity, ServiceStatus::Severity::Info);
    QTRY_VERIFY_WITH_TIMEOUT(!status.caughtUpNs.isEmpty(), 60000);
    QTRY_VERIFY_WITH_TIMEOUT(rig.recognizer->status()->report().kind != ServiceStatus::Kind::CatchingUp,
                             20000);
    QTest::qWait(300);

    QCOMPARE(rig.recognition.connections().size(), 2);
    const QByteArray stream = writtenStream(microphone, {{clipId, clip}});
    QString why;
    const Piece before = pieceOf(rig.recognition, 0, stream, &why);
    QVERIFY2(before.offset >= 0, qPrintable(why));
    const Piece after = pieceOf(rig.recognition, 1, stream, &why);
    QVERIFY2(after.offset >= 0, qPrintable(why));
    const qint64 gap = after.offset - before.end();
    const QString fault = seamFault({before, after}, sent, rig.recognition, 1);
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
    QCOMPARE(status.catchingUpNs.size(), 1);
    const qint64 drainNs = status.caughtUpNs.first() - status.catchingUpNs.first();
    const qint64 keptMs =
        (status.catchingUpNs.first() - rig.recognition.connections().first().closedNs) / kMs;
    qInfo("after a %d ms outage: %lld ms of audio kept (the outage, the reconnection and the gate), "
          "caught up %lld ms after the gate opened; speech lost at the seam %.1f ms",
          kOutageMs, keptMs, drainNs / kMs, double(gap) / kBytesPerMs);
    QVERIFY(keptMs >= kOutageMs + RecognitionConnection::kAudioGateDelayMs);
}

void TestNoSpeechLost::silentNetwork()
{
    VirtualMicrophone microphone(m_Server.fifoPath(kMic));
    QVERIFY2(microphone.start(), qPrintable(microphone.errorString()));
    const QByteArray clip = noise(60000, 13);
    const int clipId = microphone.play(clip);
    RecognitionRig rig;
    FaultProxy proxy;
    QVERIFY(rig.listen());
    QVERIFY(proxy.listen(rig.recognition.url().port()));
    QUrl url = rig.recognition.url();
    url.setPort(proxy.port());
    rig.create({{QStringLiteral("recognitionUrl"), url.toString()}}, {{QStringLiteral("useDevName"), kMic}});
    rig.recognizer->setConnectionTimeouts(1500, 2000);
    rig.recognizer->startRecognition();
    QTRY_VERIFY_WITH_TIMEOUT(framesOf(rig.recognition, 0) >= 100, 20000);

    // The path goes dead while audio streams: what is written into it is swallowed, until the
    // watchdog gives the connection up.
    proxy.setFrozen(true);
    QTRY_VERIFY_WITH_TIMEOUT(proxy.links().first().clientClosedNs >= 0, 20000);
    const qint64 swallowed = proxy.links().first().bytesSwallowed;
    proxy.setFrozen(false);
    RecognitionConnection *connection = rig.recognizer->connection();
    QTRY_VERIFY_WITH_TIMEOUT(rig.hasStart(1) && framesOf(rig.recognition, 1) >= 1, 30000);
    QTRY_VERIFY_WITH_TIMEOUT(connection->canSendAudio() && !connection->isCatchingUp(), 60000);
    QTest::qWait(300);

    QCOMPARE(rig.recognition.connections().size(), 2);
    const QByteArray stream = writtenStream(microphone, {{clipId, clip}});
    QString why;
    const Piece before = pieceOf(rig.recognition, 0, stream, &why);
    QVERIFY2(before.offset >= 0, qPrintable(why));
    const Piece after = pieceOf(rig.recognition, 1, stream, &why);
    QVERIFY2(after.offset >= 0, qPrintable(why));
    // Audio went into the dead path (more than the pings)...
    QVERIFY2(swallowed > 10 * kBytesPerMs, qPrintable(QString::number(swallowed)));
    // ... and the new connection starts no later than where the dead one's audio stopped
    // arriving: nothing is missing. What the service had already received before the path died
    // and had not yet confirmed comes again.
    qInfo("%lld bytes swallowed by the dead path; the new connection repeats %.1f ms the service had",
          swallowed, double(before.end() - after.offset) / kBytesPerMs);
    QVERIFY2(
        after.offset <= before.end(),
        qPrintable(QStringLiteral("%1 ms missing").arg(double(after.offset - before.end()) / kBytesPerMs)));
    QVERIFY(after.end() > before.end());
}

TALVIK_TEST_MAIN(TestNoSpeechLost)
#include "TestNoSpeechLost.moc"
