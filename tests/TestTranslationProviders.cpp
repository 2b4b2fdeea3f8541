#include "OpenAiProvider.h"
#include "ProviderRig.h"
#include "TestMain.h"
#include "TranslationProvider.h"
#include "TranslationProviders.h"

#include <QSignalSpy>

using Fault = ProviderStandIn::Fault;
using Headers = QList<QPair<QByteArray, QByteArray>>;
using Settings = QMap<QString, QString>;
// Registered so that faults, header lists and setting maps can serve as data-table columns.
Q_DECLARE_METATYPE(Fault)
Q_DECLARE_METATYPE(Headers)
Q_DECLARE_METATYPE(Settings)

namespace {

// A non-ASCII sentence, so the checks cover UTF-8 in JSON bodies, percent-encoding in form bodies
// and byte-accurate content-length.
const QString kSentence = QStringLiteral("你好，世界");

// The wait for one answer of a stand-in on this machine: bounded by the client's own request
// timeout and its retries, not by this machine's speed.
constexpr int kAnswerMs = 30000;

// Builds the expected system prompt through the provider's own function, so requestBytes checks
// where the prompt lands in the body rather than its wording.
QByteArray prompt(const char *from, const char *to)
{
    return OpenAiProvider::systemPrompt(QLatin1String(from), QLatin1String(to)).toUtf8();
}

} // namespace

class TestTranslationProviders : public QObject
{
    Q_OBJECT

private slots:
    void requestBytes_data();
    void requestBytes();
    void replies_data();
    void replies();
    void retryWaitsAsAsked_data();
    void retryWaitsAsAsked();
    void ownPace_data();
    void ownPace();
    void languageNotOfferedIsNotAsked();
    void deeplHostFromKey_data();
    void deeplHostFromKey();
    void chatTakesEarlierSentencesAsContext();
    void localModelAnswersOneAtATime();
};

