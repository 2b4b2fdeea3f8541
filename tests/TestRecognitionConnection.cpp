#include "PulseAudioServer.h"
#include "RecognitionConnection.h"
#include "RecognitionRig.h"
#include "TestMain.h"

#include <QTcpServer>
#include <memory>

namespace {

constexpr qint64 kMs = 1000000; // nanoseconds
// A frame may reach the stand-in a little sooner after the START frame than the client's gate
// delay, by the difference of the two frames' trips through the loopback.
constexpr qint64 kGateSlackNs = 20 * kMs;

// The connection alone on a store whose [service] group points at the stand-ins.
class ConnectionRig : public RecognitionRig
{
public:
    void createConnection(const QMap<QString, QString> &service = {})
    {
        createConfig(service);
        connection = std::make_unique<RecognitionConnection>(config.data());
        QObject::connect(connection.get(), &RecognitionConnection::sig_MessageReceived,
                         [this](const QString &message) { messages.append(message); });
    }

    std::unique_ptr<RecognitionConnection> connection;
    QStringList messages;
};

// A chunk of PCM that tells which chunk it is.
QByteArray numberedChunk(int n)
{
    return QByteArray::number(n).rightJustified(8, '0').repeated(40);
}

} // namespace

// The connection to the recognition service against a local secure WebSocket stand-in, without a
// microphone or captions: the START frame, the audio gate, reconnection, refused certificates.
class TestRecognitionConnection : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void startFrameIsExact_data();
    void startFrameIsExact();
    void secondStartDoesNothing();
    void messagesArriveWholeAndInOrder();
    void audioOnlyThroughAnOpenGate();
    void reconnectsAfterEachDrop();
    void unreachableServiceIsRetried();
    void wrongCertificateRefused();
    void brokenConnectionIsReplaced();
    void stopEndsTheConnection();

private:
    PulseAudioServer m_Sound;
};

void TestRecognitionConnection::initTestCase()
{
    // Nothing here touches audio; no sound server keeps Qt Multimedia out of the way.
    QVERIFY2(m_Sound.startUnreachable(), qPrintable(m_Sound.errorString()));
    QVERIFY2(TestCertificates::instance().isValid(), qPrintable(TestCertificates::instance().error()));
}

void TestRecognitionConnection::startFrameIsExact_data()
{
    QTest::addColumn<QString>("appId"); // empty: not configured
    QTest::addColumn<QString>("appKey");
    QTest::addColumn<QString>("expected");

    const QString builtIn =
        QStringLiteral("{\"type\":\"START\",\"data\":{\"appid\":51736842,\"appkey\":"
                       "\"Qm7Lp2Xv9RtK4wZc8NbH3sJd\", \"dev_pid\": "
                       "15372,\"cuid\": \"cuid-1\",\"format\":\"pcm\",\"sample\":16000}}");
    QTest::newRow("built-in credentials") << QString() << QString() << builtIn;
    QTest::newRow("configured credentials")
        << QStringLiteral("123456789012345678") << QStringLiteral("my-key_2")
        << RecognitionStandIn::startFrame(123456789012345678LL, QStringLiteral("my-key_2"));
    QTest::newRow("id with leading zeros") << QStringLiteral("00042") << QStringLiteral("%1%2")
                                           << RecognitionStandIn::startFrame(42, QStringLiteral("%1%2"));
}

void TestRecognitionConnection::startFrameIsExact()
{
    QFETCH(QString, appId);
    QFETCH(QString, appKey);
    QFETCH(QString, expected);
    if (appId.isEmpty())
        QCOMPARE(expected.size(), 143); // the template's 115 characters, filled

    LogRecorder log;
    ConnectionRig rig;
    QVERIFY(rig.listen());
    QMap<QString, QString> service;
    if (!appId.isEmpty()) {
        service.insert(QStringLiteral("recognitionAppId"), appId);
        service.insert(QStringLiteral("recognitionAppKey"), appKey);
        rig.recognition.setExpectedCredentials(appId.toLongLong(), appKey);
    }
    rig.createConnection(service);
    rig.connection->start();
    QTRY_VERIFY_WITH_TIMEOUT(rig.hasStart(0), 20000);

    const RecognitionStandIn::Connection connection = rig.recognition.connections().first();
    QCOMPARE(connection.startFrame, expected);
    QVERIFY(connection.startFrameOk);
    QCOMPARE(connection.framesBeforeStart, 0);
    QCOMPARE(connection.requestUrl.path(), QStringLiteral("/realtime_asr"));
    QCOMPARE(connection.requestUrl.query(), QStringLiteral("sn=mpcxwh_zxasic"));
    QCOMPARE(log.count(QStringLiteral("QWebSocket::connected")), 1);
    const QStringList sent = log.withLabel(QStringLiteral("sendText:"));
    QCOMPARE(sent.size(), 1);
    // The log shows the frame with its key masked.
    QVERIFY2(!sent.first().contains(QString(expected).replace(QLatin1Char('"'), QLatin1String("\\\""))),
             qPrintable(sent.first()));
    QVERIFY2(sent.first().contains(QStringLiteral("\\\"appkey\\\":\\\"")), qPrintable(sent.first()));
    QVERIFY2(sent.first().contains(QStringLiteral("***")), qPrintable(sent.first()));
    QVERIFY(log.count(QStringLiteral("QWebSocket::stateChanged: QAbstractSocket::ConnectedState")) >= 1);
}

