#include "PulseAudioServer.h"
#include "RecognitionConnection.h"
#include "RecognitionRig.h"
#include "ServiceStatus.h"
#include "TestMain.h"
#include "TranslationManager.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <memory>

namespace {

constexpr qint64 kMs = 1000000; // nanoseconds
// Delays measured at the stand-in: from the close of one connection to the opening of the next,
// which takes the TCP, TLS and WebSocket handshakes on top of the wait.
constexpr qint64 kEarlyNs = 30 * kMs;
constexpr qint64 kLateNs = 600 * kMs;

// Short waits, so that a sequence of them fits in seconds; their ratios are the program's.
constexpr int kFirstMs = 100;
constexpr int kMaxMs = 800;
constexpr int kRefusedMs = 2000;

class BackoffRig : public RecognitionRig
{
public:
    void createConnection(const QMap<QString, QString> &service = {}, int worksAfterMs = 60000)
    {
        createConfig(service);
        connection = std::make_unique<RecognitionConnection>(config.data());
        connection->setReconnectDelays(kFirstMs, kMaxMs, kRefusedMs, worksAfterMs);
    }

    // Waits from the close of connection i - 1 to the opening of connection i, in ms.
    qint64 delayBefore(int i) const
    {
        const auto &c = recognition.connections();
        return (c.at(i).openedNs - c.at(i - 1).closedNs) / kMs;
    }

    std::unique_ptr<RecognitionConnection> connection;
};

bool within(qint64 delayMs, qint64 expectedMs)
{
    return delayMs * kMs >= expectedMs * kMs - kEarlyNs && delayMs * kMs <= expectedMs * kMs + kLateNs;
}

// A port on which nothing listens.
quint16 closedPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    return probe.serverPort();
}

} // namespace

// How soon the connection to the recognition service is tried again, and why it says it waits:
// against the local stand-in, with the waits measured where the stand-in sees the attempts.
class TestConnectionBackoff : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void failingAttemptsWaitLongerAndLonger();
    void workingConnectionResetsTheWait();
    void refusedAccount_data();
    void refusedAccount();
    void changedAccountIsTriedAtOnce();
    void dropReasons_data();
    void dropReasons();
    void keyNeverLogged();
    void statusFollowsTheConnection();
    void translationErrorsInTheStatus_data();
    void translationErrorsInTheStatus();
    void translationQueueInTheStatus();

private:
    PulseAudioServer m_Sound;
};

void TestConnectionBackoff::initTestCase()
{
    QVERIFY2(m_Sound.startUnreachable(), qPrintable(m_Sound.errorString()));
    QVERIFY2(TestCertificates::instance().isValid(), qPrintable(TestCertificates::instance().error()));
}

void TestConnectionBackoff::failingAttemptsWaitLongerAndLonger()
{
    // The service takes each connection and closes it right after the START frame: no attempt
    // works, each waits twice as long as the one before, up to the cap.
    BackoffRig rig;
    QVERIFY(rig.listen());
    QObject::connect(&rig.recognition, &RecognitionStandIn::sig_StartFrameReceived, &rig.recognition,
                     [&rig] { rig.recognition.dropConnection(); });
    rig.createConnection();
    QSignalSpy reconnecting(rig.connection.get(), &RecognitionConnection::sig_Reconnecting);
    rig.connection->start();
    QTRY_VERIFY_WITH_TIMEOUT(rig.recognition.connections().size() >= 6, 20000);
    const QList<qint64> expected{kFirstMs, 2 * kFirstMs, 4 * kFirstMs, kMaxMs, kMaxMs};
    QList<qint64> measured;
    for (int i = 1; i <= expected.size(); ++i)
        measured << rig.delayBefore(i);
    for (int i = 0; i < expected.size(); ++i)
        QVERIFY2(within(measured.at(i), expected.at(i)),
                 qPrintable(QStringLiteral("waits %1")
                                .arg(QVariant::fromValue(measured).toStringList().join(QLatin1Char(' ')))));
    qInfo("waits between failing attempts (ms): %lld %lld %lld %lld %lld", measured.at(0), measured.at(1),
          measured.at(2), measured.at(3), measured.at(4));
    // Each told, with the wait it announced and why: the service closed the connection.
    QVERIFY(reconnecting.size() >= 5);
    for (int i = 0; i < 5; ++i) {
        QCOMPARE(reconnecting.at(i).at(0).value<ServiceStatus::DropReason>(),
                 ServiceStatus::DropReason::ClosedByService);
        QCOMPARE(reconnecting.at(i).at(1).toInt(), int(expected.at(i)));
    }
}

