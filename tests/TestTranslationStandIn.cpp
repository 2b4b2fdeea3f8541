#include "ServiceSettings.h"
#include "TestCertificates.h"
#include "TestMain.h"
#include "TranslationRequest.h"
#include "TranslationStandIn.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <chrono>
#include <memory>

namespace {

qint64 steadyNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// What a client saw of one answer.
struct Seen
{
    int status = 0;
    QString errorCode;
    QByteArray connection;
};

} // namespace

Q_DECLARE_METATYPE(TranslationStandIn::Failure)

// The translation stand-in's service limits and failures, as a client sees them. The tests of the
// translation client rely on them, so they are checked on their own here.
class TestTranslationStandIn : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void rateLimitSlidingWindow();
    void failureShare_data();
    void failureShare();
    void keepAlive_data();
    void keepAlive();

private:
    Seen ask(const QString &text);

    std::unique_ptr<TranslationStandIn> m_StandIn;
    std::unique_ptr<QNetworkAccessManager> m_Network;
    ServiceSettings m_Service;
    int m_Salt = 0;
    QSslConfiguration m_Ssl;
};

void TestTranslationStandIn::initTestCase()
{
    QVERIFY2(TestCertificates::instance().isValid(), qPrintable(TestCertificates::instance().error()));
}

void TestTranslationStandIn::init()
{
    m_StandIn = std::make_unique<TranslationStandIn>();
    QVERIFY(m_StandIn->listen());
    m_Network = std::make_unique<QNetworkAccessManager>();
    m_Service = ServiceSettings::defaults();
    m_Service.translationUrl = m_StandIn->url();
    m_Service.extraCaCertificates = {TestCertificates::instance().caCertificate()};
    m_Ssl = QSslConfiguration();
}

void TestTranslationStandIn::cleanup()
{
    m_Network.reset();
    m_StandIn.reset();
}

// One signed request, as the program sends it, waited for.
Seen TestTranslationStandIn::ask(const QString &text)
{
    QNetworkRequest request = TranslationRequest::build(m_Service, text, QStringLiteral("zh"),
                                                        QStringLiteral("en"), QString::number(++m_Salt));
    // Built once: a configuration with extra CAs reads the system's CA bundle.
    if (m_Ssl.isNull())
        m_Ssl = m_Service.sslConfiguration();
    request.setSslConfiguration(m_Ssl);
    QNetworkReply *reply = m_Network->get(request);
    QSignalSpy finished(reply, &QNetworkReply::finished);
    Seen seen;
    if (!finished.wait(10000)) {
        reply->abort();
        reply->deleteLater();
        return seen;
    }
    seen.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    seen.errorCode =
        QJsonDocument::fromJson(reply->readAll()).object().value(QStringLiteral("error_code")).toString();
    seen.connection = reply->rawHeader("Connection");
    reply->deleteLater();
    return seen;
}