void TestTranslationProviders::requestBytes_data()
{
    QTest::addColumn<QString>("provider");
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    QTest::addColumn<QString>("key");
    QTest::addColumn<Settings>("extra");
    QTest::addColumn<QByteArray>("target");
    // Headers the request must carry with these values; an empty value: must not carry it.
    QTest::addColumn<Headers>("headers");
    // The body is compared byte for byte, so key order matters; every JSON row expects keys in
    // alphabetical order, for example api_key, format, q, source, target.
    QTest::addColumn<QByteArray>("body");
    // The expected translation is the target code or name the service received, then ": " and the
    // sentence, so it also shows the mapping, e.g. EN-US for English at deepl.
    QTest::addColumn<QString>("translation");

    const QByteArray json = "application/json";
    QTest::newRow("libretranslate, key")
        << "libretranslate"
        << "zh"
        << "en"
        << "lt-key" << Settings() << QByteArray("/translate") << Headers{{"content-type", json}}
        << QByteArray("{\"api_key\":\"lt-key\",\"format\":\"text\",\"q\":\"你好，世界\","
                      "\"source\":\"zh\",\"target\":\"en\"}")
        << "en: 你好，世界";
    // Without a key, api_key is left out of the body instead of being sent empty; jp and kor go
    // out as ja and ko.
    QTest::newRow("libretranslate, no key, jp to kor")
        << "libretranslate"
        << "jp"
        << "kor"
        << "" << Settings() << QByteArray("/translate") << Headers{{"content-type", json}}
        << QByteArray("{\"format\":\"text\",\"q\":\"你好，世界\",\"source\":\"ja\",\"target\":\"ko\"}")
        << "ko: 你好，世界";
    QTest::newRow("deepl, zh to en")
        << "deepl"
        << "zh"
        << "en"
        << "dl-key:fx" << Settings() << QByteArray("/v2/translate")
        << Headers{{"content-type", json}, {"authorization", "DeepL-Auth-Key dl-key:fx"}}
        << QByteArray("{\"source_lang\":\"ZH\",\"target_lang\":\"EN-US\",\"text\":[\"你好，世界\"]}")
        << "EN-US: 你好，世界";
    // Deepl target codes carry a variant (English as EN-US, Portuguese as PT-PT, Chinese as
    // ZH-HANS), while source codes stay plain and upper-cased.
    QTest::newRow("deepl, en to pt")
        << "deepl"
        << "en"
        << "pt"
        << "dl-key" << Settings() << QByteArray("/v2/translate")
        << Headers{{"authorization", "DeepL-Auth-Key dl-key"}}
        << QByteArray("{\"source_lang\":\"EN\",\"target_lang\":\"PT-PT\",\"text\":[\"你好，世界\"]}")
        << "PT-PT: 你好，世界";
    // An empty header list means that only the target, length and body are checked for this row.
    QTest::newRow("deepl, fra to zh")
        << "deepl"
        << "fra"
        << "zh"
        << "dl-key" << Settings() << QByteArray("/v2/translate") << Headers{}
        << QByteArray("{\"source_lang\":\"FR\",\"target_lang\":\"ZH-HANS\",\"text\":[\"你好，世界\"]}")
        << "ZH-HANS: 你好，世界";
    // openaiContext 0 keeps earlier sentences out of the body, leaving only the system prompt and
    // the sentence; the empty authorization value requires that no such header is sent without a
    // key.
    QTest::newRow("openai, local, no key")
        << "openai"
        << "zh"
        << "en"
        << "" << Settings{{QStringLiteral("openaiContext"), QStringLiteral("0")}}
        << QByteArray("/v1/chat/completions") << Headers{{"content-type", json}, {"authorization", ""}}
        << QByteArray("{\"messages\":[{\"content\":\"" + prompt("Simplified Chinese", "English") +
                      "\",\"role\":\"system\"},{\"content\":\"你好，世界\",\"role\":\"user\"}],"
                      "\"model\":\"qwen2.5:7b\",\"stream\":false,\"temperature\":0.2}")
        << "English: 你好，世界";
    QTest::newRow("openai, key, spa to ara")
        << "openai"
        << "spa"
        << "ara"
        << "sk-test" << Settings() << QByteArray("/v1/chat/completions")
        << Headers{{"authorization", "Bearer sk-test"}}
        << QByteArray("{\"messages\":[{\"content\":\"" + prompt("Spanish", "Arabic") +
                      "\",\"role\":\"system\"},{\"content\":\"你好，世界\",\"role\":\"user\"}],"
                      "\"model\":\"qwen2.5:7b\",\"stream\":false,\"temperature\":0.2}")
        << "Arabic: 你好，世界";
    // Microsoft carries the language codes in the query, zh as zh-Hans, and sends the region
    // header only when microsoftRegion is set.
    QTest::newRow("microsoft, region")
        << "microsoft"
        << "zh"
        << "en"
        << "ms-key" << Settings{{QStringLiteral("microsoftRegion"), QStringLiteral("eastasia")}}
        << QByteArray("/translate?api-version=3.0&from=zh-Hans&to=en")
        << Headers{{"content-type", json},
                   {"ocp-apim-subscription-key", "ms-key"},
                   {"ocp-apim-subscription-region", "eastasia"}}
        << QByteArray("[{\"Text\":\"你好，世界\"}]") << "en: 你好，世界";
    // Without microsoftRegion the region header must be absent; fra is sent as fr.
    QTest::newRow("microsoft, no region, fra to spa")
        << "microsoft"
        << "fra"
        << "zh"
        << "ms-key" << Settings() << QByteArray("/translate?api-version=3.0&from=fr&to=zh-Hans")
        << Headers{{"ocp-apim-subscription-key", "ms-key"}, {"ocp-apim-subscription-region", ""}}
        << QByteArray("[{\"Text\":\"你好，世界\"}]") << "zh-Hans: 你好，世界";
    // Google takes its key in the query and a form-encoded body with the sentence in q, not JSON.
    QTest::newRow("google")
        << "google"
        << "zh"
        << "en"
        << "g-key" << Settings() << QByteArray("/language/translate/v2?key=g-key")
        << Headers{{"content-type", "application/x-www-form-urlencoded"}}
        << QByteArray("q=%E4%BD%A0%E5%A5%BD%EF%BC%8C%E4%B8%96%E7%95%8C&source=zh&target=en&format=text")
        << "en: 你好，世界";
    QTest::newRow("google, hi to it")
        << "google"
        << "hi"
        << "it"
        << "g-key" << Settings() << QByteArray("/language/translate/v2?key=g-key") << Headers{}
        << QByteArray("q=%E4%BD%A0%E5%A5%BD%EF%BC%8C%E4%B8%96%E7%95%8C&source=hi&target=it&format=text")
        << "it: 你好，世界";
}

