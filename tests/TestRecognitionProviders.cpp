/*
 * Checks each RecognitionProvider on its own, with no network: CjkSpacing::join, the request,
 * opening, keep-alive and end-of-stream messages each provider builds, and how read() turns a
 * service's messages into RecognitionEvents. describe() folds each event into a short code, so a
 * whole message sequence compares as one QStringList; feeding the messages through one provider
 * also shows what it remembers between read() calls, such as the last partial or the segments of a
 * sentence. RecognitionProviders::create and ServiceSettings::load are checked for which provider
 * the settings select and which values fall back to defaults. DeepgramProvider's language mapping
 * and its reading of refused handshakes are tested from tables.
 */
#include "BaiduProvider.h"
#include "CjkSpacing.h"
#include "DeepgramProvider.h"
#include "RecognitionProviders.h"
#include "StartFrame.h"
#include "VoskProvider.h"

#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>

namespace {

// One event as a short text: "P:text" (partial), "F:text" (final), "E:code" (service error),
// "=" (a repeat, not passed on), "-" (nothing).
QString describe(const RecognitionEvent &event)
{
    // repeated is checked before kind, so a repeated event gives "=" whatever its kind and text.
    if (event.repeated)
        return QStringLiteral("=");
    switch (event.kind) {
    case RecognitionEvent::Kind::Partial:
        return QStringLiteral("P:") + event.text;
    case RecognitionEvent::Kind::Final:
        return QStringLiteral("F:") + event.text;
    case RecognitionEvent::Kind::ServiceError:
        return QStringLiteral("E:") + QString::number(event.code);
    // Nothing falls out of the switch to the "-" below.
    case RecognitionEvent::Kind::Nothing:
        break;
    }
    return QStringLiteral("-");
}

// One provider reads the messages in order, so its state carries from one message to the next; the
// result has one entry per message.
QStringList readAll(RecognitionProvider &provider, const QStringList &messages)
{
    QStringList events;
    for (const QString &message : messages)
        events.append(describe(provider.read(message)));
    return events;
}

QString deepgramResults(const QString &transcript, bool isFinal, bool speechFinal)
{
    // arg() with three strings fills %1, %2 and %3 in that order. The transcript goes in as it is,
    // so transcripts used here contain no quote or backslash.
    return QStringLiteral(
               "{\"type\":\"Results\",\"channel_index\":[0,1],\"duration\":1.0,\"start\":0.0,"
               "\"is_final\":%1,\"speech_final\":%2,\"channel\":{\"alternatives\":[{\"transcript\":"
               "\"%3\",\"confidence\":0.9,\"words\":[]}]},\"metadata\":{\"request_id\":\"x\"}}")
        .arg(isFinal ? QStringLiteral("true") : QStringLiteral("false"),
             speechFinal ? QStringLiteral("true") : QStringLiteral("false"), transcript);
}

} // namespace

// What is particular to each recognition service: the frames a provider sends and how it reads
// the service's messages, one table per provider.
class TestRecognitionProviders : public QObject
{
    Q_OBJECT

private slots:
    void cjkSpacing_data();
    void cjkSpacing();
    void baiduIsTheFormerProtocol();
    void voskFrames();
    void voskMessages_data();
    void voskMessages();
    void deepgramRequest();
    void deepgramFrames();
    void deepgramMessages_data();
    void deepgramMessages();
    void deepgramLanguages_data();
    void deepgramLanguages();
    void handshakeRefusals_data();
    void handshakeRefusals();
    void settingsChooseTheProvider_data();
    void settingsChooseTheProvider();
};

