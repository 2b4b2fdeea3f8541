#include "ConfigManager.h"
#include "PipelineFixture.h"
#include "PulseAudioServer.h"
#include "TestCertificates.h"
#include "TestMain.h"
#include "TranslationManager.h"
#include "TranslationStandIn.h"

#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUrlQuery>
#include <algorithm>
#include <chrono>
#include <climits>
#include <memory>

namespace {

constexpr qint64 kMs = 1000000; // nanoseconds

// The steady clock the stand-in stamps arrivals with.
qint64 steadyNowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
const QString zh = QStringLiteral("zh");
const QString en = QStringLiteral("en");

// A translation client on a config.ini of its own, pointing at the stand-in, with the given pace.
class QueueRig
{
public:
    bool listen() { return dir.isValid() && standIn.listen(); }

    TranslationManager *create(int requestsPerSecond)
    {
        config = std::make_unique<ConfigManager>(writeConfigIni(
            dir.path(),
            {{QStringLiteral("translationUrl"), standIn.url().toString()},
             {QStringLiteral("caCertificates"), TestCertificates::instance().caFile()},
             {QStringLiteral("translationRequestsPerSecond"), QString::number(requestsPerSecond)}}));
        config->setTranslationLanguage(zh, en);
        manager = std::make_unique<TranslationManager>(config.get());
        QObject::connect(manager.get(), &TranslationManager::sig_TranslationFinished,
                         [this](const QString &src) { translated.append(src); });
        QObject::connect(manager.get(), &TranslationManager::sig_TranslationFailed,
                         [this](const QString &src) { failed.append(src); });
        return manager.get();
    }

    // Answers of the stand-in with this error code.
    int answered(const QString &code) const
    {
        const auto &requests = standIn.requests();
        return int(
            std::count_if(requests.cbegin(), requests.cend(),
                          [&code](const TranslationStandIn::Request &r) { return r.errorCode == code; }));
    }

    QTemporaryDir dir;
    TranslationStandIn standIn;
    std::unique_ptr<ConfigManager> config;
    std::unique_ptr<TranslationManager> manager;
    QStringList translated;
    QStringList failed;
};

} // namespace

// The translation client's queue against a stand-in of the service that enforces its access
// limit: the pace, what is in flight, retries, shared requests and timeouts, as the service
// sees them.
class TestTranslationQueue : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void requestsAreEvenlySpaced();
    void burstAgainstALimitedBusyService();
    void lectureAtTheEntryTier();
    void timeoutCountsFromSending();
    void rateLimitHalvesThePace();
    void accountErrorFailsAtOnce();
    void queuedSentencesKeepTheirPair();

private:
    PulseAudioServer m_Sound;
};

void TestTranslationQueue::initTestCase()
{
    QVERIFY2(m_Sound.startUnreachable(), qPrintable(m_Sound.errorString()));
    QVERIFY2(TestCertificates::instance().isValid(), qPrintable(TestCertificates::instance().error()));
}

void TestTranslationQueue::requestsAreEvenlySpaced()
{
    // Twelve sentences at once at 10 a second, against a service that takes its time: they reach
    // it a tenth of a second apart, in order, never more than six at a time.
    QueueRig rig;
    QVERIFY(rig.listen());
    rig.standIn.setAnswerDelay(800);
    TranslationManager *manager = rig.create(10);
    int mostInFlight = 0;
    QObject::connect(&rig.standIn, &TranslationStandIn::sig_RequestReceived, manager,
                     [&] { mostInFlight = qMax(mostInFlight, manager->inFlightCount()); });
    QStringList sent;
    for (int i = 0; i < 12; ++i) {
        sent << QStringLiteral("句子 %1").arg(i);
        manager->translate(sent.last());
    }
    QCOMPARE(manager->waitingCount(), 11);
    QTRY_COMPARE_WITH_TIMEOUT(rig.translated.size(), sent.size(), 20000);
    QVERIFY(rig.failed.isEmpty());

    const auto &requests = rig.standIn.requests();
    QCOMPARE(requests.size(), sent.size());
    QVector<qint64> gapsNs;
    for (int i = 0; i < requests.size(); ++i) {
        QCOMPARE(requests.at(i).q, sent.at(i));
        if (i > 0)
            gapsNs.append(requests.at(i).arrivalNs - requests.at(i - 1).arrivalNs);
    }
    std::sort(gapsNs.begin(), gapsNs.end());
    const qint64 medianGapNs = gapsNs.at(gapsNs.size() / 2);
    qInfo("gaps between arrivals: shortest %lld ms, median %lld ms; most in flight: %d", gapsNs.first() / kMs,
          medianGapNs / kMs, mostInFlight);
    // Spread out, not in bursts: sent a tenth of a second apart and a tenth more. A request whose
    // handshake took longer arrives late and shortens the gap after it, by however long a busy
    // machine made it wait; the median gap is the pacing's. And never more than ten within a
    // second where the service counts them.
    QVERIFY2(medianGapNs >= 100 * kMs, qPrintable(QString::number(medianGapNs / kMs)));
    for (int i = 10; i < requests.size(); ++i) {
        const qint64 windowMs = (requests.at(i).arrivalNs - requests.at(i - 10).arrivalNs) / kMs;
        QVERIFY2(windowMs >= 1000, qPrintable(QStringLiteral("11 requests within %1 ms").arg(windowMs)));
    }
    // Answers take 0.8 s: the client would have had eight out at 10 a second.
    QCOMPARE(mostInFlight, TranslationManager::kMaxInFlight);
}

