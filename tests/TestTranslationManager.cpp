/*
 * Drives TranslationManager against a local HTTPS server, TranslationStandIn, which records each
 * request, checks its signature and answers according to a mode or a custom body. Each test gets a
 * fresh temporary directory and a listening server from init(). makeManager() then writes a
 * config.ini that points at that server and the test CA, builds a ConfigManager with the zh to en
 * pair, and builds a manager with short retry delays. Results are read from the two manager
 * signals through QSignalSpy, from the server's request list and from log lines counted by
 * LogRecorder.
 */
#include "ConfigManager.h"
#include "PipelineFixture.h"
#include "PulseAudioServer.h"
#include "TestCertificates.h"
#include "TestMain.h"
#include "TranslationManager.h"
#include "TranslationStandIn.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTemporaryDir>

namespace {

// Retry waits start here, so the five retries of a failing sentence add about 1.55 s in all (50 +
// 100 + 200 + 400 + 800 ms).
constexpr int kFirstRetryMs = 50;
const QString zh = QStringLiteral("zh");
const QString en = QStringLiteral("en");

// Names of the query items in the order they were sent, so that the order itself can be compared.
QStringList keys(const QList<QPair<QString, QString>> &items)
{
    QStringList list;
    for (const auto &item : items)
        list.append(item.first);
    return list;
}

} // namespace

// The translation client against a local HTTPS stand-in of the translation service.
class TestTranslationManager : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void signedRequestCarriesTheSentence_data();
    void signedRequestCarriesTheSentence();
    void configuredCredentialsAreUsed();
    void languagePairOfTheRequestTime();
    void failures_data();
    void failures();
    void successCodeAndSegments_data();
    void successCodeAndSegments();
    void sameSentenceTwiceInFlight();
    void overlappingRequestsAcrossCacheClears();
    void unansweredRequestFailsAfterTimeout();
    void wrongCertificateRefused();

private:
    // Lives as long as the test object, so the unreachable server started in initTestCase() stays
    // in place for every test.
    PulseAudioServer m_Sound;
    // A manager on a config.ini pointing at the stand-in; `service` adds or overrides keys.
    TranslationManager *makeManager(const QMap<QString, QString> &service = {});

    // Per-test objects: init() replaces the directory and the server, and makeManager() replaces
    // the configuration and the manager.
    QScopedPointer<QTemporaryDir> m_Dir;
    QScopedPointer<TranslationStandIn> m_StandIn;
    QScopedPointer<ConfigManager> m_Config;
    QScopedPointer<TranslationManager> m_Manager;
};

void TestTranslationManager::initTestCase()
{
    // The configuration store looks for microphones; there is no sound server here.
    QVERIFY2(m_Sound.startUnreachable(), qPrintable(m_Sound.errorString()));
    // Every test points caCertificates at these certificates' CA file, so the whole case stops
    // here if they could not be made.
    QVERIFY2(TestCertificates::instance().isValid(), qPrintable(TestCertificates::instance().error()));
}

void TestTranslationManager::init()
{
    // A new directory per test keeps each config.ini apart; resetting the pointer deletes the
    // previous one.
    m_Dir.reset(new QTemporaryDir);
    QVERIFY(m_Dir->isValid());
    // listen() must succeed before makeManager() reads url() into translationUrl.
    m_StandIn.reset(new TranslationStandIn);
    QVERIFY(m_StandIn->listen());
}

void TestTranslationManager::cleanup()
{
    // The manager was built on m_Config.data(), so it goes first, then the configuration, and the
    // server last.
    m_Manager.reset();
    m_Config.reset();
    m_StandIn.reset();
}

