/*
 * Drives a RecognitionConnection, set up from a temporary config.ini, against local VoskStandIn
 * and DeepgramStandIn servers, and checks both what those servers record and what the connection
 * signals back. ProviderRig writes the [service] keys together with the test CA file, builds the
 * connection, and appends every result, refusal, reconnect, catch-up change and unrecognised
 * language into vectors that the tests inspect afterwards. Audio comes from a 10 ms PreciseTimer
 * that sends chunks stamped with their own sequence number, so chunkNumbers can rebuild the order
 * a server received and expose gaps or repeats across a drop. Each test calls create, then any
 * delay setters, then start, and startAudio only where audio is wanted.
 */
#include "ConfigManager.h"
#include "DeepgramStandIn.h"
#include "PipelineFixture.h"
#include "PulseAudioServer.h"
#include "RecognitionConnection.h"
#include "TestCertificates.h"
#include "TestMain.h"
#include "VoskStandIn.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrlQuery>
#include <QWebSocket>
#include <memory>

namespace {

constexpr qint64 kMs = 1000000;  // nanoseconds
// 16000 samples/s × 0.01 s = 160 samples, at 2 bytes each, gives 320 bytes.
constexpr int kChunkBytes = 320; // 10 ms of 16 kHz mono s16le

// A chunk of PCM that tells which chunk it is.
QByteArray numberedChunk(int n)
{
    // The number is zero-padded to 8 digits and repeated 320 / 8 = 40 times, so the chunk is
    // exactly kChunkBytes; n = 42 gives "00000042" forty times. This holds for n up to 99999999.
    return QByteArray::number(n).rightJustified(8, '0').repeated(kChunkBytes / 8);
}

// The chunk numbers in a run of received audio.
QVector<int> chunkNumbers(const QByteArray &audio)
{
    QVector<int> numbers;
    // Only whole 320-byte chunks are read, and each is read by its first 8 digits; a trailing
    // partial chunk is ignored, so 650 bytes yield two numbers.
    for (int at = 0; at + kChunkBytes <= audio.size(); at += kChunkBytes)
        numbers.append(audio.mid(at, 8).toInt());
    return numbers;
}

// One sig_Result emission, kept in arrival order.
struct Result
{
    bool isFinal = false;
    QString text;
};

// The connection alone, on a store whose [service] group chooses a provider.
class ProviderRig
{
public:
    // Must run once, before the connection is used. The caller's keys are inserted after
    // caCertificates, so a caller key of the same name replaces it. `from` is the source language,
    // which picks the recognition language: "zh" reaches Deepgram as zh-CN in deepgramHandshake.
    void create(const QMap<QString, QString> &service, const QString &from = QStringLiteral("zh"))
    {
        QMap<QString, QString> keys{
            {QStringLiteral("caCertificates"), TestCertificates::instance().caFile()}};
        for (auto it = service.cbegin(); it != service.cend(); ++it)
            keys.insert(it.key(), it.value());
        config.reset(new ConfigManager(writeConfigIni(dir.path(), keys)));
        config->setTranslationLanguage(from, QStringLiteral("en"));
        connection = std::make_unique<RecognitionConnection>(config.data());
        // Each handler only appends to a vector; the tests then poll these vectors with QTRY
        // macros, which keep the event loop turning.
        QObject::connect(connection.get(), &RecognitionConnection::sig_Result,
                         [this](bool isFinal, const QString &text) {
                             results.append({isFinal, text});
                         });
        QObject::connect(connection.get(), &RecognitionConnection::sig_AccountRefused,
                         [this](int errNo, const QString &, int delayMs) {
                             // Only the error number and the delay are kept, as (errNo, delay)
                             // pairs.
                             refusals.append({errNo, delayMs});
                         });
        QObject::connect(
            connection.get(), &RecognitionConnection::sig_Reconnecting,
            [this](ServiceStatus::DropReason, int delayMs, int errNo, const QString &, const QString &) {
                // The drop reason and the two texts are dropped; each reconnect is stored as
                // (errNo, delayMs), and the tests compare the delays against the backoff they set.
                reconnects.append({errNo, delayMs});
            });
        QObject::connect(connection.get(), &RecognitionConnection::sig_CatchingUp,
                         [this](bool catchingUp) { catchingUpChanges.append(catchingUp); });
        QObject::connect(connection.get(), &RecognitionConnection::sig_LanguageNotRecognised,
                         [this](const QString &language) { notRecognised.append(language); });
    }

