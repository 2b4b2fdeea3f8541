#include "ServiceErrors.h"
#include "ServiceSettings.h"
#include "TestCertificates.h"
#include "TestMain.h"
#include "TranslationProbe.h"
#include "TranslationStandIn.h"

#include <QPointer>
#include <QSignalSpy>
#include <QTcpServer>

namespace {

const QString kAppId = QStringLiteral("20240101000012345");
const QString kSecret = QStringLiteral("Sk1Hc1Nu2Mr1Oo3An4Iq");

} // namespace

// The translation test button's probe against the local stand-in.
class TestTranslationProbe : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void works();
    void failures_data();
    void failures();
    void restartReportsOnce();
    void deletedWhileRunning();

private:
    // Builds settings that point at url with the test account; secret defaults to kSecret.
    ServiceSettings values(const QUrl &url, const QString &secret = kSecret) const;
};

void TestTranslationProbe::initTestCase()
{
    QVERIFY2(TestCertificates::instance().isValid(), qPrintable(TestCertificates::instance().error()));
}

ServiceSettings TestTranslationProbe::values(const QUrl &url, const QString &secret) const
{
    // Starts from the defaults so that only the fields this probe uses differ.
    ServiceSettings s = ServiceSettings::defaults();
    s.translationUrl = url;
    s.translationAppId = kAppId;
    s.translationSecretKey = secret;
    s.extraCaCertificates = {TestCertificates::instance().caCertificate()};
    return s;
}

void TestTranslationProbe::works()
{
    TranslationStandIn standIn;
    QVERIFY(standIn.listen());
    standIn.setCredentials(kAppId, kSecret);
    standIn.setTranslation(QStringLiteral("你好"), QStringLiteral("Hello"));
    TranslationProbe probe;
    QSignalSpy finished(&probe, &TranslationProbe::sig_Finished);

    probe.start(values(standIn.url()));
    // start() returns before any answer arrives, and the probe stays running until sig_Finished.
    QVERIFY(probe.isRunning());
    QVERIFY(finished.wait(10000));
    QCOMPARE(finished.size(), 1);
    // sig_Finished arguments: index 0 is success, and index 1 is the translation on success or the
    // message on failure.
    QCOMPARE(finished.at(0).at(0).toBool(), true);
    QCOMPARE(finished.at(0).at(1).toString(), QStringLiteral("Hello"));
    QVERIFY(!probe.isRunning());

    // One signed request for "你好" from Chinese to English with the account as typed.
    QCOMPARE(standIn.requests().size(), 1);
    const TranslationStandIn::Request &r = standIn.requests().first();
    QCOMPARE(r.q, QStringLiteral("你好"));
    QCOMPARE(r.from, QStringLiteral("zh"));
    QCOMPARE(r.to, QStringLiteral("en"));
    QCOMPARE(r.appId, kAppId);
    QVERIFY(r.signatureOk);
}

void TestTranslationProbe::failures_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("message");
    // These two rows expect the text ServiceErrors builds from the service's code and message, so
    // they follow any change of wording there.
    QTest::newRow("wrong secret key")
        << QStringLiteral("wrong key")
        << ServiceErrors::translationError(QStringLiteral("54001"), QStringLiteral("Invalid Sign"));
    QTest::newRow("service error") << QStringLiteral("service error")
                                   << ServiceErrors::translationError(QStringLiteral("54003"),
                                                                      QStringLiteral("Invalid Access Limit"));
    QTest::newRow("untrusted certificate")
        << QStringLiteral("rogue") << QStringLiteral("服务器的证书不受信任");
    QTest::newRow("nothing listens") << QStringLiteral("refused") << QStringLiteral("服务器拒绝了连接");
    QTest::newRow("no answer") << QStringLiteral("never") << QStringLiteral("翻译服务没有在时限内回答");
    QTest::newRow("answer not JSON") << QStringLiteral("garbage") << QStringLiteral("翻译服务的回答无法读取");
    QTest::newRow("address not usable") << QStringLiteral("bad url") << QStringLiteral("翻译服务地址无效");
}