void TestTranslationProviders::requestBytes()
{
    QFETCH(QString, provider);
    QFETCH(QString, from);
    QFETCH(QString, to);
    QFETCH(QString, key);
    QFETCH(Settings, extra);
    QFETCH(QByteArray, target);
    QFETCH(Headers, headers);
    QFETCH(QByteArray, body);
    QFETCH(QString, translation);

    ProviderRig rig(provider);
    QVERIFY(rig.listen());
    TranslationManager *manager = rig.create(key, extra);
    manager->translate(kSentence, from, to);
    // Waits for either outcome, so a failure shows up in the failed list below instead of as a
    // bare timeout.
    QTRY_VERIFY_WITH_TIMEOUT(rig.translated.contains(kSentence) || !rig.failed.isEmpty(), kAnswerMs);
    QCOMPARE(rig.failed, QStringList());
    QCOMPARE(rig.translated.value(kSentence), translation);

    QCOMPARE(rig.standIn->requests().size(), 1);
    const ProviderStandIn::Request &request = rig.standIn->requests().first();
    QCOMPARE(request.method, QByteArray("POST"));
    QCOMPARE(request.target, target);
    for (const auto &header : headers)
        QCOMPARE(request.header(header.first), header.second);
    // The length must match the UTF-8 byte count: the sentence's five characters count fifteen
    // bytes here.
    QCOMPARE(request.header("content-length"), QByteArray::number(body.size()));
    QCOMPARE(request.body, body);
}

void TestTranslationProviders::replies_data()
{
    QTest::addColumn<QString>("provider");
    QTest::addColumn<Fault>("fault");
    // How many requests in a row get the fault (the rest their translation).
    QTest::addColumn<int>("faulty");
    QTest::addColumn<QString>("outcome"); // translated, failed, account
    QTest::addColumn<int>("requests");
    // The code the status is given (for a failure), as the service's answer names it.
    QTest::addColumn<QString>("code");

    const int always = 1 << 30;
    // One first try plus kRetries: the number of requests a fault that is retried each time
    // produces before the manager gives up.
    const int allTries = 1 + TranslationManager::kRetries;
    const QStringList providers{QStringLiteral("libretranslate"), QStringLiteral("deepl"),
                                QStringLiteral("openai"), QStringLiteral("microsoft"),
                                QStringLiteral("google")};
    for (const QString &p : providers) {
        const QByteArray name = p.toLatin1();
        // A refused key: shown as an account failure, asked once.
        const QString keyCode = p == QLatin1String("microsoft") ? QStringLiteral("401000")
                                : p == QLatin1String("google")  ? QStringLiteral("badRequest")
                                : p == QLatin1String("openai")  ? QStringLiteral("HTTP 401")
                                                                : QStringLiteral("HTTP 403");
        QTest::newRow(QByteArray(name + ", key refused").constData())
            << p << Fault::KeyRefused << always << "account" << 1 << keyCode;
        // A single rate-limit or server-error answer is retried once, so two requests are made and
        // the sentence is still translated.
        QTest::newRow(QByteArray(name + ", rate limit once").constData())
            << p << Fault::RateLimit << 1 << "translated" << 2 << "";
        QTest::newRow(QByteArray(name + ", server error once").constData())
            << p << Fault::ServerError << 1 << "translated" << 2 << "";
        // A lasting server error uses up every try and is reported as a request failure; microsoft
        // and google are reported with their own codes, the others with the HTTP status.
        QTest::newRow(QByteArray(name + ", server error always").constData())
            << p << Fault::ServerError << always << "failed" << allTries
            << (p == QLatin1String("microsoft") ? "500000"
                : p == QLatin1String("google")  ? "backendError"
                                                : "HTTP 500");
        // A garbled or empty answer fails at once, with one request and no retry.
        QTest::newRow(QByteArray(name + ", garbled").constData())
            << p << Fault::Garbled << 1 << "failed" << 1 << "";
        QTest::newRow(QByteArray(name + ", empty translation").constData())
            << p << Fault::Empty << 1 << "failed" << 1 << "";
        // A refused language fails at once; openai's code is HTTP 404, unlike the HTTP 400 of
        // libretranslate and deepl.
        QTest::newRow(QByteArray(name + ", bad language").constData())
            << p << Fault::BadLanguage << 1 << "failed" << 1
            << (p == QLatin1String("microsoft") ? "400036"
                : p == QLatin1String("google")  ? "invalid"
                : p == QLatin1String("openai")  ? "HTTP 404"
                                                : "HTTP 400");
    }
    // Quota used up: final until the user acts.
    QTest::newRow("libretranslate, banned")
        << "libretranslate" << Fault::Quota << 1 << "account" << 1 << "HTTP 403";
    QTest::newRow("deepl, quota 456") << "deepl" << Fault::Quota << 1 << "account" << 1 << "HTTP 456";
    QTest::newRow("microsoft, free quota") << "microsoft" << Fault::Quota << 1 << "account" << 1 << "403001";
    QTest::newRow("google, daily limit")
        << "google" << Fault::Quota << 1 << "account" << 1 << "dailyLimitExceeded";
    // The chat service's 429 is a rate limit, tried again.
    QTest::newRow("openai, 429 twice") << "openai" << Fault::Quota << 2 << "translated" << 3 << "";
}

