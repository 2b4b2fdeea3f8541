/*
 * Drives RecognitionProbe against a local RecognitionStandIn over TLS with the test CA, and checks
 * what reaches the wire and the sig_Finished report (a success flag and a message) for a working
 * account, refused credentials, a connection the service drops, certificate, port and address
 * faults, a silent server, a restart and deletion mid-run. Each test builds its settings with
 * values() and its probe with probe(), which shortens the timings. A QSignalSpy on sig_Finished
 * counts the reports, so a second one would show. LogCatcher replaces the global Qt message
 * handler while it lives, so the key can be looked for in every log line.
 */
#include "RecognitionProbe.h"
#include "RecognitionStandIn.h"
#include "ServiceErrors.h"
#include "ServiceSettings.h"
#include "TestCertificates.h"
#include "TestMain.h"

#include <QLoggingCategory>
#include <QPointer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>

namespace {

const qint64 kAppId = 12345678;
const QString kAppKey = QStringLiteral("Zx9Wv8Ut7Sr6Qp5On4Ml3Kj2");

// Every log line written while it exists.
class LogCatcher
{
public:
    // s_Lines is static and shared, so it is cleared first to hold only this catcher's lines. The
    // filter rule turns on debug output for every talvik.* category so the probe's own lines reach
    // handle(). The handler being replaced is kept for the destructor.
    LogCatcher()
    {
        s_Lines.clear();
        s_Previous = qInstallMessageHandler(&LogCatcher::handle);
        QLoggingCategory::setFilterRules(QStringLiteral("talvik.*.debug=true"));
    }
    ~LogCatcher()
    {
        // Puts the earlier handler back and clears the filter rules, so later tests log as usual.
        qInstallMessageHandler(s_Previous);
        QLoggingCategory::setFilterRules(QString());
    }
    static QStringList lines() { return s_Lines; }

private:
    // Keeps only the message text and passes nothing on to the earlier handler, so output is
    // swallowed while a catcher exists.
    static void handle(QtMsgType, const QMessageLogContext &, const QString &message) { s_Lines << message; }

    static inline QtMessageHandler s_Previous = nullptr;
    static inline QStringList s_Lines;
};

// A port on 127.0.0.1 where nothing listens.
quint16 closedPort()
{
    // Port 0 by default lets the system choose a free port; once the server is closed nothing
    // listens on it.
    QTcpServer server;
    server.listen(QHostAddress::LocalHost);
    const quint16 port = server.serverPort();
    server.close();
    return port;
}

} // namespace

// The recognition test button's probe against the local stand-in: what goes on the wire, and
// what it reports for a working account, a refused one and connections that fail.
class TestRecognitionProbe : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void worksAndSendsStartAndSilence();
    void refusedAccount();
    void closedWithoutMessage();
    void connectionFailures_data();
    void connectionFailures();
    void handshakeTimesOut();
    void restartReportsOnce();
    void deletedWhileRunning();

private:
    // Trusting the test CA, aimed at `url`, with the test account.
    ServiceSettings values(const QUrl &url) const;
    RecognitionProbe *probe(QObject *parent) const;
};

void TestRecognitionProbe::initTestCase()
{
    QVERIFY2(TestCertificates::instance().isValid(), qPrintable(TestCertificates::instance().error()));
}

ServiceSettings TestRecognitionProbe::values(const QUrl &url) const
{
    ServiceSettings s = ServiceSettings::defaults();
    s.recognitionUrl = url;
    s.recognitionAppId = kAppId;
    s.recognitionAppKey = kAppKey;
    s.extraCaCertificates = {TestCertificates::instance().caCertificate()};
    return s;
}

// handshakeTimesOut passes 500 as the first value and expects the timeout report after at least
// 450 ms, so the first value bounds the wait for a connection; 3000 here leaves room for a slow
// TLS handshake.
RecognitionProbe *TestRecognitionProbe::probe(QObject *parent) const
{
    auto *p = new RecognitionProbe(parent);
    // The same silence, faster; the service must stay quiet for 400 ms after it.
    p->setTimings(3000, 20, 400);
    return p;
}