void TestConnectionBackoff::workingConnectionResetsTheWait()
{
    BackoffRig rig;
    QVERIFY(rig.listen());
    rig.createConnection({}, 300);
    QSignalSpy working(rig.connection.get(), &RecognitionConnection::sig_Working);
    rig.connection->start();

    // Connection 0 stays open long enough to work, then drops: the next attempt comes after the
    // first wait. Connection 1 fails at once: the wait doubles.
    QTRY_VERIFY_WITH_TIMEOUT(working.size() == 1, 20000);
    rig.recognition.dropConnection();
    QTRY_VERIFY_WITH_TIMEOUT(rig.hasStart(1), 20000);
    rig.recognition.dropConnection();
    QTRY_VERIFY_WITH_TIMEOUT(rig.hasStart(2), 20000);
    // Connection 2 works by bringing a result before the time is up, then drops.
    QVERIFY(rig.recognition.sendResult(QStringLiteral("MID_TEXT"), QStringLiteral("你好")));
    QTRY_VERIFY_WITH_TIMEOUT(working.size() == 2, 20000);
    rig.recognition.dropConnection();
    QTRY_VERIFY_WITH_TIMEOUT(rig.hasStart(3), 20000);

    QVERIFY2(within(rig.delayBefore(1), kFirstMs), qPrintable(QString::number(rig.delayBefore(1))));
    QVERIFY2(within(rig.delayBefore(2), 2 * kFirstMs), qPrintable(QString::number(rig.delayBefore(2))));
    QVERIFY2(within(rig.delayBefore(3), kFirstMs), qPrintable(QString::number(rig.delayBefore(3))));
    qInfo("after a working connection: %lld ms; after a failed one: %lld ms; after a result: %lld ms",
          rig.delayBefore(1), rig.delayBefore(2), rig.delayBefore(3));
}

void TestConnectionBackoff::refusedAccount_data()
{
    QTest::addColumn<int>("errNo");
    QTest::addColumn<bool>("resultFirst");
    QTest::addColumn<bool>("refused");

    QTest::newRow("-3004 authentication") << -3004 << false << true;
    QTest::newRow("-3008 START parameters") << -3008 << false << true;
    QTest::newRow("other error, then close") << -3005 << false << true;
    QTest::newRow("other error after a result") << -3005 << true << false;
}

void TestConnectionBackoff::refusedAccount()
{
    QFETCH(int, errNo);
    QFETCH(bool, resultFirst);
    QFETCH(bool, refused);

    BackoffRig rig;
    QVERIFY(rig.listen());
    rig.createConnection();
    QSignalSpy refusals(rig.connection.get(), &RecognitionConnection::sig_AccountRefused);
    QSignalSpy reconnecting(rig.connection.get(), &RecognitionConnection::sig_Reconnecting);
    rig.connection->start();
    QTRY_VERIFY_WITH_TIMEOUT(rig.hasStart(0), 20000);
    if (resultFirst)
        QVERIFY(rig.recognition.sendResult(QStringLiteral("MID_TEXT"), QStringLiteral("你好")));
    QVERIFY(
        rig.recognition.sendText(QStringLiteral("{\"err_no\":%1,\"err_msg\":\"refused here\"}").arg(errNo)));
    // The service closes after its message.
    QTest::qWait(200);
    rig.recognition.dropConnection();
    QTRY_VERIFY_WITH_TIMEOUT(rig.hasStart(1), 20000);

    if (refused) {
        QCOMPARE(refusals.size(), 1);
        QCOMPARE(refusals.first().at(0).toInt(), errNo);
        QCOMPARE(refusals.first().at(1).toString(), QStringLiteral("refused here"));
        QCOMPARE(refusals.first().at(2).toInt(), kRefusedMs);
        QVERIFY2(within(rig.delayBefore(1), kRefusedMs), qPrintable(QString::number(rig.delayBefore(1))));
    } else {
        QCOMPARE(refusals.size(), 0);
        QCOMPARE(reconnecting.size(), 1);
        QCOMPARE(reconnecting.first().at(0).value<ServiceStatus::DropReason>(),
                 ServiceStatus::DropReason::ClosedByService);
        QCOMPARE(reconnecting.first().at(2).toInt(), errNo);
        QVERIFY2(within(rig.delayBefore(1), kFirstMs), qPrintable(QString::number(rig.delayBefore(1))));
    }
}