void TestTranslationProviders::replies()
{
    QFETCH(QString, provider);
    QFETCH(Fault, fault);
    QFETCH(int, faulty);
    QFETCH(QString, outcome);
    QFETCH(int, requests);
    QFETCH(QString, code);

    ProviderRig rig(provider);
    QVERIFY(rig.listen());
    if (fault == Fault::KeyRefused)
        rig.standIn->setExpectedKey(QStringLiteral("the-right-key"));
    else
        rig.standIn->setFault(fault, faulty);
    // A pace of 1000 per second keeps pacing from slowing the retries.
    TranslationManager *manager = rig.create(
        QStringLiteral("a-key"), {{QStringLiteral("translationRequestsPerSecond"), QStringLiteral("1000")}});
    manager->setDelays(10000, 20, 60000);
    manager->translate(kSentence, QStringLiteral("zh"), QStringLiteral("en"));
    QTRY_VERIFY_WITH_TIMEOUT(rig.translated.contains(kSentence) || !rig.failed.isEmpty(), kAnswerMs);
    // Nothing more goes out for it afterwards.
    QTest::qWait(200);
    // Whatever the outcome, the sentence must have left the queue.
    QCOMPARE(manager->isQueued(kSentence, QStringLiteral("zh"), QStringLiteral("en")), false);
    QCOMPARE(rig.standIn->requests().size(), requests);
    if (outcome == QLatin1String("translated")) {
        QVERIFY(rig.failed.isEmpty());
        QVERIFY(rig.translated.value(kSentence).endsWith(kSentence));
    } else {
        QCOMPARE(rig.failed, QStringList{kSentence});
        QVERIFY(rig.translated.isEmpty());
        // Account failures belong in accountRefused and all others in requestFailed; exactly one
        // report is allowed, and none in the other list.
        const QStringList &reported =
            outcome == QLatin1String("account") ? rig.accountRefused : rig.requestFailed;
        QCOMPARE(reported.size(), 1);
        QCOMPARE((outcome == QLatin1String("account") ? rig.requestFailed : rig.accountRefused),
                 QStringList());
        // The part of the report before the first ": " must equal code, e.g. "HTTP 403" for a
        // refused deepl key.
        QCOMPARE(reported.first().section(QStringLiteral(": "), 0, 0), code);
    }
}

void TestTranslationProviders::retryWaitsAsAsked_data()
{
    QTest::addColumn<QString>("provider");
    QTest::addColumn<int>("retryAfterSeconds");
    QTest::newRow("openai, Retry-After 2") << "openai" << 2;
    QTest::newRow("microsoft, Retry-After 1") << "microsoft" << 1;
    QTest::newRow("deepl, Retry-After 1") << "deepl" << 1;
    QTest::newRow("libretranslate, Retry-After 1") << "libretranslate" << 1;
}