TranslationManager *TestTranslationManager::makeManager(const QMap<QString, QString> &service)
{
    // Defaults every manager needs: the server's URL and the CA file against which its certificate
    // is verified.
    QMap<QString, QString> keys{{QStringLiteral("translationUrl"), m_StandIn->url().toString()},
                                {QStringLiteral("caCertificates"), TestCertificates::instance().caFile()}};
    // The pace of the fastest tier, unless a test sets its own: the pacing has tests of its own.
    keys.insert(QStringLiteral("translationRequestsPerSecond"), QStringLiteral("1000"));
    // The test's entries are inserted last, so they replace any default with the same key, the
    // request rate included.
    for (auto it = service.cbegin(); it != service.cend(); ++it)
        keys.insert(it.key(), it.value());
    m_Config.reset(new ConfigManager(writeConfigIni(m_Dir->path(), keys)));
    // The pair used by translate() calls that name none; the signal checks compare against zh and
    // en.
    m_Config->setTranslationLanguage(zh, en);
    m_Manager.reset(new TranslationManager(m_Config.data()));
    // Retries 50, 100, 200, 400 and 800 ms apart instead of seconds; the timeout stays.
    m_Manager->setDelays(TranslationManager::kRequestTimeoutMs, kFirstRetryMs, 1000);
    return m_Manager.data();
}

void TestTranslationManager::signedRequestCarriesTheSentence_data()
{
    // Each row holds text that reaches the server intact only if it is percent-encoded exactly
    // once: query delimiters, plus and percent, URL path and fragment characters, text that
    // already looks encoded, quotes and brackets, characters stored as UTF-16 surrogate pairs, and
    // leading, doubled and trailing spaces.
    QTest::addColumn<QString>("sentence");
    QTest::newRow("chinese") << QStringLiteral("今天天气很好。");
    QTest::newRow("query delimiters") << QStringLiteral("a & b = c");
    QTest::newRow("plus and percent") << QStringLiteral("1+1 is 100% two");
    QTest::newRow("fragment and path characters") << QStringLiteral("#1 /a?b;c:d@e");
    QTest::newRow("already encoded looking") << QStringLiteral("%E4%BD%A0 %2B %20");
    QTest::newRow("quotes and brackets") << QStringLiteral("\"it's\" <b>[x]{y}</b> \\ | ^ `");
    QTest::newRow("outside the basic plane") << QStringLiteral("😀 𝄞 ok");
    QTest::newRow("spaces kept") << QStringLiteral("  two  spaces  ");
    QTest::newRow("mixed") << QStringLiteral("你好, world! ¿Qué? Привет + حسنا");
}

void TestTranslationManager::signedRequestCarriesTheSentence()
{
    QFETCH(QString, sentence);
    TranslationManager *manager = makeManager();
    QSignalSpy finished(manager, &TranslationManager::sig_TranslationFinished);
    QSignalSpy failed(manager, &TranslationManager::sig_TranslationFailed);

    // Read before the call, so the salt can be bounded on both sides.
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    manager->translate(sentence);
    QVERIFY(finished.wait(20000));
    QCOMPARE(failed.count(), 0);

    // A single request, because a passing answer is never retried.
    QCOMPARE(m_StandIn->requests().size(), 1);
    const TranslationStandIn::Request request = m_StandIn->requests().first();
    QCOMPARE(request.method, QByteArray("GET"));
    QCOMPARE(request.path, QStringLiteral("/api/trans/vip/translate"));
    // The order is checked as well as the names, since keys() keeps the order in which they were
    // sent.
    QCOMPARE(keys(request.items),
             (QStringList{QStringLiteral("q"), QStringLiteral("from"), QStringLiteral("to"),
                          QStringLiteral("appid"), QStringLiteral("salt"), QStringLiteral("sign")}));
    // The server decodes q itself, so equality here means the encoding round-trips; the raw
    // request target is printed if the signature check fails.
    QCOMPARE(request.q, sentence);
    QCOMPARE(request.from, zh);
    QCOMPARE(request.to, en);
    QCOMPARE(request.appId, QStringLiteral("30417728815940263"));
    QVERIFY2(request.signatureOk, qPrintable(QString::fromLatin1(request.target)));
    // The signature is 32 characters, all in lower case.
    QCOMPARE(request.sign.size(), 32);
    QCOMPARE(request.sign, request.sign.toLower());
    bool numeric = false;
    // The salt must be a decimal number between the clock reading taken before translate() and
    // now, that is, a millisecond timestamp taken while sending.
    const qint64 salt = request.salt.toLongLong(&numeric);
    QVERIFY(numeric);
    QVERIFY(salt >= before && salt <= QDateTime::currentMSecsSinceEpoch());

    QCOMPARE(finished.count(), 1);
    // Arguments of sig_TranslationFinished: the source sentence, the translation, from and to.
    QCOMPARE(finished.first(),
             (QVariantList{sentence, TranslationStandIn::defaultTranslation(sentence, en), zh, en}));
    // The reply object is released once handled.
    QTRY_COMPARE(manager->findChildren<QNetworkReply *>().size(), 0);
}