void TestRecognitionProviders::cjkSpacing_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    // A space between two CJK characters goes; one next to a Latin letter or a digit stays.
    // Full-width punctuation counts as CJK, leading, trailing and repeated spaces go, and an empty
    // string stays empty.
    QTest::newRow("chinese words") << QStringLiteral("今天 我们 讲 量子 力学")
                                   << QStringLiteral("今天我们讲量子力学");
    QTest::newRow("latin words stay apart")
        << QStringLiteral("we use Qt here") << QStringLiteral("we use Qt here");
    // The space between 我们 and 用 goes, both spaces around Qt stay, and 写 程序 joins, giving the
    // expected text.
    QTest::newRow("space next to a latin word stays")
        << QStringLiteral("我们 用 Qt 写 程序") << QStringLiteral("我们用 Qt 写程序");
    QTest::newRow("japanese") << QStringLiteral("これ は ペン です") << QStringLiteral("これはペンです");
    QTest::newRow("full-width punctuation") << QStringLiteral("好 ， 开始") << QStringLiteral("好，开始");
    QTest::newRow("runs of spaces and ends")
        << QStringLiteral("  你好   世界  ") << QStringLiteral("你好世界");
    QTest::newRow("digits stay apart") << QStringLiteral("第 3 章") << QStringLiteral("第 3 章");
    QTest::newRow("empty") << QString() << QString();
}

void TestRecognitionProviders::cjkSpacing()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(CjkSpacing::join(text), expected);
}

// With only an app id and key set, the default settings select the provider named "baidu".
void TestRecognitionProviders::baiduIsTheFormerProtocol()
{
    ServiceSettings settings = ServiceSettings::defaults();
    settings.recognitionAppId = 123;
    settings.recognitionAppKey = QStringLiteral("abcdefgh");
    const std::unique_ptr<RecognitionProvider> provider =
        RecognitionProviders::create(settings, QStringLiteral("zh"));
    QVERIFY(provider);
    QCOMPARE(provider->name(), QStringLiteral("baidu"));
    // The URL is taken from settings.recognitionUrl unchanged, and the credentials travel in the
    // opening message rather than in headers.
    QCOMPARE(provider->request().url(), settings.recognitionUrl);
    QVERIFY(provider->request().rawHeaderList().isEmpty());
    QCOMPARE(provider->openingMessage(), StartFrame::text(123, QStringLiteral("abcdefgh")));
    QCOMPARE(provider->openingMessageForLog(), StartFrame::forLog(123, QStringLiteral("abcdefgh")));
    // Audio waits 1000 ms after the opening message, and the stream is limited in length.
    QCOMPARE(provider->audioGateDelayMs(), 1000);
    QVERIFY(provider->keepAliveMessage().isEmpty());
    QVERIFY(provider->endOfStreamMessage().isEmpty());
    QVERIFY(provider->limitsStreamLength());
    QVERIFY(!provider->carriesLanguage());
    // Both identical MID_TEXT messages give "P:今天": this provider marks no repeats, unlike the
    // Vosk and Deepgram ones below. A nonzero err_no gives its code as a service error.
    QCOMPARE(readAll(*provider, {QStringLiteral("{\"err_no\":0,\"type\":\"MID_TEXT\",\"result\":\"今天\"}"),
                                 QStringLiteral("{\"err_no\":0,\"type\":\"MID_TEXT\",\"result\":\"今天\"}"),
                                 QStringLiteral("{\"err_no\":0,\"type\":\"FIN_TEXT\",\"result\":\"今天。\"}"),
                                 QStringLiteral("{\"err_no\":-3004,\"err_msg\":\"auth\"}")}),
             QStringList({QStringLiteral("P:今天"), QStringLiteral("P:今天"), QStringLiteral("F:今天。"),
                          QStringLiteral("E:-3004")}));
}

void TestRecognitionProviders::voskFrames()
{
    ServiceSettings settings = ServiceSettings::defaults();
    settings.recognitionProvider = ServiceSettings::Recognizer::Vosk;
    const std::unique_ptr<RecognitionProvider> provider =
        RecognitionProviders::create(settings, QStringLiteral("kor"));
    QVERIFY(provider);
    QCOMPARE(provider->name(), QStringLiteral("vosk"));
    // The default voskUrl; settingsChooseTheProvider expects the same default.
    QCOMPARE(provider->request().url(), QUrl(QStringLiteral("ws://127.0.0.1:2700")));
    QCOMPARE(provider->openingMessage(), QStringLiteral("{\"config\" : {\"sample_rate\" : 16000}}"));
    QCOMPARE(provider->audioGateDelayMs(), 0);
    QCOMPARE(provider->endOfStreamMessage(), QStringLiteral("{\"eof\" : 1}"));
    QVERIFY(provider->keepAliveMessage().isEmpty());
    QVERIFY(!provider->limitsStreamLength());
    QVERIFY(!provider->carriesLanguage());
}