void TestConnectionBackoff::changedAccountIsTriedAtOnce()
{
    // A refused account waits its long wait, until the user enters another one.
    BackoffRig rig;
    QVERIFY(rig.listen());
    rig.recognition.setExpectedCredentials(12345678, QStringLiteral("right-key"));
    rig.recognition.setRefusesWrongCredentials(true);
    rig.createConnection();
    constexpr int kRefusedWaitMs = 60000;
    rig.connection->setReconnectDelays(kFirstMs, kMaxMs, kRefusedWaitMs, 60000);
    QSignalSpy refusals(rig.connection.get(), &RecognitionConnection::sig_AccountRefused);
    rig.connection->start();
    QTRY_VERIFY_WITH_TIMEOUT(refusals.size() == 1, 20000);
    QCOMPARE(refusals.first().at(0).toInt(), -3004);
    QTest::qWait(300);
    QCOMPARE(rig.recognition.connections().size(), 1);

    const qint64 changedNs = RecognitionStandIn::nowNs();
    rig.connection->accountChanged();
    QTRY_VERIFY_WITH_TIMEOUT(rig.recognition.connections().size() == 2, 20000);
    const qint64 afterMs = (rig.recognition.connections().at(1).openedNs - changedNs) / kMs;
    // At once, not after the refused account's wait: what it takes is a connection's handshake,
    // which a busy machine makes slower.
    QVERIFY2(afterMs < kRefusedWaitMs / 10, qPrintable(QString::number(afterMs)));
}

void TestConnectionBackoff::dropReasons_data()
{
    QTest::addColumn<QString>("scenario");
    QTest::addColumn<ServiceStatus::DropReason>("reason");

    QTest::newRow("host not found") << "host" << ServiceStatus::DropReason::HostNotFound;
    QTest::newRow("connection refused") << "port" << ServiceStatus::DropReason::ConnectionRefused;
    QTest::newRow("certificate not trusted")
        << "certificate" << ServiceStatus::DropReason::CertificateNotTrusted;
    QTest::newRow("handshake timed out") << "mute" << ServiceStatus::DropReason::HandshakeTimedOut;
    QTest::newRow("closed by the service") << "drop" << ServiceStatus::DropReason::ClosedByService;
}

void TestConnectionBackoff::dropReasons()
{
    QFETCH(QString, scenario);
    QFETCH(ServiceStatus::DropReason, reason);

    BackoffRig rig;
    QVERIFY(rig.listen(scenario == QLatin1String("certificate") ? TestCertificates::Server::Rogue
                                                                : TestCertificates::Server::Trusted));
    // A server that takes the TCP connection and never says a word.
    QTcpServer mute;
    QVERIFY(mute.listen(QHostAddress::LocalHost));
    QUrl url = rig.recognition.url();
    if (scenario == QLatin1String("host"))
        url.setHost(QStringLiteral("no-such-host.invalid"));
    else if (scenario == QLatin1String("port"))
        url.setPort(closedPort());
    else if (scenario == QLatin1String("mute"))
        url.setPort(mute.serverPort());
    rig.createConnection({{QStringLiteral("recognitionUrl"), url.toString()}});
    rig.connection->setTimeouts(500, 10000);
    QSignalSpy reconnecting(rig.connection.get(), &RecognitionConnection::sig_Reconnecting);
    rig.connection->start();
    if (scenario == QLatin1String("drop")) {
        QTRY_VERIFY_WITH_TIMEOUT(rig.hasStart(0), 20000);
        rig.recognition.dropConnection();
    }
    QTRY_VERIFY_WITH_TIMEOUT(!reconnecting.isEmpty(), 20000);
    QCOMPARE(reconnecting.first().at(0).value<ServiceStatus::DropReason>(), reason);
    QCOMPARE(reconnecting.first().at(1).toInt(), kFirstMs);
}