void TestTranslationProbe::failures()
{
    QFETCH(QString, fault);
    QFETCH(QString, message);
    TranslationStandIn standIn;
    // Only the rogue row listens with the other certificate; every other row keeps the trusted
    // one, so its error comes from its own fault alone.
    QVERIFY(standIn.listen(fault == QLatin1String("rogue") ? TestCertificates::Server::Rogue
                                                           : TestCertificates::Server::Trusted));
    standIn.setCredentials(kAppId, kSecret);
    ServiceSettings v =
        values(standIn.url(), fault == QLatin1String("wrong key") ? QStringLiteral("wrong") : kSecret);
    if (fault == QLatin1String("service error"))
        standIn.setMode(TranslationStandIn::Mode::ServiceError);
    if (fault == QLatin1String("never"))
        standIn.setMode(TranslationStandIn::Mode::Never);
    if (fault == QLatin1String("garbage"))
        standIn.setMode(TranslationStandIn::Mode::Garbage);
    // A QTcpServer takes a free localhost port and is closed again before the probe starts, so
    // nothing accepts on that port and the connection is refused.
    if (fault == QLatin1String("refused")) {
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost));
        QUrl url = standIn.url();
        url.setPort(server.serverPort());
        server.close();
        v.translationUrl = url;
    }
    if (fault == QLatin1String("bad url"))
        v.translationUrl = QUrl();

    TranslationProbe probe;
    // One second, so the never-answering row times out well inside the ten-second wait below.
    probe.setTimeout(1000);
    QSignalSpy finished(&probe, &TranslationProbe::sig_Finished);
    probe.start(v);
    QVERIFY(finished.wait(10000));
    QCOMPARE(finished.at(0).at(0).toBool(), false);
    QCOMPARE(finished.at(0).at(1).toString(), message);
    // The pause gives any late second emission time to arrive before the count is checked; each
    // run must report exactly once.
    QTest::qWait(200);
    QCOMPARE(finished.size(), 1);
}

void TestTranslationProbe::restartReportsOnce()
{
    TranslationStandIn standIn;
    QVERIFY(standIn.listen());
    standIn.setCredentials(kAppId, kSecret);
    // A 300 ms delay keeps the first request unanswered while start() is called a second time.
    standIn.setAnswerDelay(300);
    TranslationProbe probe;
    QSignalSpy finished(&probe, &TranslationProbe::sig_Finished);

    probe.start(values(standIn.url()));
    QTRY_COMPARE_WITH_TIMEOUT(standIn.requests().size(), 1, 10000);
    probe.start(values(standIn.url()));
    QVERIFY(finished.wait(10000));
    // 600 ms covers the delayed answer to the first request; if the abandoned run still reported,
    // the count would be 2.
    QTest::qWait(600);
    QCOMPARE(finished.size(), 1);
    QCOMPARE(finished.at(0).at(0).toBool(), true);
    QCOMPARE(standIn.requests().size(), 2);
}

void TestTranslationProbe::deletedWhileRunning()
{
    TranslationStandIn standIn;
    QVERIFY(standIn.listen());
    standIn.setCredentials(kAppId, kSecret);
    standIn.setAnswerDelay(300);
    // Heap-allocated so it can be deleted while its request is still pending.
    QPointer<TranslationProbe> probe = new TranslationProbe;
    QSignalSpy finished(probe.data(), &TranslationProbe::sig_Finished);
    probe->start(values(standIn.url()));
    QTRY_COMPARE_WITH_TIMEOUT(standIn.requests().size(), 1, 10000);
    delete probe.data();
    QTest::qWait(600);
    QCOMPARE(finished.size(), 0);
}

TALVIK_TEST_MAIN(TestTranslationProbe)
#include "TestTranslationProbe.moc"