void TestRecognitionProviders::voskMessages_data()
{
    QTest::addColumn<QStringList>("messages");
    QTest::addColumn<QStringList>("expected");
    // An empty partial gives "-"; partials are joined by CjkSpacing, so "今天 我们" reads as "今天我们";
    // the same partial again gives "="; a final comes from "text", and the word list in "result"
    // has no effect on it.
    QTest::newRow("a sentence as the server writes it")
        << QStringList{QStringLiteral("{\n  \"partial\" : \"\"\n}"),
                       QStringLiteral("{\n  \"partial\" : \"今天 我们\"\n}"),
                       QStringLiteral("{\n  \"partial\" : \"今天 我们\"\n}"),
                       QStringLiteral("{\n  \"partial\" : \"今天 我们 讲\"\n}"),
                       QStringLiteral(
                           "{\n  \"result\" : [{\"conf\" : 1.0, \"end\" : 0.3, \"start\" : 0.0, \"word\" : "
                           "\"今天\"}],\n  \"text\" : \"今天 我们 讲 课\"\n}"),
                       QStringLiteral("{\n  \"partial\" : \"\"\n}")}
        << QStringList{QStringLiteral("-"),
                       QStringLiteral("P:今天我们"),
                       QStringLiteral("="),
                       QStringLiteral("P:今天我们讲"),
                       QStringLiteral("F:今天我们讲课"),
                       QStringLiteral("-")};
    QTest::newRow("empty text is no sentence")
        << QStringList{QStringLiteral("{\"result\" : [], \"text\" : \"\"}"),
                       QStringLiteral("{\"text\" : \"  \"}")}
        << QStringList{QStringLiteral("-"), QStringLiteral("-")};
    QTest::newRow("english") << QStringList{QStringLiteral("{\"partial\" : \"hello\"}"),
                                            QStringLiteral("{\"partial\" : \"hello world\"}"),
                                            QStringLiteral("{\"text\" : \"hello world\"}")}
                             << QStringList{QStringLiteral("P:hello"), QStringLiteral("P:hello world"),
                                            QStringLiteral("F:hello world")};
    // A final clears the remembered partial, so the same partial after it is new and gives "P:"
    // rather than "=".
    QTest::newRow("the same partial after a sentence is new")
        << QStringList{QStringLiteral("{\"partial\" : \"好\"}"), QStringLiteral("{\"text\" : \"好\"}"),
                       QStringLiteral("{\"partial\" : \"好\"}")}
        << QStringList{QStringLiteral("P:好"), QStringLiteral("F:好"), QStringLiteral("P:好")};
    // Text that is not JSON, an array, and fields of the wrong type all give "-" rather than
    // failing.
    QTest::newRow("not json, wrong types")
        << QStringList{QStringLiteral("hello"), QStringLiteral("[1]"), QStringLiteral("{\"partial\" : 5}"),
                       QStringLiteral("{\"text\" : null}")}
        << QStringList{QStringLiteral("-"), QStringLiteral("-"), QStringLiteral("-"), QStringLiteral("-")};
}

void TestRecognitionProviders::voskMessages()
{
    QFETCH(QStringList, messages);
    QFETCH(QStringList, expected);
    // A fresh provider per row, so repeat detection starts with nothing remembered.
    VoskProvider provider(QUrl(QStringLiteral("ws://127.0.0.1:2700")));
    QCOMPARE(readAll(provider, messages), expected);
}