    // Feeds numbered 10 ms chunks, as the capture loop does, until stopped.
    void startAudio()
    {
        // Matches kChunkBytes: one 10 ms chunk per tick, with a precise timer so the pace stays
        // near real time.
        feeder.setInterval(10);
        feeder.setTimerType(Qt::PreciseTimer);
        QObject::connect(&feeder, &QTimer::timeout,
                         [this] { connection->sendAudio(numberedChunk(chunks++)); });
        feeder.start();
    }

    // Returns the texts of only the partials (finals false) or only the finals (true), in the
    // order they arrived.
    QStringList texts(bool finals) const
    {
        QStringList list;
        for (const Result &result : results) {
            if (result.isFinal == finals)
                list.append(result.text);
        }
        return list;
    }

    // Members are destroyed in reverse order, so the feeder stops first, the connection goes
    // before the ConfigManager it was given, and the directory holding config.ini goes last.
    QTemporaryDir dir;
    QScopedPointer<ConfigManager> config;
    std::unique_ptr<RecognitionConnection> connection;
    QVector<Result> results;
    QVector<QPair<int, int>> refusals;   // errNo, delay
    QVector<QPair<int, int>> reconnects; // errNo, delay
    QVector<bool> catchingUpChanges;
    QStringList notRecognised;
    QTimer feeder;
    int chunks = 0;
};

} // namespace

// The connection with the providers other than the first, against stand-ins of a Vosk server and
// of Deepgram's live API: what goes on the wire, what comes back as captions, and that the
// backoff, the refused pace, the backlog and the keep-alive hold for them as for the first.
class TestProviderConnection : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void voskStandInTellsAMissingConfigFrame();
    void voskStream_data();
    void voskStream();
    void dropLosesNoAudio_data();
    void dropLosesNoAudio();
    void voskServerStoppedAndStartedAgain();
    void deepgramHandshake();
    void deepgramResults();
    void deepgramRefusals_data();
    void deepgramRefusals();
    void deepgramKeepAliveHoldsAQuietStream();
    void deepgramNoKeepAliveWhileAudioFlows();
    void deepgramLanguage();

private:
    PulseAudioServer m_Sound;
};

void TestProviderConnection::initTestCase()
{
    // Nothing here touches audio; no sound server keeps Qt Multimedia out of the way.
    QVERIFY2(m_Sound.startUnreachable(), qPrintable(m_Sound.errorString()));
    // create points caCertificates at this CA file, and the wss rows depend on it.
    QVERIFY2(TestCertificates::instance().isValid(), qPrintable(TestCertificates::instance().error()));
}

void TestProviderConnection::voskStandInTellsAMissingConfigFrame()
{
    // A client that sends audio without the config frame has it taken at the server's 8 kHz.
    VoskStandIn vosk;
    QVERIFY(vosk.listen(false));
    QWebSocket client;
    client.open(vosk.url());
    QTRY_VERIFY_WITH_TIMEOUT(client.state() == QAbstractSocket::ConnectedState, 5000);
    QStringList answers;
    connect(&client, &QWebSocket::textMessageReceived, this,
            [&answers](const QString &message) { answers.append(message); });
    // Raw audio goes as the very first frame, with no config text frame before it.
    client.sendBinaryMessage(numberedChunk(0));
    QTRY_COMPARE_WITH_TIMEOUT(answers.size(), 1, 5000);
    QCOMPARE(vosk.connections().at(0).sampleRate, 8000.0);
    QCOMPARE(vosk.connections().at(0).framesBeforeConfig, 1);
    // A connection that sent audio before its config counts as bad, and its audio is kept nowhere.
    QCOMPARE(vosk.badConnections(), 1);
    QVERIFY(vosk.audio().isEmpty());
    // Every frame is answered, with the partial in the server's own layout.
    QVERIFY(answers.at(0).contains(QStringLiteral("\"partial\" : \"\"")));
    // The eof frame asks the server to finish. The test then expects a normal close, with a last
    // message that carries "text".
    client.sendTextMessage(QStringLiteral("{\"eof\" : 1}"));
    QTRY_VERIFY_WITH_TIMEOUT(client.state() == QAbstractSocket::UnconnectedState, 5000);
    QCOMPARE(client.closeCode(), QWebSocketProtocol::CloseCodeNormal);
    QVERIFY(answers.last().contains(QStringLiteral("\"text\"")));
}