void TestTranslationStandIn::rateLimitSlidingWindow()
{
    // One connection: no handshake between the requests.
    m_StandIn->setKeepAlive(true);
    m_StandIn->setRateLimit(2);
    const QString limited = QStringLiteral("54003");
    const QVector<TranslationStandIn::Request> &requests = m_StandIn->requests();

    // Two within a second are answered, the third is refused.
    QCOMPARE(ask(QStringLiteral("一")).errorCode, QString());
    QCOMPARE(ask(QStringLiteral("二")).errorCode, QString());
    QCOMPARE(ask(QStringLiteral("三")).errorCode, limited);
    const qint64 lastAdmittedNs = requests.at(1).arrivalNs;

    // Refusals later in the same second (a machine this slow cannot show it)...
    if (steadyNs() - requests.at(0).arrivalNs > 700000000)
        QSKIP("the requests came too slowly to tell anything");
    QTest::qWait(100);
    QCOMPARE(ask(QStringLiteral("四")).errorCode, limited);
    QTest::qWait(100);
    QCOMPARE(ask(QStringLiteral("五")).errorCode, limited);

    // ...do not fill the window: a second after the two answered, two more are answered and the
    // next is refused again.
    while (steadyNs() < lastAdmittedNs + 1010000000)
        QTest::qWait(5);
    QCOMPARE(ask(QStringLiteral("六")).errorCode, QString());
    QCOMPARE(ask(QStringLiteral("七")).errorCode, QString());
    QCOMPARE(ask(QStringLiteral("八")).errorCode, limited);
    // Otherwise the refusals had left the window of the sixth before it came.
    QVERIFY2(requests.at(5).arrivalNs - requests.at(3).arrivalNs < 1000000000,
             "the requests came too slowly to tell anything");

    // The stand-in's record agrees with what the client saw.
    QCOMPARE(requests.size(), 8);
    QCOMPARE(m_StandIn->countErrorCode(limited), 4);
    for (const TranslationStandIn::Request &r : requests)
        QCOMPARE(r.httpStatus, 200);
    QVERIFY(requests.at(5).arrivalNs - lastAdmittedNs >= 1000000000);
}

void TestTranslationStandIn::failureShare_data()
{
    QTest::addColumn<TranslationStandIn::Failure>("failure");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("errorCode");

    QTest::newRow("52001") << TranslationStandIn::Failure::Timeout << 200 << QStringLiteral("52001");
    QTest::newRow("52002") << TranslationStandIn::Failure::SystemError << 200 << QStringLiteral("52002");
    QTest::newRow("HTTP 500") << TranslationStandIn::Failure::HttpError << 500 << QString();
}

void TestTranslationStandIn::failureShare()
{
    QFETCH(TranslationStandIn::Failure, failure);
    QFETCH(int, status);
    QFETCH(QString, errorCode);

    // Every third request fails, and only those.
    m_StandIn->setFailureShare(3, failure);
    QVector<int> failedAt;
    for (int i = 1; i <= 7; ++i) {
        const Seen seen = ask(QStringLiteral("第%1句").arg(i));
        if (seen.status != 200 || !seen.errorCode.isEmpty()) {
            QCOMPARE(seen.status, status);
            QCOMPARE(seen.errorCode, errorCode);
            failedAt.append(i);
        }
    }
    QCOMPARE(failedAt, QVector<int>({3, 6}));
    QCOMPARE(m_StandIn->requests().at(2).httpStatus, status);
    QCOMPARE(m_StandIn->requests().at(2).errorCode, errorCode);
    QCOMPARE(m_StandIn->requests().at(3).httpStatus, 200);
    QCOMPARE(m_StandIn->requests().at(3).errorCode, QString());
}

void TestTranslationStandIn::keepAlive_data()
{
    QTest::addColumn<bool>("keepAlive");
    QTest::addColumn<QByteArray>("connection");
    QTest::addColumn<int>("openAfterwards");

    QTest::newRow("closes (default)") << false << QByteArray("close") << 0;
    QTest::newRow("keeps alive") << true << QByteArray("keep-alive") << 1;
}

void TestTranslationStandIn::keepAlive()
{
    QFETCH(bool, keepAlive);
    QFETCH(QByteArray, connection);
    QFETCH(int, openAfterwards);

    if (keepAlive)
        m_StandIn->setKeepAlive(true);
    for (int i = 1; i <= 3; ++i) {
        const Seen seen = ask(QStringLiteral("第%1句").arg(i));
        QCOMPARE(seen.status, 200);
        QCOMPARE(seen.errorCode, QString());
        QCOMPARE(seen.connection, connection);
    }
    QCOMPARE(m_StandIn->requests().size(), 3);
    // One request after another over one connection, or a connection each.
    QTRY_COMPARE(m_StandIn->openConnections(), openAfterwards);
}

TALVIK_TEST_MAIN(TestTranslationStandIn)

#include "TestTranslationStandIn.moc"