void TestTranslationQueue::burstAgainstALimitedBusyService()
{
    // 3,000 final sentences within a second, paced at 100 a second against a service that
    // allows 100 a second and answers one request in ten "busy": every one is translated.
    QueueRig rig;
    QVERIFY(rig.listen());
    rig.standIn.setRateLimit(100);
    rig.standIn.setFailureShare(10, TranslationStandIn::Failure::Timeout);
    rig.standIn.setKeepAlive(true);
    TranslationManager *manager = rig.create(100);
    constexpr int kSentences = 3000;
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < kSentences; ++i)
        manager->translate(QStringLiteral("第 %1 句。").arg(i));
    QVERIFY(clock.elapsed() < 1000);
    QTRY_VERIFY_WITH_TIMEOUT(rig.translated.size() + rig.failed.size() == kSentences, 120000);
    qInfo("%d translated in %lld ms; %d requests, %d answered busy, %d answered 54003", rig.translated.size(),
          clock.elapsed(), int(rig.standIn.requests().size()), rig.answered(QStringLiteral("52001")),
          rig.answered(QStringLiteral("54003")));
    QCOMPARE(rig.failed.size(), 0);
    QCOMPARE(rig.translated.size(), kSentences);
    QCOMPARE(manager->waitingCount(), 0);
}

void TestTranslationQueue::lectureAtTheEntryTier()
{
    // A sentence every 2 s, some 0.5 s apart, at the default pace against the entry tier's one
    // request a second: all translated, the limit never hit.
    QueueRig rig;
    QVERIFY(rig.listen());
    rig.standIn.setRateLimit(1);
    TranslationManager *manager = rig.create(ServiceSettings::kDefaultRequestsPerSecond);
    const QList<int> gapsMs{0, 2000, 500, 2000, 500, 500, 2000, 2000};
    for (int i = 0; i < gapsMs.size(); ++i) {
        QTest::qWait(gapsMs.at(i));
        manager->translate(QStringLiteral("讲座第 %1 句。").arg(i));
    }
    QTRY_COMPARE_WITH_TIMEOUT(rig.translated.size(), gapsMs.size(), 20000);
    QCOMPARE(rig.failed.size(), 0);
    QCOMPARE(rig.answered(QStringLiteral("54003")), 0);
    QCOMPARE(rig.standIn.requests().size(), gapsMs.size());
}

void TestTranslationQueue::timeoutCountsFromSending()
{
    // A service that never answers: each request is given up its timeout after it reached the
    // service, however long it waited in the queue before.
    constexpr int kTimeoutMs = 600;
    QueueRig rig;
    QVERIFY(rig.listen());
    rig.standIn.setMode(TranslationStandIn::Mode::Never);
    TranslationManager *manager = rig.create(1000);
    // Long retry pauses: only the first request of each sentence is looked at.
    manager->setDelays(kTimeoutMs, 60000, 1000);
    QHash<QString, qint64> givenUpNs;
    QObject::connect(manager->findChild<QNetworkAccessManager *>(), &QNetworkAccessManager::finished, manager,
                     [&givenUpNs](QNetworkReply *reply) {
                         const QString q =
                             QUrlQuery(reply->url()).queryItemValue(QStringLiteral("q"), QUrl::FullyDecoded);
                         givenUpNs.insert(q, steadyNowNs());
                     });
    for (int i = 0; i < 15; ++i)
        manager->translate(QStringLiteral("s%1").arg(i));
    // Six at a time: the last three wait for two rounds of timeouts.
    QTRY_COMPARE_WITH_TIMEOUT(givenUpNs.size(), 15, 20000);
    // Counted from the queue, a request that waited a round would be given up as soon as it went
    // out. Counted from sending, it is given up its timeout after it left: after it arrived, less
    // the trip there (a TLS handshake, which a busy machine makes slower), and a timer's lateness.
    for (const TranslationStandIn::Request &request : rig.standIn.requests()) {
        const qint64 afterArrivalMs = (givenUpNs.value(request.q) - request.arrivalNs) / kMs;
        QVERIFY2(
            afterArrivalMs >= kTimeoutMs / 2 && afterArrivalMs < kTimeoutMs + 500,
            qPrintable(
                QStringLiteral("%1 given up %2 ms after it arrived").arg(request.q).arg(afterArrivalMs)));
    }
    QVERIFY(rig.failed.isEmpty());
    QCOMPARE(manager->waitingCount(), 15);
}