void TestRecognitionConnection::secondStartDoesNothing()
{
    ConnectionRig rig;
    QVERIFY(rig.listen());
    rig.createConnection();
    rig.connection->start();
    rig.connection->start();
    QTRY_VERIFY_WITH_TIMEOUT(rig.hasStart(0), 20000);
    // A second connection would have come within the same time.
    QTest::qWait(1500);
    QCOMPARE(rig.recognition.connections().size(), 1);
    QVERIFY(rig.recognition.isClientConnected());
    QCOMPARE(rig.recognition.badConnections(), 0);
}

void TestRecognitionConnection::messagesArriveWholeAndInOrder()
{
    ConnectionRig rig;
    QVERIFY(rig.listen());
    rig.createConnection();
    rig.connection->start();
    QTRY_VERIFY_WITH_TIMEOUT(rig.hasStart(0), 20000);
    const QStringList sent{QStringLiteral("{\"type\":\"MID_TEXT\",\"result\":\"你\"}"),
                           QStringLiteral("not json"), QString(70000, QLatin1Char('x')),
                           QStringLiteral("{\"err_no\":-3004}")};
    for (const QString &message : sent)
        QVERIFY(rig.recognition.sendText(message));
    QTRY_COMPARE_WITH_TIMEOUT(rig.messages.size(), sent.size(), 20000);
    QCOMPARE(rig.messages, sent);
    // Nothing the service says is answered on the wire, and the connection stays.
    QVERIFY(rig.recognition.connections().first().laterTexts.isEmpty());
    QCOMPARE(rig.recognition.connections().size(), 1);
}