void TestProviderConnection::voskStream_data()
{
    QTest::addColumn<bool>("secure");
    QTest::newRow("ws") << false;
    QTest::newRow("wss") << true;
}

// Runs once over plain ws and once over wss, which uses the test CA.
void TestProviderConnection::voskStream()
{
    QFETCH(bool, secure);
    VoskStandIn vosk;
    QVERIFY(vosk.listen(secure));
    ProviderRig rig;
    rig.create({{QStringLiteral("recognitionProvider"), QStringLiteral("vosk")},
                {QStringLiteral("voskUrl"), vosk.url().toString()}});
    rig.connection->start();
    rig.startAudio();
    // 20 frames is at least 200 ms of audio, enough for the config frame to have gone first.
    QTRY_VERIFY_WITH_TIMEOUT(vosk.connections().size() == 1 && vosk.connections().at(0).frames >= 20, 10000);
    QVERIFY(vosk.connections().at(0).configReceived);
    QCOMPARE(vosk.connections().at(0).sampleRate, 16000.0);

    // The server answers every frame; each partial is passed on once.
    vosk.setPartial(QStringLiteral("今天 我们"));
    QTRY_VERIFY_WITH_TIMEOUT(!rig.texts(false).isEmpty(), 5000);
    // Waits for 20 more frames, each of them answered with the same partial, and then expects a
    // single partial caption: a repeated partial is not passed on again.
    const int framesThen = vosk.connections().at(0).frames;
    QTRY_VERIFY_WITH_TIMEOUT(vosk.connections().at(0).frames > framesThen + 20, 5000);
    QCOMPARE(rig.texts(false), QStringList{QStringLiteral("今天我们")});
    // Spaces between Chinese words are removed, while those beside Latin text stay: "今天 我们 讲 Qt
    // 程序" becomes "今天我们讲 Qt 程序".
    vosk.endSentence(QStringLiteral("今天 我们 讲 Qt 程序"));
    QTRY_COMPARE_WITH_TIMEOUT(rig.texts(true), QStringList{QStringLiteral("今天我们讲 Qt 程序")}, 5000);

    // The end of the stream: {"eof" : 1}, the server's last result, its close.
    vosk.setPartial(QStringLiteral("下 一 句"));
    QTRY_COMPARE_WITH_TIMEOUT(rig.texts(false).size(), 2, 5000);
    // The feeder stops before the connection, so no audio follows the eof frame.
    rig.feeder.stop();
    rig.connection->stop();
    QTRY_VERIFY_WITH_TIMEOUT(vosk.connections().at(0).closedNs >= 0, 5000);
    QVERIFY(vosk.connections().at(0).eofReceived);
    QTRY_COMPARE_WITH_TIMEOUT(rig.texts(true).size(), 2, 5000);
    QCOMPARE(rig.texts(true).last(), QStringLiteral("下一句"));
    QCOMPARE(vosk.badConnections(), 0);
    QCOMPARE(vosk.connections().size(), 1);
}

void TestProviderConnection::dropLosesNoAudio_data()
{
    QTest::addColumn<QString>("provider");
    QTest::newRow("vosk") << "vosk";
    QTest::newRow("deepgram") << "deepgram";
}