void TestTranslationProviders::retryWaitsAsAsked()
{
    QFETCH(QString, provider);
    QFETCH(int, retryAfterSeconds);
    ProviderRig rig(provider);
    QVERIFY(rig.listen());
    rig.standIn->setRetryAfter(retryAfterSeconds);
    rig.standIn->setFault(Fault::RateLimit, 1);
    TranslationManager *manager = rig.create(
        QStringLiteral("a-key"), {{QStringLiteral("translationRequestsPerSecond"), QStringLiteral("1000")}});
    // The queue's own first pause is far shorter than what the service asks.
    manager->setDelays(10000, 20, 60000);
    manager->translate(kSentence, QStringLiteral("zh"), QStringLiteral("en"));
    // A second sentence gives the queue something it could send during the wait.
    manager->translate(QStringLiteral("第二句。"), QStringLiteral("zh"), QStringLiteral("en"));
    // The timeout is extended by the wait the service asks for.
    QTRY_COMPARE_WITH_TIMEOUT(rig.translated.size(), 2, kAnswerMs + retryAfterSeconds * 1000);
    const auto &requests = rig.standIn->requests();
    // At least the 429, its retry and the second sentence.
    QVERIFY(requests.size() >= 3);
    QCOMPARE(requests.first().status, 429);
    // Nothing went out before the service's wait was over, counted from its answer, which came
    // after the request arrived.
    const qint64 askedNs = qint64(retryAfterSeconds) * 1000000000;
    // With Retry-After 2, a request that arrives 1.5 s after the first fails the check unless it
    // is request 1, answered 200 and arrived within 0.5 s.
    for (int i = 1; i < requests.size(); ++i) {
        if (requests.at(0).status == 429 && requests.at(i).arrivalNs - requests.at(0).arrivalNs < askedNs) {
            // Only a request sent before the 429 came back may arrive sooner.
            QVERIFY2(i == 1 && requests.at(1).status == 200 &&
                         requests.at(1).arrivalNs - requests.at(0).arrivalNs < 500000000,
                     qPrintable(QStringLiteral("request %1 came %2 ms after the 429")
                                    .arg(i)
                                    .arg((requests.at(i).arrivalNs - requests.at(0).arrivalNs) / 1000000)));
        }
    }
    QVERIFY(rig.failed.isEmpty());
}

void TestTranslationProviders::ownPace_data()
{
    QTest::addColumn<QString>("provider");
    QTest::addColumn<double>("pace");
    // Requests per second each provider uses when the user sets no pace: openai 2, deepl 5, the
    // others 10.
    QTest::newRow("libretranslate") << "libretranslate" << 10.0;
    QTest::newRow("deepl") << "deepl" << 5.0;
    QTest::newRow("openai") << "openai" << 2.0;
    QTest::newRow("microsoft") << "microsoft" << 10.0;
    QTest::newRow("google") << "google" << 10.0;
}

void TestTranslationProviders::ownPace()
{
    QFETCH(QString, provider);
    QFETCH(double, pace);
    ProviderRig rig(provider);
    QVERIFY(rig.listen());
    QCOMPARE(rig.create(QStringLiteral("a-key"))->requestsPerSecond(), pace);
    // The user's pace wins.
    ProviderRig own(provider);
    QVERIFY(own.listen());
    QCOMPARE(own.create(QStringLiteral("a-key"),
                        {{QStringLiteral("translationRequestsPerSecond"), QStringLiteral("3")}})
                 ->requestsPerSecond(),
             3.0);
}

void TestTranslationProviders::deeplHostFromKey_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("deeplUrl");
    QTest::addColumn<QString>("url");
    // A key ending in :fx selects the free host and any other key the pro host; a set deeplUrl
    // replaces the host and keeps /v2/translate.
    QTest::newRow("free key") << "abc:fx"
                              << ""
                              << "https://api-free.deepl.com/v2/translate";
    QTest::newRow("pro key") << "abc"
                             << ""
                             << "https://api.deepl.com/v2/translate";
    QTest::newRow("own address") << "abc:fx"
                                 << "https://deepl.example.org:8443"
                                 << "https://deepl.example.org:8443/v2/translate";
}

void TestTranslationProviders::deeplHostFromKey()
{
    QFETCH(QString, key);
    QFETCH(QString, deeplUrl);
    QFETCH(QString, url);
    ServiceSettings settings = ServiceSettings::defaults();
    settings.translationProvider = QStringLiteral("deepl");
    settings.deeplKey = key;
    settings.deeplUrl = QUrl(deeplUrl);
    const auto provider = TranslationProviders::create(settings);
    QCOMPARE(provider->id(), QStringLiteral("deepl"));
    QCOMPARE(
        provider->build(kSentence, QStringLiteral("zh"), QStringLiteral("en"), {}).request.url().toString(),
        url);
}