void TestRecognitionProviders::deepgramRequest()
{
    ServiceSettings settings = ServiceSettings::defaults();
    settings.recognitionProvider = ServiceSettings::Recognizer::Deepgram;
    settings.deepgramKey = QStringLiteral("dg-secret");
    const std::unique_ptr<RecognitionProvider> provider =
        RecognitionProviders::create(settings, QStringLiteral("zh"));
    QVERIFY(provider);
    const QNetworkRequest request = provider->request();
    QCOMPARE(request.url().scheme(), QStringLiteral("wss"));
    QCOMPARE(request.url().host(), QStringLiteral("api.deepgram.com"));
    QCOMPARE(request.url().path(), QStringLiteral("/v1/listen"));
    const QUrlQuery query(request.url());
    QCOMPARE(query.queryItemValue(QStringLiteral("model")), QStringLiteral("nova-3"));
    QCOMPARE(query.queryItemValue(QStringLiteral("language")), QStringLiteral("zh-CN"));
    QCOMPARE(query.queryItemValue(QStringLiteral("encoding")), QStringLiteral("linear16"));
    QCOMPARE(query.queryItemValue(QStringLiteral("sample_rate")), QStringLiteral("16000"));
    QCOMPARE(query.queryItemValue(QStringLiteral("channels")), QStringLiteral("1"));
    QCOMPARE(query.queryItemValue(QStringLiteral("interim_results")), QStringLiteral("true"));
    QCOMPARE(query.queryItemValue(QStringLiteral("punctuate")), QStringLiteral("true"));
    QCOMPARE(query.queryItemValue(QStringLiteral("utterance_end_ms")), QStringLiteral("1000"));
    // The key goes in the Authorization header after "Token ", not in the URL.
    QCOMPARE(request.rawHeader("Authorization"), QByteArray("Token dg-secret"));
    QVERIFY(provider->carriesLanguage());
}

void TestRecognitionProviders::deepgramFrames()
{
    DeepgramProvider provider(QUrl(QStringLiteral("wss://api.deepgram.com/v1/listen")),
                              QStringLiteral("nova-3"), QStringLiteral("en"), QStringLiteral("k"));
    // No opening message: the request URL carries the stream's parameters, so there is also no
    // gate delay before audio.
    QVERIFY(provider.openingMessage().isEmpty());
    QCOMPARE(provider.audioGateDelayMs(), 0);
    QCOMPARE(provider.keepAliveMessage(), QStringLiteral("{\"type\":\"KeepAlive\"}"));
    QCOMPARE(provider.endOfStreamMessage(), QStringLiteral("{\"type\":\"CloseStream\"}"));
    QVERIFY(!provider.limitsStreamLength());
}