void TestRecognitionProbe::worksAndSendsStartAndSilence()
{
    LogCatcher log;
    RecognitionStandIn standIn;
    QVERIFY(standIn.listen());
    standIn.setExpectedCredentials(kAppId, kAppKey);
    standIn.setRefusesWrongCredentials(true);
    QObject owner;
    RecognitionProbe *p = probe(&owner);
    QSignalSpy finished(p, &RecognitionProbe::sig_Finished);

    p->start(values(standIn.url()));
    QVERIFY(p->isRunning());
    QVERIFY(finished.wait(10000));
    QCOMPARE(finished.size(), 1);
    QCOMPARE(finished.at(0).at(0).toBool(), true);
    QCOMPARE(finished.at(0).at(1).toString(), QStringLiteral("可以使用"));
    QVERIFY(!p->isRunning());

    // One connection: the START frame byte for byte, then one second of 16 kHz 16-bit silence in
    // 100 ms chunks; and the probe hangs up once it has its answer.
    QCOMPARE(standIn.connections().size(), 1);
    const RecognitionStandIn::Connection &c = standIn.connections().first();
    QCOMPARE(c.startFrame, RecognitionStandIn::startFrame(kAppId, kAppKey));
    QVERIFY(c.startFrameOk);
    QCOMPARE(c.framesBeforeStart, 0);
    QVERIFY(c.laterTexts.isEmpty());
    // 16000 samples a second at 2 bytes each is 32000 bytes; a 100 ms chunk is 1600 samples, 3200
    // bytes, and ten chunks make the second.
    QCOMPARE(standIn.frames().size(), 10);
    for (const RecognitionStandIn::Frame &frame : standIn.frames())
        QCOMPARE(frame.data.size(), 3200);
    QCOMPARE(standIn.audio(), QByteArray(32000, '\0'));
    QTRY_VERIFY_WITH_TIMEOUT(standIn.connections().first().closedNs >= 0, 5000);

    // The key never shows in a log line.
    QVERIFY(!log.lines().isEmpty());
    for (const QString &line : log.lines())
        QVERIFY2(!line.contains(kAppKey), qPrintable(line));
}

void TestRecognitionProbe::refusedAccount()
{
    RecognitionStandIn standIn;
    QVERIFY(standIn.listen());
    standIn.setExpectedCredentials(kAppId, QStringLiteral("theRightKeyIsAnotherOne1"));
    standIn.setRefusesWrongCredentials(true);
    QObject owner;
    RecognitionProbe *p = probe(&owner);
    QSignalSpy finished(p, &RecognitionProbe::sig_Finished);

    p->start(values(standIn.url()));
    QVERIFY(finished.wait(10000));
    QCOMPARE(finished.at(0).at(0).toBool(), false);
    QCOMPARE(finished.at(0).at(1).toString(),
             ServiceErrors::recognitionError(-3004, QStringLiteral("auth failed")));
    // Waiting past the 400 ms quiet period lets a second report, had one followed, be counted.
    QTest::qWait(600);
    QCOMPARE(finished.size(), 1);
}

void TestRecognitionProbe::closedWithoutMessage()
{
    RecognitionStandIn standIn;
    QVERIFY(standIn.listen());
    // Dropping the connection as soon as the START frame arrives makes the service close before it
    // answers; only the start of the report is compared.
    connect(&standIn, &RecognitionStandIn::sig_StartFrameReceived, &standIn,
            &RecognitionStandIn::dropConnection);
    QObject owner;
    RecognitionProbe *p = probe(&owner);
    QSignalSpy finished(p, &RecognitionProbe::sig_Finished);

    p->start(values(standIn.url()));
    QVERIFY(finished.wait(10000));
    QCOMPARE(finished.at(0).at(0).toBool(), false);
    QVERIFY2(finished.at(0).at(1).toString().startsWith(QStringLiteral("识别服务关闭了连接")),
             qPrintable(finished.at(0).at(1).toString()));
}

void TestRecognitionProbe::connectionFailures_data()
{
    // "rogue" serves a certificate not signed by the test CA; "no extra CA" removes the test CA
    // from the trusted set, so even the trusted certificate fails; "refused" aims at closedPort();
    // "bad url" passes an empty QUrl. Both certificate rows expect the same message.
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("message");
    QTest::newRow("certificate not signed by a trusted CA")
        << QStringLiteral("rogue") << QStringLiteral("服务器的证书不受信任");
    QTest::newRow("test CA not trusted")
        << QStringLiteral("no extra CA") << QStringLiteral("服务器的证书不受信任");
    QTest::newRow("nothing listens") << QStringLiteral("refused") << QStringLiteral("服务器拒绝了连接");
    QTest::newRow("address not usable") << QStringLiteral("bad url") << QStringLiteral("识别服务地址无效");
}