void TestTranslationManager::configuredCredentialsAreUsed()
{
    // The server expects these credentials and config.ini carries the same ones in place of the
    // defaults; the secret may shape the signature but must not appear in the request target.
    m_StandIn->setCredentials(QStringLiteral("20240001"), QStringLiteral("another-secret"));
    TranslationManager *manager =
        makeManager({{QStringLiteral("translationAppId"), QStringLiteral("20240001")},
                     {QStringLiteral("translationSecretKey"), QStringLiteral("another-secret")}});
    QSignalSpy finished(manager, &TranslationManager::sig_TranslationFinished);
    manager->translate(QStringLiteral("hello"));
    QVERIFY(finished.wait(20000));
    QCOMPARE(m_StandIn->requests().first().appId, QStringLiteral("20240001"));
    QVERIFY(m_StandIn->requests().first().signatureOk);
    QVERIFY(!m_StandIn->requests().first().target.contains("another-secret"));
}

void TestTranslationManager::languagePairOfTheRequestTime()
{
    TranslationManager *manager = makeManager();
    QSignalSpy finished(manager, &TranslationManager::sig_TranslationFinished);
    manager->translate(QStringLiteral("first"));
    // Changed while the first request is in flight: it keeps the pair it was sent with.
    m_Config->setTranslationLanguage(en, QStringLiteral("jp"));
    manager->translate(QStringLiteral("second"));
    // The two answers can come back in either order, hence the wait on the count and the maps
    // keyed by sentence.
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 2, 20000);

    QCOMPARE(m_StandIn->requests().size(), 2);
    QMap<QString, QStringList> sentPairs;
    for (const auto &request : m_StandIn->requests())
        sentPairs.insert(request.q, {request.from, request.to});
    QCOMPARE(sentPairs.value(QStringLiteral("first")), (QStringList{zh, en}));
    QCOMPARE(sentPairs.value(QStringLiteral("second")), (QStringList{en, QStringLiteral("jp")}));
    QMap<QString, QStringList> answeredPairs;
    // The pair carried by each answer must equal the pair its request was sent with, not the
    // configuration at answer time.
    for (const auto &arguments : qAsConst(finished))
        answeredPairs.insert(arguments.at(0).toString(),
                             {arguments.at(2).toString(), arguments.at(3).toString()});
    QCOMPARE(answeredPairs, sentPairs);
}