void TestProviderConnection::dropLosesNoAudio()
{
    QFETCH(QString, provider);
    const bool vosk = provider == QLatin1String("vosk");
    VoskStandIn voskService;
    DeepgramStandIn deepgramService;
    QVERIFY(vosk ? voskService.listen(false) : deepgramService.listen());
    const auto connections = [&] {
        return vosk ? voskService.connections().size() : deepgramService.connections().size();
    };
    const auto audioOf = [&](int i) {
        return vosk ? voskService.connections().at(i).audio : deepgramService.connections().at(i).audio;
    };
    ProviderRig rig;
    rig.create({{QStringLiteral("recognitionProvider"), provider},
                {QStringLiteral("voskUrl"), voskService.url().toString()},
                {QStringLiteral("deepgramUrl"), deepgramService.url().toString()},
                {QStringLiteral("deepgramKey"), QStringLiteral("dg-test-key-0001")}});
    rig.connection->setReconnectDelays(300, 2000, 30000, 2000);
    rig.connection->start();
    rig.startAudio();
    // 50 chunks is 500 ms of audio on the first connection before it is cut.
    QTRY_VERIFY_WITH_TIMEOUT(connections() == 1 && audioOf(0).size() >= 50 * kChunkBytes, 10000);
    if (vosk)
        voskService.dropConnection();
    else
        deepgramService.dropConnection();
    // The next connection catches up on what came meanwhile, then goes on live.
    QTRY_VERIFY_WITH_TIMEOUT(connections() == 2 && audioOf(1).size() >= 100 * kChunkBytes, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(!rig.connection->isCatchingUp(), 10000);
    rig.feeder.stop();
    QVERIFY(rig.catchingUpChanges.contains(true));
    QCOMPARE(rig.reconnects.size(), 1);
    QCOMPARE(rig.reconnects.at(0).second, 300);

    // Every chunk from the first that went out arrived once, in order; only what was in flight
    // on the dropped connection when it dropped may be missing.
    const QVector<int> first = chunkNumbers(audioOf(0));
    const QVector<int> second = chunkNumbers(audioOf(1));
    QVERIFY(!first.isEmpty() && !second.isEmpty());
    for (int i = 1; i < first.size(); ++i)
        QCOMPARE(first.at(i), first.at(i - 1) + 1);
    for (int i = 1; i < second.size(); ++i)
        QCOMPARE(second.at(i), second.at(i - 1) + 1);
    // For example, if the first connection ends at chunk 57 and the second starts at 59, then
    // missing = 59 − 57 − 1 = 1, which is 10 ms. A negative value would mean a chunk was sent
    // twice; at most 3 (30 ms) is accepted.
    const int missing = second.first() - first.last() - 1;
    qInfo("%s: %d ms of audio missing at the drop, %d ms caught up", qPrintable(provider), missing * 10,
          second.size() * 10);
    QVERIFY2(missing >= 0 && missing <= 3, qPrintable(QStringLiteral("%1 chunks missing").arg(missing)));
    if (vosk)
        QCOMPARE(voskService.badConnections(), 0);
}

void TestProviderConnection::voskServerStoppedAndStartedAgain()
{
    VoskStandIn vosk;
    QVERIFY(vosk.listen(false));
    // The port is kept so that the server can come back at the same URL that config.ini holds.
    const quint16 port = vosk.url().port();
    ProviderRig rig;
    rig.create({{QStringLiteral("recognitionProvider"), QStringLiteral("vosk")},
                {QStringLiteral("voskUrl"), vosk.url().toString()}});
    // With a first delay of 100 and a cap of 400, the delays run 100, 200, 400, 400, 400, as
    // checked below.
    rig.connection->setReconnectDelays(100, 400, 30000, 2000);
    rig.connection->start();
    rig.startAudio();
    QTRY_VERIFY_WITH_TIMEOUT(vosk.isClientConnected() && vosk.connections().at(0).frames > 10, 10000);
    vosk.stop();
    // Refused connections are retried at the doubling pace, up to its cap.
    QTRY_VERIFY_WITH_TIMEOUT(rig.reconnects.size() >= 5, 10000);
    QCOMPARE(rig.reconnects.at(0).second, 100);
    QCOMPARE(rig.reconnects.at(1).second, 200);
    QCOMPARE(rig.reconnects.at(2).second, 400);
    QCOMPARE(rig.reconnects.at(3).second, 400);
    QCOMPARE(rig.reconnects.at(4).second, 400);
    // A server that refuses the TCP connection gives ordinary reconnects, not account refusals.
    QVERIFY(rig.refusals.isEmpty());
    QVERIFY(vosk.listen(false, port));
    QTRY_VERIFY_WITH_TIMEOUT(vosk.connections().size() == 2 && vosk.connections().at(1).frames > 10, 10000);
    rig.feeder.stop();
    // What the microphone gave while the server was away went to the new one.
    const QVector<int> first = chunkNumbers(vosk.connections().at(0).audio);
    const QVector<int> second = chunkNumbers(vosk.connections().at(1).audio);
    // The same gap arithmetic as in dropLosesNoAudio, here across the time the server was down.
    const int missing = second.first() - first.last() - 1;
    QVERIFY2(missing >= 0 && missing <= 3, qPrintable(QStringLiteral("%1 chunks missing").arg(missing)));
    QCOMPARE(vosk.badConnections(), 0);
}

void TestProviderConnection::deepgramHandshake()
{
    DeepgramStandIn deepgram;
    QVERIFY(deepgram.listen());
    ProviderRig rig;
    rig.create({{QStringLiteral("recognitionProvider"), QStringLiteral("deepgram")},
                {QStringLiteral("deepgramUrl"), deepgram.url().toString()},
                {QStringLiteral("deepgramKey"), QStringLiteral("dg-test-key-0001")}});
    rig.connection->start();
    rig.startAudio();
    QTRY_VERIFY_WITH_TIMEOUT(deepgram.connections().size() == 1 && deepgram.connections().at(0).frames > 10,
                             10000);
    const DeepgramStandIn::Handshake handshake = deepgram.handshakes().at(0);
    QCOMPARE(handshake.status, 101);
    // The key goes in the Authorization header with the "Token" scheme.
    QCOMPARE(handshake.authorization, QByteArray("Token dg-test-key-0001"));
    const QUrlQuery query(handshake.url);
    QCOMPARE(handshake.url.path(), QStringLiteral("/v1/listen"));
    QCOMPARE(query.queryItemValue(QStringLiteral("model")), QStringLiteral("nova-3"));
    // The source language "zh" set in create reaches the service as "zh-CN".
    QCOMPARE(query.queryItemValue(QStringLiteral("language")), QStringLiteral("zh-CN"));
    QCOMPARE(query.queryItemValue(QStringLiteral("encoding")), QStringLiteral("linear16"));
    QCOMPARE(query.queryItemValue(QStringLiteral("sample_rate")), QStringLiteral("16000"));
    QCOMPARE(query.queryItemValue(QStringLiteral("channels")), QStringLiteral("1"));
    QCOMPARE(query.queryItemValue(QStringLiteral("interim_results")), QStringLiteral("true"));
    QCOMPARE(query.queryItemValue(QStringLiteral("punctuate")), QStringLiteral("true"));
    // Audio goes at once, as whole chunks, and nothing but audio.
    QCOMPARE(deepgram.connections().at(0).audio.size() % kChunkBytes, 0);
    QVERIFY(deepgram.connections().at(0).otherTexts.isEmpty());
}

void TestProviderConnection::deepgramResults()
{
    DeepgramStandIn deepgram;
    QVERIFY(deepgram.listen());
    ProviderRig rig;
    rig.create({{QStringLiteral("recognitionProvider"), QStringLiteral("deepgram")},
                {QStringLiteral("deepgramUrl"), deepgram.url().toString()},
                {QStringLiteral("deepgramKey"), QStringLiteral("dg-test-key-0001")}});
    rig.connection->start();
    rig.startAudio();
    QTRY_VERIFY_WITH_TIMEOUT(deepgram.isClientConnected(), 10000);
    // Traced through the expected texts: with the second flag false, a text is a partial on top of
    // the gathered text ("大家"). With the second flag true and the third false, the text is
    // gathered and shown as a partial ("大家好", then "大家好今天"). With both flags true, everything
    // gathered comes out as one final, "大家好今天讲课", and gathering starts over ("下一句").
    QVERIFY(deepgram.sendResults(QStringLiteral("大家"), false, false));
    QVERIFY(deepgram.sendResults(QStringLiteral("大家 好"), true, false));
    QVERIFY(deepgram.sendResults(QStringLiteral("今天"), false, false));
    QVERIFY(deepgram.sendResults(QStringLiteral("今天 讲 课"), true, true));
    QVERIFY(deepgram.sendResults(QStringLiteral("下 一 句"), true, false));
    QTRY_COMPARE_WITH_TIMEOUT(rig.results.size(), 5, 5000);
    QCOMPARE(rig.texts(false), QStringList({QStringLiteral("大家"), QStringLiteral("大家好"),
                                            QStringLiteral("大家好今天"), QStringLiteral("下一句")}));
    QCOMPARE(rig.texts(true), QStringList{QStringLiteral("大家好今天讲课")});

    // The end of the stream: CloseStream; the final segments left end with the stream.
    rig.feeder.stop();
    rig.connection->stop();
    QTRY_VERIFY_WITH_TIMEOUT(deepgram.connections().at(0).closedNs >= 0, 5000);
    QVERIFY(deepgram.connections().at(0).closeStreamReceived);
    QVERIFY(!deepgram.connections().at(0).closedIdle);
}

void TestProviderConnection::deepgramRefusals_data()
{
    QTest::addColumn<QString>("key");
    // A wrong or missing key gets 401 whatever this status is, as the first two rows expect.
    QTest::addColumn<int>("status"); // the stand-in's answer to a right key
    QTest::addColumn<int>("expected");
    QTest::addColumn<bool>("refused");
    QTest::newRow("401 wrong key") << "dg-wrong" << 101 << 401 << true;
    QTest::newRow("401 no key") << "" << 101 << 401 << true;
    QTest::newRow("402 no credit") << "dg-test-key-0001" << 402 << 402 << true;
    QTest::newRow("429 too many streams") << "dg-test-key-0001" << 429 << 429 << false;
}

void TestProviderConnection::deepgramRefusals()
{
    QFETCH(QString, key);
    QFETCH(int, status);
    QFETCH(int, expected);
    QFETCH(bool, refused);
    DeepgramStandIn deepgram;
    deepgram.setHandshakeStatus(status);
    QVERIFY(deepgram.listen());
    ProviderRig rig;
    QMap<QString, QString> service{{QStringLiteral("recognitionProvider"), QStringLiteral("deepgram")},
                                   {QStringLiteral("deepgramUrl"), deepgram.url().toString()}};
    // With an empty key the row leaves deepgramKey out of the store entirely.
    if (!key.isEmpty())
        service.insert(QStringLiteral("deepgramKey"), key);
    rig.create(service);
    // The refused pace and the backoff, shortened; the rule is the program's.
    rig.connection->setReconnectDelays(100, 400, 700, 2000);
    rig.connection->start();
    QTRY_VERIFY_WITH_TIMEOUT(deepgram.handshakes().size() >= 3, 10000);
    const QVector<DeepgramStandIn::Handshake> handshakes = deepgram.handshakes();
    for (const DeepgramStandIn::Handshake &handshake : handshakes)
        QCOMPARE(handshake.status, expected);
    QVERIFY(deepgram.connections().isEmpty());
    if (refused) {
        // "Account refused", asked again only at the refused pace.
        QVERIFY(rig.reconnects.isEmpty());
        QVERIFY(rig.refusals.size() >= 2);
        QCOMPARE(rig.refusals.at(0).first, expected);
        QCOMPARE(rig.refusals.at(0).second, 700);
        // 690 instead of 700 leaves 10 ms of slack for timer jitter between the two clocks.
        QVERIFY(handshakes.at(1).atNs - handshakes.at(0).atNs >= 690 * kMs);
        QVERIFY(handshakes.at(2).atNs - handshakes.at(1).atNs >= 690 * kMs);
    } else {
        // Busy: the ordinary backoff, doubling.
        QVERIFY(rig.refusals.isEmpty());
        // A 429 is treated as busy: the backoff starts at 100 ms and doubles, with no account
        // refusal.
        QVERIFY(rig.reconnects.size() >= 2);
        QCOMPARE(rig.reconnects.at(0), qMakePair(expected, 100));
        QCOMPARE(rig.reconnects.at(1), qMakePair(expected, 200));
    }
}

void TestProviderConnection::deepgramKeepAliveHoldsAQuietStream()
{
    // The service's 10 s and the program's 4 s, scaled down alike.
    DeepgramStandIn deepgram;
    // An idle close after 1000 ms against a keep-alive after 400 ms keeps the service's ratio of
    // 10 s to 4 s.
    deepgram.setIdleCloseMs(1000);
    QVERIFY(deepgram.listen());
    ProviderRig rig;
    rig.create({{QStringLiteral("recognitionProvider"), QStringLiteral("deepgram")},
                {QStringLiteral("deepgramUrl"), deepgram.url().toString()},
                {QStringLiteral("deepgramKey"), QStringLiteral("dg-test-key-0001")}});
    rig.connection->setKeepAliveAfter(400);
    rig.connection->start();
    QTRY_VERIFY_WITH_TIMEOUT(deepgram.isClientConnected(), 10000);
    // No audio at all for 3.75 idle times.
    QTest::qWait(3750);
    QCOMPARE(deepgram.connections().size(), 1);
    QVERIFY(deepgram.isClientConnected());
    QVERIFY(!deepgram.connections().at(0).closedIdle);
    const QVector<qint64> keepAlives = deepgram.connections().at(0).keepAliveNs;
    // 3750 ms at 400 ms spacing fits about nine keep-alives; asking for six leaves room for the
    // time the connection took to start.
    QVERIFY2(keepAlives.size() >= 6, qPrintable(QString::number(keepAlives.size())));
    for (int i = 1; i < keepAlives.size(); ++i)
        QVERIFY(keepAlives.at(i) - keepAlives.at(i - 1) >= 390 * kMs);
    QVERIFY(rig.reconnects.isEmpty());
}

void TestProviderConnection::deepgramNoKeepAliveWhileAudioFlows()
{
    DeepgramStandIn deepgram;
    QVERIFY(deepgram.listen());
    ProviderRig rig;
    rig.create({{QStringLiteral("recognitionProvider"), QStringLiteral("deepgram")},
                {QStringLiteral("deepgramUrl"), deepgram.url().toString()},
                {QStringLiteral("deepgramKey"), QStringLiteral("dg-test-key-0001")}});
    rig.connection->setKeepAliveAfter(300);
    rig.connection->start();
    rig.startAudio();
    QTRY_VERIFY_WITH_TIMEOUT(deepgram.isClientConnected(), 10000);
    QTest::qWait(1500);
    // 1500 ms at 10 ms per chunk is about 150 frames, so 50 is a loose lower bound; while audio
    // flows no keep-alive is sent.
    QVERIFY(deepgram.connections().at(0).frames > 50);
    QVERIFY(deepgram.connections().at(0).keepAliveNs.isEmpty());
    // Once the audio stops, the keep-alive follows.
    rig.feeder.stop();
    // With a 300 ms keep-alive, one should appear well within 3 s once the audio stops.
    QTRY_VERIFY_WITH_TIMEOUT(!deepgram.connections().at(0).keepAliveNs.isEmpty(), 3000);
}

void TestProviderConnection::deepgramLanguage()
{
    DeepgramStandIn deepgram;
    QVERIFY(deepgram.listen());
    ProviderRig rig;
    rig.create({{QStringLiteral("recognitionProvider"), QStringLiteral("deepgram")},
                {QStringLiteral("deepgramUrl"), deepgram.url().toString()},
                {QStringLiteral("deepgramKey"), QStringLiteral("dg-test-key-0001")}},
               QStringLiteral("ara"));
    rig.connection->start();
    // A language the service does not recognise: nothing is sent.
    QTRY_COMPARE_WITH_TIMEOUT(rig.notRecognised, QStringList{QStringLiteral("ara")}, 5000);
    // The extra 300 ms shows that no handshake follows late, after the signal.
    QTest::qWait(300);
    QVERIFY(deepgram.handshakes().isEmpty());
    // One it does: a stream with it.
    rig.config->setTranslationLanguage(QStringLiteral("jp"), QStringLiteral("zh"));
    rig.connection->languageChanged();
    QTRY_COMPARE_WITH_TIMEOUT(deepgram.connections().size(), 1, 10000);
    QCOMPARE(QUrlQuery(deepgram.handshakes().at(0).url).queryItemValue(QStringLiteral("language")),
             QStringLiteral("ja"));
    // A change of language: a new stream with the new one.
    rig.config->setTranslationLanguage(QStringLiteral("en"), QStringLiteral("zh"));
    rig.connection->languageChanged();
    QTRY_COMPARE_WITH_TIMEOUT(deepgram.connections().size(), 2, 10000);
    QCOMPARE(QUrlQuery(deepgram.handshakes().at(1).url).queryItemValue(QStringLiteral("language")),
             QStringLiteral("en"));
    // The stream of the old language is closed once the new one is up.
    QTRY_VERIFY_WITH_TIMEOUT(deepgram.connections().at(0).closedNs >= 0, 5000);
}

TALVIK_TEST_MAIN(TestProviderConnection)
#include "TestProviderConnection.moc"