void TestConnectionBackoff::keyNeverLogged()
{
    // With every category on, nothing the connection logs holds the app key.
    const QString key = QStringLiteral("SecretKey123456789");
    LogRecorder log;
    BackoffRig rig;
    QVERIFY(rig.listen());
    rig.recognition.setExpectedCredentials(87654321, key);
    rig.createConnection({{QStringLiteral("recognitionAppId"), QStringLiteral("87654321")},
                          {QStringLiteral("recognitionAppKey"), key}});
    rig.connection->start();
    QTRY_VERIFY_WITH_TIMEOUT(rig.hasStart(0), 20000);
    QVERIFY(rig.recognition.connections().first().startFrameOk);
    rig.recognition.dropConnection();
    QTRY_VERIFY_WITH_TIMEOUT(rig.hasStart(1), 20000);

    const QStringList sent = log.withLabel(QStringLiteral("sendText:"));
    QCOMPARE(sent.size(), 2);
    QVERIFY2(sent.first().contains(QStringLiteral("\\\"appkey\\\":\\\"Se***\\\"")), qPrintable(sent.first()));
    for (const QString &line : log.lines())
        QVERIFY2(!line.contains(key) && !line.contains(key.mid(2)), qPrintable(line));
}

void TestConnectionBackoff::statusFollowsTheConnection()
{
    // The recognizer's status through a refused built-in account, then a working one.
    RecognitionRig rig;
    QVERIFY(rig.listen());
    rig.recognition.setExpectedCredentials(12345678, QStringLiteral("right-key"));
    rig.recognition.setRefusesWrongCredentials(true);
    rig.create();
    rig.recognizer->setReconnectDelays(kFirstMs, kMaxMs, 60000, 300);
    ServiceStatus *status = rig.recognizer->status();
    QCOMPARE(status->report().kind, ServiceStatus::Kind::Connecting);
    rig.recognizer->connection()->start();

    QTRY_COMPARE_WITH_TIMEOUT(status->report().kind, ServiceStatus::Kind::RecognitionAccountRefused, 20000);
    ServiceStatus::Report report = status->report();
    QCOMPARE(report.severity, ServiceStatus::Severity::Error);
    // The placeholder account is in use: an account is needed.
    QVERIFY(report.accountNeeded);
    QVERIFY2(report.detail.contains(QStringLiteral("-3004")), qPrintable(report.detail));

    // The service now takes the built-in account; the user's change of settings tries again.
    rig.recognition.setRefusesWrongCredentials(false);
    rig.recognition.setExpectedCredentials(ServiceSettings::defaults().recognitionAppId,
                                           ServiceSettings::defaults().recognitionAppKey);
    rig.recognizer->connection()->accountChanged();
    QTRY_COMPARE_WITH_TIMEOUT(status->report().kind, ServiceStatus::Kind::Listening, 20000);
    QCOMPARE(status->report().severity, ServiceStatus::Severity::Ok);

    // A drop: reconnecting, with the reason and a countdown.
    rig.recognition.stop();
    QTRY_COMPARE_WITH_TIMEOUT(status->report().kind, ServiceStatus::Kind::Reconnecting, 20000);
}

void TestConnectionBackoff::translationErrorsInTheStatus_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<ServiceStatus::Kind>("kind");

    for (const char *code : {"52003", "54001", "54004", "58000", "58001", "58002", "90107"})
        QTest::newRow(code) << QString::fromLatin1(code) << ServiceStatus::Kind::TranslationAccountRefused;
    QTest::newRow("52001 busy") << QStringLiteral("52001") << ServiceStatus::Kind::TranslationFailing;
    QTest::newRow("no answer") << QString() << ServiceStatus::Kind::TranslationFailing;
}