void TestRecognitionProviders::deepgramMessages_data()
{
    QTest::addColumn<QStringList>("messages");
    QTest::addColumn<QStringList>("expected");
    // Trace: "Hello there." is final but speech_final is false, so it stays partial; the next
    // interim is added after it, giving "Hello there. how are"; the final with speech_final true
    // ends the sentence with both segments; "next" then starts afresh.
    QTest::newRow("interim, final segments, speech_final")
        << QStringList{deepgramResults(QStringLiteral("hello"), false, false),
                       deepgramResults(QStringLiteral("hello there"), false, false),
                       deepgramResults(QStringLiteral("Hello there."), true, false),
                       deepgramResults(QStringLiteral("how are"), false, false),
                       deepgramResults(QStringLiteral("How are you?"), true, true),
                       deepgramResults(QStringLiteral("next"), false, false)}
        << QStringList{QStringLiteral("P:hello"),
                       QStringLiteral("P:hello there"),
                       QStringLiteral("P:Hello there."),
                       QStringLiteral("P:Hello there. how are"),
                       QStringLiteral("F:Hello there. How are you?"),
                       QStringLiteral("P:next")};
    // Segments are joined with CjkSpacing, so "大家 好" reads as "大家好". UtteranceEnd turns the
    // pending segments into a final; a second one with nothing pending gives "-".
    QTest::newRow("utterance end closes the sentence")
        << QStringList{deepgramResults(QStringLiteral("大家 好"), true, false),
                       QStringLiteral("{\"type\":\"UtteranceEnd\",\"channel\":[0,1],\"last_word_end\":2.5}"),
                       QStringLiteral("{\"type\":\"UtteranceEnd\",\"channel\":[0,1],\"last_word_end\":2.5}")}
        << QStringList{QStringLiteral("P:大家好"), QStringLiteral("F:大家好"), QStringLiteral("-")};
    QTest::newRow("an unchanged interim is a repeat")
        << QStringList{deepgramResults(QStringLiteral("so"), false, false),
                       deepgramResults(QStringLiteral("so"), false, false)}
        << QStringList{QStringLiteral("P:so"), QStringLiteral("=")};
    // An empty transcript ends no sentence even with speech_final true, so no empty final reaches
    // the caller.
    QTest::newRow("empty final with speech_final ends nothing")
        << QStringList{deepgramResults(QString(), true, true)} << QStringList{QStringLiteral("-")};
    QTest::newRow("other types")
        << QStringList{QStringLiteral("{\"type\":\"Metadata\",\"request_id\":\"x\",\"duration\":1.0}"),
                       QStringLiteral("{\"type\":\"SpeechStarted\",\"channel\":[0],\"timestamp\":0.1}"),
                       QStringLiteral("not json")}
        << QStringList{QStringLiteral("-"), QStringLiteral("-"), QStringLiteral("-")};
}

void TestRecognitionProviders::deepgramMessages()
{
    QFETCH(QStringList, messages);
    QFETCH(QStringList, expected);
    DeepgramProvider provider(QUrl(QStringLiteral("wss://api.deepgram.com/v1/listen")),
                              QStringLiteral("nova-3"), QStringLiteral("en"), QStringLiteral("k"));
    QCOMPARE(readAll(provider, messages), expected);
}

void TestRecognitionProviders::deepgramLanguages_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("expected");
    // The app's language codes map to Deepgram's; some pass unchanged and others, such as "jp",
    // "kor", "fra" and "spa", are renamed.
    QTest::newRow("zh") << "zh"
                        << "zh-CN";
    QTest::newRow("en") << "en"
                        << "en";
    QTest::newRow("jp") << "jp"
                        << "ja";
    QTest::newRow("kor") << "kor"
                         << "ko";
    QTest::newRow("fra") << "fra"
                         << "fr";
    QTest::newRow("spa") << "spa"
                         << "es";
    QTest::newRow("de") << "de"
                        << "de";
    QTest::newRow("ru") << "ru"
                        << "ru";
    QTest::newRow("pt") << "pt"
                        << "pt";
    QTest::newRow("it") << "it"
                        << "it";
    QTest::newRow("hi") << "hi"
                        << "hi";
    // An unknown code maps to an empty string, which is what makes recognisesLanguage false and
    // create return null below.
    QTest::newRow("not recognised") << "ara"
                                    << "";
}

void TestRecognitionProviders::deepgramLanguages()
{
    QFETCH(QString, language);
    QFETCH(QString, expected);
    QCOMPARE(DeepgramProvider::deepgramLanguage(language), expected);
    ServiceSettings settings = ServiceSettings::defaults();
    settings.recognitionProvider = ServiceSettings::Recognizer::Deepgram;
    QCOMPARE(RecognitionProviders::recognisesLanguage(settings, language), !expected.isEmpty());
    QCOMPARE(RecognitionProviders::create(settings, language) != nullptr, !expected.isEmpty());
    // A server whose model decides the language takes any.
    settings.recognitionProvider = ServiceSettings::Recognizer::Vosk;
    QVERIFY(RecognitionProviders::create(settings, language) != nullptr);
}