void TestTranslationProviders::languageNotOfferedIsNotAsked()
{
    ProviderRig rig(QStringLiteral("deepl"));
    QVERIFY(rig.listen());
    TranslationManager *manager = rig.create(QStringLiteral("a-key"));
    // Zh to hi is not offered by deepl, so translate must fail without sending anything.
    QVERIFY(!manager->provider().supports(QStringLiteral("zh"), QStringLiteral("hi")));
    manager->translate(kSentence, QStringLiteral("zh"), QStringLiteral("hi"));
    QTRY_COMPARE_WITH_TIMEOUT(rig.failed, QStringList{kSentence}, kAnswerMs);
    QCOMPARE(rig.standIn->requests().size(), 0);
    // Reported once, through requestFailed.
    QCOMPARE(rig.requestFailed.size(), 1);
}

void TestTranslationProviders::chatTakesEarlierSentencesAsContext()
{
    ProviderRig rig(QStringLiteral("openai"));
    QVERIFY(rig.listen());
    static_cast<OpenAiStandIn *>(rig.standIn.get())->setThinking(true);
    // No key, and openaiContext 1 lets only the last earlier sentence into each request.
    TranslationManager *manager =
        rig.create(QString(), {{QStringLiteral("openaiContext"), QStringLiteral("1")}});
    const QStringList sentences{QStringLiteral("第一句。"), QStringLiteral("第二句。"),
                                QStringLiteral("第三句。")};
    for (const QString &sentence : sentences) {
        manager->translate(sentence, QStringLiteral("zh"), QStringLiteral("en"));
        // Each sentence is awaited before the next is sent, so each request can carry the previous
        // answer.
        QTRY_VERIFY_WITH_TIMEOUT(rig.translated.contains(sentence), kAnswerMs);
        // The reasoning part is dropped.
        QCOMPARE(rig.translated.value(sentence), QStringLiteral("English: ") + sentence);
    }
    const auto messages = [&rig](int i) {
        return QJsonDocument::fromJson(rig.standIn->requests().at(i).body)
            .object()
            .value(QLatin1String("messages"))
            .toArray();
    };
    // The first request holds only the system prompt and the sentence, since no earlier turn
    // exists yet.
    QCOMPARE(messages(0).size(), 2);
    // The last sentence before it and its translation, as an earlier turn; one only (openaiContext=1).
    const QJsonArray third = messages(2);
    // Index 0 is the system prompt, 1 and 2 the earlier user and assistant turns, and 3 the
    // current sentence.
    QCOMPARE(third.size(), 4);
    QCOMPARE(third.at(1).toObject().value(QLatin1String("role")).toString(), QStringLiteral("user"));
    QCOMPARE(third.at(1).toObject().value(QLatin1String("content")).toString(), sentences.at(1));
    QCOMPARE(third.at(2).toObject().value(QLatin1String("role")).toString(), QStringLiteral("assistant"));
    QCOMPARE(third.at(2).toObject().value(QLatin1String("content")).toString(),
             QStringLiteral("English: ") + sentences.at(1));
    QCOMPARE(third.at(3).toObject().value(QLatin1String("content")).toString(), sentences.at(2));
}

void TestTranslationProviders::localModelAnswersOneAtATime()
{
    ProviderRig rig(QStringLiteral("openai"));
    QVERIFY(rig.listen());
    rig.standIn->setAnswerDelay(300);
    TranslationManager *manager =
        rig.create(QString(), {{QStringLiteral("translationRequestsPerSecond"), QStringLiteral("100")}});
    for (int i = 0; i < 4; ++i)
        manager->translate(QStringLiteral("句子 %1。").arg(i), QStringLiteral("zh"), QStringLiteral("en"));
    QTRY_COMPARE_WITH_TIMEOUT(rig.translated.size(), 4, kAnswerMs);
    QCOMPARE(rig.standIn->mostConcurrent(), 1);
    // The provider, set up with no key, limits requests in flight to one.
    QCOMPARE(manager->provider().maxInFlight(), 1);
}

TALVIK_TEST_MAIN(TestTranslationProviders)
#include "TestTranslationProviders.moc"