void TestConnectionBackoff::translationErrorsInTheStatus()
{
    QFETCH(QString, code);
    QFETCH(ServiceStatus::Kind, kind);

    RecognitionRig rig;
    QVERIFY(rig.listen());
    if (code.isEmpty()) {
        rig.translation.setMode(TranslationStandIn::Mode::HttpError);
    } else {
        rig.translation.setMode(TranslationStandIn::Mode::Custom);
        rig.translation.setCustomBody(
            QStringLiteral("{\"error_code\":\"%1\",\"error_msg\":\"from the service\"}").arg(code).toUtf8());
    }
    rig.create();
    ServiceStatus *status = rig.recognizer->status();
    rig.recognizer->connection()->start();
    QTRY_VERIFY_WITH_TIMEOUT(rig.hasStart(0), 20000);
    QVERIFY(rig.recognition.sendResult(QStringLiteral("FIN_TEXT"), QStringLiteral("你好。")));
    QTRY_COMPARE_WITH_TIMEOUT(status->report().kind, kind, 20000);
    const ServiceStatus::Report report = status->report();
    if (!code.isEmpty()) {
        QVERIFY2(report.detail.contains(code) && report.detail.contains(QStringLiteral("from the service")),
                 qPrintable(report.detail));
    }
    // The built-in translation account is in use: a refusal asks for an account.
    QCOMPARE(report.accountNeeded, kind == ServiceStatus::Kind::TranslationAccountRefused);

    // A translation that works clears it.
    rig.translation.setMode(TranslationStandIn::Mode::Success);
    QVERIFY(rig.recognition.sendResult(QStringLiteral("FIN_TEXT"), QStringLiteral("再见。")));
    QTRY_VERIFY_WITH_TIMEOUT(status->report().kind != kind, 20000);
}

void TestConnectionBackoff::translationQueueInTheStatus()
{
    // At the entry tier's pace, a fast speaker's sentences queue up: the status tells how many
    // wait; a service that says "too many requests" is shown slowing them, not failing them.
    RecognitionRig rig;
    QVERIFY(rig.listen());
    rig.create();
    ServiceStatus *status = rig.recognizer->status();
    TranslationManager *translator = rig.recognizer->translationManager();
    translator->setDelays(TranslationManager::kRequestTimeoutMs, 300, 60000);
    rig.recognizer->setReconnectDelays(kFirstMs, kMaxMs, kRefusedMs, 300);
    rig.recognizer->connection()->start();
    QTRY_COMPARE_WITH_TIMEOUT(status->report().kind, ServiceStatus::Kind::Listening, 20000);

    for (int i = 0; i < 9; ++i)
        QVERIFY(rig.recognition.sendResult(QStringLiteral("FIN_TEXT"), QStringLiteral("第 %1 句。").arg(i)));
    QTRY_COMPARE_WITH_TIMEOUT(status->report().kind, ServiceStatus::Kind::TranslationBehind, 20000);
    QVERIFY2(status->report().text.contains(QString::number(translator->waitingCount())),
             qPrintable(status->report().text));
    QCOMPARE(status->report().severity, ServiceStatus::Severity::Info);

    rig.translation.setMode(TranslationStandIn::Mode::ServiceError); // 54003
    QTRY_COMPARE_WITH_TIMEOUT(status->report().kind, ServiceStatus::Kind::TranslationSlowed, 20000);
    QCOMPARE(status->report().severity, ServiceStatus::Severity::Warning);
    // Retries are not failures: no caption shows failed meanwhile.
    for (const TranslationData &change : qAsConst(rig.changes))
        QVERIFY(change.status != TranslateFailed);

    rig.translation.setMode(TranslationStandIn::Mode::Success);
    QTRY_COMPARE_WITH_TIMEOUT(translator->waitingCount(), 0, 60000);
    QTRY_COMPARE_WITH_TIMEOUT(status->report().kind, ServiceStatus::Kind::Listening, 20000);
    for (const TranslationData &change : qAsConst(rig.changes))
        QVERIFY(change.status != TranslateFailed);
}

TALVIK_TEST_MAIN(TestConnectionBackoff)
#include "TestConnectionBackoff.moc"