void TestTranslationManager::failures_data()
{
    // mode picks how the server answers and body is used only in Custom mode; replyErrorLogged is
    // set only where the transport itself reports an error (HTTP 500), while in every other row a
    // reply arrives and is judged by its body.
    QTest::addColumn<int>("mode");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("replyErrorLogged");
    // Requests sent for the sentence: 1 for a final answer, 1 + 5 retries for a passing one.
    QTest::addColumn<int>("requests");

    const int custom = int(TranslationStandIn::Mode::Custom);
    // A retried failure costs 1 + kRetries requests; any other failure is final after the first.
    const int retried = 1 + TranslationManager::kRetries;
    QTest::newRow("rate limit, retried")
        << int(TranslationStandIn::Mode::ServiceError) << QByteArray() << false << retried;
    QTest::newRow("HTTP 500, retried")
        << int(TranslationStandIn::Mode::HttpError) << QByteArray() << true << retried;
    QTest::newRow("garbage body") << int(TranslationStandIn::Mode::Garbage) << QByteArray() << false << 1;
    QTest::newRow("empty body") << custom << QByteArray() << false << 1;
    QTest::newRow("JSON array") << custom << QByteArray("[{\"src\":\"x\",\"dst\":\"y\"}]") << false << 1;
    QTest::newRow("empty object") << custom << QByteArray("{}") << false << 1;
    // The retry happens whether error_code is a JSON number or a string; a boolean or object code
    // is not taken as retryable and fails at once.
    QTest::newRow("numeric rate limit code, retried")
        << custom << QByteArray("{\"error_code\":54003,\"error_msg\":\"limit\"}") << false << retried;
    QTest::newRow("busy, retried") << custom
                                   << QByteArray("{\"error_code\":\"52001\",\"error_msg\":\"TIMEOUT\"}")
                                   << false << retried;
    QTest::newRow("system error, retried")
        << custom << QByteArray("{\"error_code\":\"52002\",\"error_msg\":\"SYSTEM ERROR\"}") << false
        << retried;
    QTest::newRow("wrong signature, final")
        << custom << QByteArray("{\"error_code\":\"54001\",\"error_msg\":\"Invalid Sign\"}") << false << 1;
    QTest::newRow("boolean error code") << custom << QByteArray("{\"error_code\":true}") << false << 1;
    QTest::newRow("object error code") << custom << QByteArray("{\"error_code\":{\"code\":1}}") << false << 1;
    // A translation that is empty or only white space, U+3000 included, counts as a failure, not
    // an answer.
    QTest::newRow("empty translation")
        << custom
        << QByteArray("{\"from\":\"zh\",\"to\":\"en\",\"trans_result\":[{\"src\":\"@@\",\"dst\":\"\"}]}")
        << false << 1;
    QTest::newRow("white space translation")
        << custom
        << QByteArray(
               "{\"from\":\"zh\",\"to\":\"en\",\"trans_result\":[{\"src\":\"@@\",\"dst\":\" \\n\\u3000\"}]}")
        << false << 1;
    // An error code wins over a result in the same body.
    QTest::newRow("error code beside a result")
        << custom
        << QByteArray("{\"error_code\":\"54001\",\"from\":\"zh\",\"to\":\"en\","
                      "\"trans_result\":[{\"src\":\"@@\",\"dst\":\"x\"}]}")
        << false << 1;
    // Malformed trans_result data fails once, without retry.
    QTest::newRow("empty result list")
        << custom << QByteArray("{\"from\":\"zh\",\"to\":\"en\",\"trans_result\":[]}") << false << 1;
    QTest::newRow("result not a list")
        << custom << QByteArray("{\"from\":\"zh\",\"to\":\"en\",\"trans_result\":\"x\"}") << false << 1;
    QTest::newRow("segment fields of wrong types")
        << custom << QByteArray("{\"from\":\"zh\",\"to\":\"en\",\"trans_result\":[{\"src\":1,\"dst\":2}, 3]}")
        << false << 1;
    QTest::newRow("segment without dst")
        << custom << QByteArray("{\"from\":\"zh\",\"to\":\"en\",\"trans_result\":[{\"src\":\"@@\"}]}")
        << false << 1;
}