void TestTranslationQueue::rateLimitHalvesThePace()
{
    QueueRig rig;
    QVERIFY(rig.listen());
    rig.standIn.setMode(TranslationStandIn::Mode::Custom);
    rig.standIn.setCustomBody(R"({"error_code":"54003","error_msg":"Invalid Access Limit"})");
    TranslationManager *manager = rig.create(10);
    manager->setDelays(TranslationManager::kRequestTimeoutMs, 100, 1500);
    QSignalSpy queue(manager, &TranslationManager::sig_QueueChanged);
    QCOMPARE(manager->requestsPerSecond(), 10.0);
    manager->translate(QStringLiteral("太快了"));
    QTRY_VERIFY_WITH_TIMEOUT(manager->isSlowedDown(), 20000);
    QCOMPARE(manager->requestsPerSecond(), 5.0);
    // Told while the retries go on; not failed.
    QVERIFY(
        std::any_of(queue.cbegin(), queue.cend(), [](const QList<QVariant> &a) { return a.at(1).toBool(); }));
    QVERIFY(rig.failed.isEmpty());
    // The service takes requests again: the retry is translated, and a while later the pace is
    // back.
    rig.standIn.setMode(TranslationStandIn::Mode::Success);
    QTRY_COMPARE_WITH_TIMEOUT(rig.translated.size(), 1, 20000);
    QTRY_VERIFY_WITH_TIMEOUT(!manager->isSlowedDown(), 20000);
    QCOMPARE(manager->requestsPerSecond(), 10.0);
    QVERIFY(rig.failed.isEmpty());
}

void TestTranslationQueue::accountErrorFailsAtOnce()
{
    QueueRig rig;
    QVERIFY(rig.listen());
    rig.standIn.setMode(TranslationStandIn::Mode::Custom);
    rig.standIn.setCustomBody(R"({"error_code":"54004","error_msg":"Please recharge"})");
    TranslationManager *manager = rig.create(1000);
    QSignalSpy requestFailed(manager, &TranslationManager::sig_RequestFailed);
    manager->translate(QStringLiteral("没有余额"));
    QTRY_COMPARE_WITH_TIMEOUT(rig.failed.size(), 1, 20000);
    QCOMPARE(rig.standIn.requests().size(), 1);
    QCOMPARE(requestFailed.size(), 1);
    QCOMPARE(requestFailed.first(),
             (QVariantList{QStringLiteral("54004"), QStringLiteral("Please recharge")}));
}

void TestTranslationQueue::queuedSentencesKeepTheirPair()
{
    // Sentences waiting when the user picks another pair go out with the pair they were
    // finished under; the same sentence under both pairs is two requests, and a failure under
    // one names its pair.
    QueueRig rig;
    QVERIFY(rig.listen());
    TranslationManager *manager = rig.create(5);
    QSignalSpy failed(manager, &TranslationManager::sig_TranslationFailed);
    manager->translate(QStringLiteral("一"));
    manager->translate(QStringLiteral("二"));
    rig.config->setTranslationLanguage(zh, QStringLiteral("jp"));
    manager->translate(QStringLiteral("二"));
    rig.standIn.setMode(TranslationStandIn::Mode::Custom);
    rig.standIn.setCustomBody(R"({"error_code":"58001","error_msg":"INVALID_TO_PARAM"})");
    QTRY_COMPARE_WITH_TIMEOUT(failed.size(), 3, 20000);
    const auto &requests = rig.standIn.requests();
    QCOMPARE(requests.size(), 3);
    QCOMPARE((QStringList{requests.at(0).q, requests.at(0).to}), (QStringList{QStringLiteral("一"), en}));
    QCOMPARE((QStringList{requests.at(1).q, requests.at(1).to}), (QStringList{QStringLiteral("二"), en}));
    QCOMPARE((QStringList{requests.at(2).q, requests.at(2).to}),
             (QStringList{QStringLiteral("二"), QStringLiteral("jp")}));
    QCOMPARE(failed.at(1), (QVariantList{QStringLiteral("二"), zh, en}));
    QCOMPARE(failed.at(2), (QVariantList{QStringLiteral("二"), zh, QStringLiteral("jp")}));
}

TALVIK_TEST_MAIN(TestTranslationQueue)
#include "TestTranslationQueue.moc"