void TestRecognitionConnection::audioOnlyThroughAnOpenGate()
{
    // Chunks handed over from the start, every 10 ms: those before the first connection's START
    // frame and the gate delay after it are dropped; after that every chunk arrives, in order. A
    // drop closes the gate until the next connection's own START frame and delay; what comes
    // meanwhile is kept and sent then (in frames of several chunks), bar what was in flight.
    ConnectionRig rig;
    QVERIFY(rig.listen());
    rig.createConnection();
    int next = 0;
    QTimer feeder;
    QObject::connect(&feeder, &QTimer::timeout, [&] { rig.connection->sendAudio(numberedChunk(next++)); });
    feeder.start(10);
    rig.connection->start();
    QVERIFY(!rig.connection->canSendAudio());
    QTRY_VERIFY_WITH_TIMEOUT(rig.recognition.frames().size() >= 20, 20000);
    QVERIFY(rig.connection->canSendAudio());
    rig.recognition.dropConnection();
    QTRY_VERIFY_WITH_TIMEOUT(rig.hasStart(1), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(
        rig.recognition.frames().size() >= 40 && rig.recognition.frames().last().connection == 1, 20000);
    feeder.stop();
    QTest::qWait(100);

    QCOMPARE(rig.recognition.badConnections(), 0);
    QByteArray handedOver;
    for (int n = 0; n < next; ++n)
        handedOver += numberedChunk(n);
    QVector<QByteArray> received(rig.recognition.connections().size());
    for (const RecognitionStandIn::Frame &frame : rig.recognition.frames()) {
        const RecognitionStandIn::Connection &c = rig.recognition.connections().at(frame.connection);
        QVERIFY2(c.startNs >= 0 && frame.arrivalNs >= c.startNs +
                                                          RecognitionConnection::kAudioGateDelayMs * kMs -
                                                          kGateSlackNs,
                 qPrintable(QStringLiteral("a frame %1 ms after its START frame")
                                .arg((frame.arrivalNs - c.startNs) / kMs)));
        received[frame.connection] += frame.data;
    }
    // Each connection's audio is one piece of what was handed over, in order; the first begins
    // after the first chunks (dropped before the gate). Across the drop nothing is repeated, and
    // no more is missing than was in flight (a few chunks).
    int previousEnd = -1;
    for (int i = 0; i < received.size(); ++i) {
        const QByteArray &audio = received.at(i);
        QVERIFY(audio.size() > 0);
        const int at = handedOver.indexOf(audio.left(2 * numberedChunk(0).size()));
        QVERIFY2(at >= 0 && handedOver.mid(at, audio.size()) == audio,
                 qPrintable(QStringLiteral("connection %1: not one piece of the audio handed over").arg(i)));
        if (previousEnd < 0)
            QVERIFY(at > 0);
        else
            QVERIFY2(at >= previousEnd && at <= previousEnd + 5 * numberedChunk(0).size(),
                     qPrintable(QStringLiteral("connection %1 begins at %2, the one before ended at %3")
                                    .arg(i)
                                    .arg(at)
                                    .arg(previousEnd)));
        previousEnd = at + audio.size();
    }
}

void TestRecognitionConnection::reconnectsAfterEachDrop()
{
    ConnectionRig rig;
    QVERIFY(rig.listen());
    rig.createConnection();
    rig.connection->start();
    constexpr int kDrops = 3;
    for (int i = 0; i < kDrops; ++i) {
        QTRY_VERIFY_WITH_TIMEOUT(rig.hasStart(i), 20000);
        // Drops before and after the audio gate would have opened.
        if (i == 1)
            QTest::qWait(1300);
        rig.recognition.dropConnection();
        QTRY_VERIFY_WITH_TIMEOUT(rig.hasStart(i + 1), 20000);
    }
    const QVector<RecognitionStandIn::Connection> &connections = rig.recognition.connections();
    QCOMPARE(connections.size(), kDrops + 1);
    for (int i = 1; i < connections.size(); ++i) {
        const qint64 delay = connections.at(i).openedNs - connections.at(i - 1).closedNs;
        QVERIFY2(delay >= 480 * kMs && delay < 5000 * kMs, qPrintable(QString::number(delay / kMs)));
    }
    QCOMPARE(rig.recognition.badConnections(), 0);
    QVERIFY(rig.messages.isEmpty());
}

void TestRecognitionConnection::unreachableServiceIsRetried()
{
    // A port on which nothing listens.
    quint16 port = 0;
    {
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        port = probe.serverPort();
    }
    LogRecorder log;
    ConnectionRig rig;
    QVERIFY(rig.listen());
    QUrl url = rig.recognition.url();
    url.setPort(port);
    rig.createConnection({{QStringLiteral("recognitionUrl"), url.toString()}});
    rig.connection->start();
    // Every 500 ms a new attempt, each logged.
    QTRY_VERIFY_WITH_TIMEOUT(
        log.count(QStringLiteral("QWebSocket::error: QAbstractSocket::ConnectionRefusedError")) >= 3, 20000);
    QVERIFY(log.count(QStringLiteral("QWebSocket::stateChanged: QAbstractSocket::ConnectingState")) >= 3);
    QVERIFY(rig.messages.isEmpty());

    // The service comes up: the next attempt connects and starts a stream.
    RecognitionStandIn late;
    if (!late.listen(TestCertificates::Server::Trusted, port))
        QSKIP("the probed port was taken in the meantime");
    QTRY_VERIFY_WITH_TIMEOUT(!late.connections().isEmpty() && late.connections().first().startFrameOk, 20000);
}

void TestRecognitionConnection::wrongCertificateRefused()
{
    LogRecorder log;
    ConnectionRig rig;
    QVERIFY(rig.listen(TestCertificates::Server::Rogue));
    rig.createConnection();
    rig.connection->start();
    // The handshake fails, is logged, and is tried again and again.
    QTRY_VERIFY_WITH_TIMEOUT(log.count(QStringLiteral("QWebSocket::sslErrors:")) >= 2, 20000);
    QVERIFY(log.count(QStringLiteral("QWebSocket::error:")) >= 2);
    QVERIFY(log.count(QStringLiteral("QWebSocket::connected")) == 0);
    QCOMPARE(rig.recognition.connections().size(), 0);
    QVERIFY(rig.messages.isEmpty());
}

void TestRecognitionConnection::brokenConnectionIsReplaced()
{
    LogRecorder log;
    ConnectionRig rig;
    QVERIFY(rig.listen());
    rig.createConnection();
    rig.connection->start();
    QTRY_VERIFY_WITH_TIMEOUT(rig.hasStart(0), 20000);
    // Bytes that are not TLS: the client's TLS layer fails on them and the stream is dead, even
    // though the TCP connection is still open. A new one replaces it.
    QVERIFY(rig.recognition.corruptConnection());
    QTRY_VERIFY_WITH_TIMEOUT(log.count(QStringLiteral("QWebSocket::error:")) >= 1, 20000);
    QTRY_VERIFY_WITH_TIMEOUT(rig.hasStart(1), 20000);
    QCOMPARE(rig.recognition.badConnections(), 0);
    QVERIFY(rig.recognition.sendResult(QStringLiteral("MID_TEXT"), QStringLiteral("still listening")));
    QTRY_COMPARE_WITH_TIMEOUT(rig.messages.size(), 1, 20000);
    QVERIFY(rig.messages.first().contains(QStringLiteral("still listening")));
}

void TestRecognitionConnection::stopEndsTheConnection()
{
    ConnectionRig rig;
    QVERIFY(rig.listen());
    rig.createConnection();
    rig.connection->start();
    QTRY_VERIFY_WITH_TIMEOUT(rig.hasStart(0), 20000);
    rig.connection->stop();
    QVERIFY(!rig.connection->canSendAudio());
    QTRY_VERIFY_WITH_TIMEOUT(!rig.recognition.isClientConnected(), 20000);
    // No new attempt follows.
    QTest::qWait(RecognitionConnection::kReconnectDelayMs + 700);
    QCOMPARE(rig.recognition.connections().size(), 1);
}

TALVIK_TEST_MAIN(TestRecognitionConnection)
#include "TestRecognitionConnection.moc"