void TestTranslationManager::failures()
{
    QFETCH(int, mode);
    QFETCH(QByteArray, body);
    QFETCH(bool, replyErrorLogged);
    QFETCH(int, requests);
    // "@@" in a body stands for the sentence.
    const QString sentence = QStringLiteral("50% + 1 & more = 😀 \"q\"");
    // The sentence is JSON-encoded as a one-element array, and mid(2) and chopped(2) strip the ["
    // in front and the "] behind, so only the escaped string content replaces @@ and the body
    // stays valid JSON.
    body.replace("@@", QJsonDocument(QJsonArray{sentence}).toJson(QJsonDocument::Compact).mid(2).chopped(2));
    m_StandIn->setMode(TranslationStandIn::Mode(mode));
    m_StandIn->setCustomBody(body);
    // Created before the manager, so it records log lines from the first request on.
    LogRecorder log;
    TranslationManager *manager = makeManager();
    QSignalSpy finished(manager, &TranslationManager::sig_TranslationFinished);
    QSignalSpy failed(manager, &TranslationManager::sig_TranslationFailed);

    manager->translate(sentence);
    // failed fires only after the last attempt, so once it arrives the request count is final.
    QVERIFY(failed.wait(20000));
    QCOMPARE(m_StandIn->requests().size(), requests);
    for (const auto &request : m_StandIn->requests())
        QVERIFY(request.signatureOk && request.q == sentence);
    // The failure names the sentence exactly as it was sent, so it reaches its caption.
    QCOMPARE(failed.count(), 1);
    QCOMPARE(failed.first(), (QVariantList{sentence, zh, en}));
    QCOMPARE(finished.count(), 0);
    // Each attempt logs exactly one line: a reply error when the transport failed, otherwise a
    // translationFinished line for the body; a "retrying in" line comes before each of the
    // requests - 1 repeats.
    QCOMPARE(log.count(QStringLiteral("reply error:")), replyErrorLogged ? requests : 0);
    QCOMPARE(log.count(QStringLiteral("translationFinished:")), replyErrorLogged ? 0 : requests);
    QCOMPARE(log.count(QStringLiteral("retrying in")), requests - 1);
    // Reply objects are deleted later from the event loop, hence the retrying compare.
    QTRY_COMPARE(manager->findChildren<QNetworkReply *>().size(), 0);
}

void TestTranslationManager::successCodeAndSegments_data()
{
    // segments holds src, dst pairs; one sig_TranslationFinished is expected per pair.
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QStringList>("segments"); // src, dst pairs emitted, in order
    QTest::addColumn<bool>("fails");

    // An error_code holding the row's success code as text, or null, is not treated as an error.
    QTest::newRow("success code as text")
        << QByteArray(
               "{\"error_code\":\"52000\",\"from\":\"zh\",\"to\":\"en\",\"trans_result\":[{\"src\":\"@@\","
               "\"dst\":\"Good.\"}]}")
        << QStringList{QStringLiteral("@@"), QStringLiteral("Good.")} << false;
    QTest::newRow("null error code")
        << QByteArray("{\"error_code\":null,\"from\":\"zh\",\"to\":\"en\",\"trans_result\":[{\"src\":\"@@\","
                      "\"dst\":\"Good.\"}]}")
        << QStringList{QStringLiteral("@@"), QStringLiteral("Good.")} << false;
    // Each segment becomes its own signal, in body order, even one whose src is not the sentence
    // that was asked.
    QTest::newRow("two segments")
        << QByteArray("{\"from\":\"zh\",\"to\":\"en\",\"trans_result\":[{\"src\":\"@@\",\"dst\":\"One.\"},"
                      "{\"src\":\"second\",\"dst\":\"Two.\"}]}")
        << QStringList{QStringLiteral("@@"), QStringLiteral("One."), QStringLiteral("second"),
                       QStringLiteral("Two.")}
        << false;
    // An answer holding only other sentences still emits their segments, but the sentence that was
    // asked then fails.
    QTest::newRow("only other sentences")
        << QByteArray(
               "{\"from\":\"zh\",\"to\":\"en\",\"trans_result\":[{\"src\":\"other\",\"dst\":\"Other.\"}]}")
        << QStringList{QStringLiteral("other"), QStringLiteral("Other.")} << true;
    // The service reports the detected language for "auto"; the caption holds the pair it was
    // recognised with, so the answer carries that pair.
    QTest::newRow("service reports other codes")
        << QByteArray(
               "{\"from\":\"jp\",\"to\":\"kor\",\"trans_result\":[{\"src\":\"@@\",\"dst\":\"Good.\"}]}")
        << QStringList{QStringLiteral("@@"), QStringLiteral("Good.")} << false;
}