void TestRecognitionProbe::connectionFailures()
{
    QFETCH(QString, fault);
    QFETCH(QString, message);
    RecognitionStandIn standIn;
    QVERIFY(standIn.listen(fault == QLatin1String("rogue") ? TestCertificates::Server::Rogue
                                                           : TestCertificates::Server::Trusted));
    ServiceSettings v = values(standIn.url());
    if (fault == QLatin1String("no extra CA"))
        v.extraCaCertificates.clear();
    if (fault == QLatin1String("refused")) {
        QUrl url = standIn.url();
        url.setPort(closedPort());
        v.recognitionUrl = url;
    }
    if (fault == QLatin1String("bad url"))
        v.recognitionUrl = QUrl();

    QObject owner;
    RecognitionProbe *p = probe(&owner);
    QSignalSpy finished(p, &RecognitionProbe::sig_Finished);
    p->start(v);
    QVERIFY(finished.wait(10000));
    QCOMPARE(finished.at(0).at(0).toBool(), false);
    QCOMPARE(finished.at(0).at(1).toString(), message);
    // The pause lets a late second report show. startNs stays negative for a connection that never
    // sent a START frame, so the loop below proves nothing reached the service.
    QTest::qWait(200);
    QCOMPARE(finished.size(), 1);
    // Nothing reached the service.
    for (const RecognitionStandIn::Connection &c : standIn.connections())
        QVERIFY(c.startNs < 0);
}

void TestRecognitionProbe::handshakeTimesOut()
{
    // Accepts the TCP connection and never says a word.
    QTcpServer silent;
    // The listening socket accepts at TCP level but nothing ever reads or writes, so the TLS
    // handshake gets no reply and only the probe's timeout ends the attempt.
    QVERIFY(silent.listen(QHostAddress::LocalHost));
    QObject owner;
    auto *p = new RecognitionProbe(&owner);
    p->setTimings(500, 20, 400);
    QSignalSpy finished(p, &RecognitionProbe::sig_Finished);
    QUrl url(QStringLiteral("wss://127.0.0.1/realtime_asr"));
    url.setPort(silent.serverPort());

    QElapsedTimer clock;
    clock.start();
    p->start(values(url));
    QVERIFY(finished.wait(10000));
    // With a 500 ms timeout, 450 ms leaves 50 ms of timer slack.
    QVERIFY2(clock.elapsed() >= 450, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(finished.at(0).at(0).toBool(), false);
    QCOMPARE(finished.at(0).at(1).toString(), QStringLiteral("连接超时"));
    // A pending connection shows the probe did reach the port, so the report comes from the
    // timeout and not from a refusal.
    QTRY_VERIFY(silent.hasPendingConnections());
}

void TestRecognitionProbe::restartReportsOnce()
{
    RecognitionStandIn standIn;
    QVERIFY(standIn.listen());
    standIn.setExpectedCredentials(kAppId, kAppKey);
    QObject owner;
    RecognitionProbe *p = probe(&owner);
    QSignalSpy finished(p, &RecognitionProbe::sig_Finished);

    // Started again once the first test is under way: the first one ends silently.
    p->start(values(standIn.url()));
    // Waiting for the first frame means the restart lands while the first run is sending its
    // silence.
    QTRY_VERIFY_WITH_TIMEOUT(!standIn.frames().isEmpty(), 10000);
    p->start(values(standIn.url()));
    QVERIFY(finished.wait(10000));
    QTest::qWait(600);
    QCOMPARE(finished.size(), 1);
    QCOMPARE(finished.at(0).at(0).toBool(), true);
    QCOMPARE(standIn.connections().size(), 2);
    QVERIFY(standIn.connections().first().closedNs >= 0);
    // The second connection got its whole second of silence.
    int secondBytes = 0;
    for (const RecognitionStandIn::Frame &frame : standIn.frames())
        secondBytes += frame.connection == 1 ? frame.data.size() : 0;
    // 32000 bytes is the full second, so the second run counts its silence from zero rather than
    // carrying on the first run's.
    QCOMPARE(secondBytes, 32000);
}

void TestRecognitionProbe::deletedWhileRunning()
{
    RecognitionStandIn standIn;
    QVERIFY(standIn.listen());
    standIn.setExpectedCredentials(kAppId, kAppKey);

    // Deleted while connecting, and while sending.
    for (const bool afterStart : {false, true}) {
        // With no parent the probe is owned only by this loop, and the QPointer turns null once it
        // is deleted.
        QPointer<RecognitionProbe> p = probe(nullptr);
        QSignalSpy finished(p.data(), &RecognitionProbe::sig_Finished);
        p->start(values(standIn.url()));
        if (afterStart)
            QTRY_VERIFY_WITH_TIMEOUT(standIn.connectedClients() == 1 && !standIn.frames().isEmpty(), 10000);
        delete p.data();
        QCOMPARE(finished.size(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(standIn.connectedClients(), 0, 5000);
        standIn.clearRecords();
    }
}

TALVIK_TEST_MAIN(TestRecognitionProbe)
#include "TestRecognitionProbe.moc"