void TestRecognitionProviders::handshakeRefusals_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("meaning");
    // 401 and 402 mean the account itself is refused, 429 and 503 a passing condition worth
    // retrying; in each case the HTTP status is also the event's code.
    QTest::newRow("401 key refused") << 401 << int(RecognitionEvent::Meaning::AccountRefused);
    QTest::newRow("402 no credit") << 402 << int(RecognitionEvent::Meaning::AccountRefused);
    QTest::newRow("429 too many streams") << 429 << int(RecognitionEvent::Meaning::RetryLater);
    QTest::newRow("503 unavailable") << 503 << int(RecognitionEvent::Meaning::RetryLater);
}

void TestRecognitionProviders::handshakeRefusals()
{
    QFETCH(int, status);
    QFETCH(int, meaning);
    DeepgramProvider provider(QUrl(QStringLiteral("wss://api.deepgram.com/v1/listen")),
                              QStringLiteral("nova-3"), QStringLiteral("en"), QStringLiteral("k"));
    const RecognitionEvent event = provider.handshakeRefused(status, QStringLiteral("words"));
    QCOMPARE(event.kind, RecognitionEvent::Kind::ServiceError);
    QCOMPARE(event.code, status);
    QCOMPARE(int(event.meaning), meaning);
    // The former service is judged as before: by its messages, not by an HTTP status.
    BaiduProvider baidu(ServiceSettings::defaults());
    // BaiduProvider gives Nothing for every one of these statuses.
    QCOMPARE(baidu.handshakeRefused(status, QStringLiteral("words")).kind, RecognitionEvent::Kind::Nothing);
}

void TestRecognitionProviders::settingsChooseTheProvider_data()
{
    QTest::addColumn<QString>("lines");
    QTest::addColumn<QString>("provider");
    QTest::addColumn<QString>("voskUrl");
    QTest::addColumn<QString>("deepgramModel");
    // An empty [service] group selects baidu with the default Vosk URL and model.
    QTest::newRow("nothing: as before") << ""
                                        << "baidu"
                                        << "ws://127.0.0.1:2700"
                                        << "nova-3";
    QTest::newRow("vosk on the LAN") << "recognitionProvider=vosk\nvoskUrl=wss://10.1.2.3:2700\n"
                                     << "vosk"
                                     << "wss://10.1.2.3:2700"
                                     << "nova-3";
    QTest::newRow("deepgram with a model") << "recognitionProvider=deepgram\ndeepgramModel=nova-2\n"
                                           << "deepgram"
                                           << "ws://127.0.0.1:2700"
                                           << "nova-2";
    // An unknown provider name, an http URL for Vosk and a model containing a space are each
    // dropped, and the defaults stay.
    QTest::newRow("unknown provider and bad values keep defaults")
        << "recognitionProvider=whisper\nvoskUrl=http://x\ndeepgramModel=\"a b\"\n"
        << "baidu"
        << "ws://127.0.0.1:2700"
        << "nova-3";
}

void TestRecognitionProviders::settingsChooseTheProvider()
{
    QFETCH(QString, lines);
    QFETCH(QString, provider);
    QFETCH(QString, voskUrl);
    QFETCH(QString, deepgramModel);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("config.ini"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The "[service]" header puts the keys in that group; the file is closed before QSettings
    // reads it so that all bytes are written.
    file.write("[service]\n" + lines.toUtf8());
    file.close();
    QSettings settings(path, QSettings::IniFormat);
    const ServiceSettings loaded = ServiceSettings::load(settings);
    QCOMPARE(ServiceSettings::recognizerName(loaded.recognitionProvider), provider);
    QCOMPARE(loaded.voskUrl, QUrl(voskUrl));
    QCOMPARE(loaded.deepgramModel, deepgramModel);
    // The Deepgram URL is not changed by any row and stays at its default.
    QCOMPARE(loaded.deepgramUrl, QUrl(QStringLiteral("wss://api.deepgram.com/v1/listen")));
}

// QTEST_APPLESS_MAIN creates no application object, which these tests do without since they touch
// no sockets and run no event loop.
QTEST_APPLESS_MAIN(TestRecognitionProviders)
#include "TestRecognitionProviders.moc"