void TestTranslationManager::successCodeAndSegments()
{
    QFETCH(QByteArray, body);
    QFETCH(QStringList, segments);
    QFETCH(bool, fails);
    const QString sentence = QStringLiteral("好。");
    // Raw UTF-8 is enough here, unlike in failures(), because this sentence needs no JSON
    // escaping.
    body.replace("@@", sentence.toUtf8());
    segments.replaceInStrings(QStringLiteral("@@"), sentence);
    m_StandIn->setMode(TranslationStandIn::Mode::Custom);
    m_StandIn->setCustomBody(body);
    TranslationManager *manager = makeManager();
    QSignalSpy finished(manager, &TranslationManager::sig_TranslationFinished);
    QSignalSpy failed(manager, &TranslationManager::sig_TranslationFailed);

    manager->translate(sentence);
    // segments.size() / 2 signals, for example 2 for the two-segment row.
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), segments.size() / 2, 20000);
    // Both waits retry, so a failure that arrives after the segments is still counted.
    QTRY_COMPARE_WITH_TIMEOUT(failed.count(), fails ? 1 : 0, 20000);
    QTRY_COMPARE(manager->findChildren<QNetworkReply *>().size(), 0);
    for (int i = 0; i < finished.size(); ++i) {
        // Every signal carries zh and en, whatever from and to the body reports.
        QCOMPARE(finished.at(i), (QVariantList{segments.at(2 * i), segments.at(2 * i + 1), zh, en}));
    }
    if (fails)
        QCOMPARE(failed.first().first().toString(), sentence);
}

void TestTranslationManager::sameSentenceTwiceInFlight()
{
    // Asked once while it waits or is in flight; the same sentence under another pair is another
    // request, and a sentence answered before is asked again (the caption model keeps answers).
    m_StandIn->setAnswerDelay(300);
    TranslationManager *manager = makeManager();
    QSignalSpy finished(manager, &TranslationManager::sig_TranslationFinished);
    QSignalSpy failed(manager, &TranslationManager::sig_TranslationFailed);
    // Calls one, two and four are the same sentence and pair and make one request; call three
    // differs in target and makes a second one.
    manager->translate(QStringLiteral("again"));
    manager->translate(QStringLiteral("again"));
    manager->translate(QStringLiteral("again"), zh, QStringLiteral("jp"));
    manager->translate(QStringLiteral("again"));
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 2, 20000);
    // Waits past the 300 ms answer delay, so any late third answer or request would show up now.
    QTest::qWait(400);
    QCOMPARE(m_StandIn->requests().size(), 2);
    QCOMPARE(finished.count(), 2);
    QCOMPARE(failed.count(), 0);
    // Once answered, the sentence is no longer pending, so asking again sends a third request.
    manager->translate(QStringLiteral("again"));
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 3, 20000);
    QCOMPARE(m_StandIn->requests().size(), 3);
}

void TestTranslationManager::overlappingRequestsAcrossCacheClears()
{
    // Batches of requests: after an even batch everything is answered and the client may empty
    // its connection cache; an odd batch is followed at once by the next one. No request may be
    // lost or fail for the cache being emptied.
    LogRecorder log;
    TranslationManager *manager = makeManager();
    QSignalSpy finished(manager, &TranslationManager::sig_TranslationFinished);
    QSignalSpy failed(manager, &TranslationManager::sig_TranslationFailed);
    QStringList sent;
    // Batches of 3, 4, 5, 3, 4, ... sentences (3 + batch % 3) until at least three cache-clear
    // intervals' worth of requests are sent.
    for (int batch = 0; sent.size() < 3 * TranslationManager::kRequestsPerCacheClear; ++batch) {
        for (int i = 0; i < 3 + batch % 3; ++i) {
            sent << QStringLiteral("sentence %1").arg(sent.size());
            manager->translate(sent.last());
        }
        // Only even batches wait for all their answers; odd ones run straight into the next batch.
        if (batch % 2 == 0)
            QTRY_COMPARE_WITH_TIMEOUT(finished.count(), sent.size(), 20000);
    }
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), sent.size(), 20000);
    QCOMPARE(failed.count(), 0);
    QStringList translated;
    for (const QList<QVariant> &signal : finished)
        translated << signal.at(0).toString();
    // Answers may arrive in any order, so both lists are compared sorted.
    translated.sort();
    sent.sort();
    QCOMPARE(translated, sent);
    // At least two clears must have been logged during the run, so requests actually crossed them.
    QVERIFY(log.count(QStringLiteral("connection cache cleared")) >= 2);
}

void TestTranslationManager::unansweredRequestFailsAfterTimeout()
{
    // Mode::Never takes the request and never answers, so only the manager's own timeout can end
    // it.
    m_StandIn->setMode(TranslationStandIn::Mode::Never);
    LogRecorder log;
    TranslationManager *manager = makeManager();
    QSignalSpy failed(manager, &TranslationManager::sig_TranslationFailed);
    QElapsedTimer clock;
    clock.start();
    manager->translate(QStringLiteral("never answered"));
    // The program's own timeout once; then the retries, with a short one.
    QTRY_VERIFY_WITH_TIMEOUT(log.count(QStringLiteral("reply error:")) == 1,
                             TranslationManager::kRequestTimeoutMs + 20000);
    const qint64 elapsed = clock.elapsed();
    // Allows 100 ms of slack below the timeout.
    QVERIFY2(elapsed >= TranslationManager::kRequestTimeoutMs - 100, qPrintable(QString::number(elapsed)));
    // One timed-out attempt is only retried, not reported as failed.
    QCOMPARE(failed.count(), 0);
    // A shorter timeout for the remaining attempts keeps the test short; the retry delays stay as
    // they were.
    manager->setDelays(300, kFirstRetryMs, 1000);
    QVERIFY(failed.wait(20000));
    // Every attempt reached the server, and each one ended in a logged reply error.
    QCOMPARE(m_StandIn->requests().size(), 1 + TranslationManager::kRetries);
    QCOMPARE(failed.first().first().toString(), QStringLiteral("never answered"));
    QCOMPARE(log.count(QStringLiteral("reply error:")), 1 + TranslationManager::kRetries);
    QTRY_COMPARE(manager->findChildren<QNetworkReply *>().size(), 0);
}

void TestTranslationManager::wrongCertificateRefused()
{
    // Replaces the server from init() with one listening on the Rogue certificate, while
    // config.ini still names the test CA.
    m_StandIn.reset(new TranslationStandIn);
    QVERIFY(m_StandIn->listen(TestCertificates::Server::Rogue));
    LogRecorder log;
    TranslationManager *manager = makeManager();
    QSignalSpy finished(manager, &TranslationManager::sig_TranslationFinished);
    QSignalSpy failed(manager, &TranslationManager::sig_TranslationFailed);
    manager->translate(QStringLiteral("secret sentence"));
    QVERIFY(failed.wait(20000));
    QCOMPARE(failed.first().first().toString(), QStringLiteral("secret sentence"));
    QCOMPARE(finished.count(), 0);
    // The connection fails during the handshake, before any request reaches the server.
    QCOMPARE(m_StandIn->requests().size(), 0);
    // A network error, retried as any other.
    const QStringList errors = log.withLabel(QStringLiteral("reply error:"));
    QCOMPARE(errors.size(), 1 + TranslationManager::kRetries);
    // The first error names SSL or a certificate, in any letter case.
    QVERIFY2(errors.first().contains(QLatin1String("SSL"), Qt::CaseInsensitive) ||
                 errors.first().contains(QLatin1String("certificate"), Qt::CaseInsensitive),
             qPrintable(errors.first()));
}

TALVIK_TEST_MAIN(TestTranslationManager)
#include "TestTranslationManager.moc"
