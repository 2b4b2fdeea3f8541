#include "PulseAudioServer.h"
#include "RecognitionRig.h"
#include "TestMain.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <QTcpServer>

namespace {

const QString kDefaultKey = QStringLiteral("Qm7Lp2Xv9RtK4wZc8NbH3sJd");
constexpr qint64 kMs = 1000000; // nanoseconds

QString json(const QJsonObject &object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

} // namespace

// The recognition client against a local secure WebSocket stand-in of the recognition service
// (and the translation stand-in for final sentences); no microphone is involved here.
class TestRecognitionClient : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void startFrameIsExact_data();
    void startFrameIsExact();
    void startsWithoutMicrophone();
    void secondStartDoesNothing();
    void reconnectsAfterEachDrop();
    void languageChangeKeepsTheConnection();
    void unreachableServiceIsRetried();
    void wrongCertificateRefused();
    void scriptedResults();
    void failedTranslationReachesCaption();
    void badInputChangesNothing_data();
    void badInputChangesNothing();
    void invalidUtf8FrameChangesNoCaption();
    void brokenConnectionIsReplaced();

private:
    PulseAudioServer m_Sound;
};

void TestRecognitionClient::initTestCase()
{
    // No sound server and so no microphone: the client runs without audio.
    QVERIFY2(m_Sound.startUnreachable(), qPrintable(m_Sound.errorString()));
    QVERIFY2(TestCertificates::instance().isValid(), qPrintable(TestCertificates::instance().error()));
}

void TestRecognitionClient::startFrameIsExact_data()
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

void TestRecognitionClient::startFrameIsExact()
{
    QFETCH(QString, appId);
    QFETCH(QString, appKey);
    QFETCH(QString, expected);
    if (appId.isEmpty())
        QCOMPARE(expected.size(), 143); // the template's 115 characters, filled

    LogRecorder log;
    RecognitionRig rig;
    QVERIFY(rig.listen());
    QMap<QString, QString> service;
    if (!appId.isEmpty()) {
        service.insert(QStringLiteral("recognitionAppId"), appId);
        service.insert(QStringLiteral("recognitionAppKey"), appKey);
        rig.recognition.setExpectedCredentials(appId.toLongLong(), appKey);
    }
    rig.create(service);
    rig.recognizer->startRecognition();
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
    QVERIFY2(sent.first().contains(QString(expected).replace(QLatin1Char('"'), QLatin1String("\\\""))),
             qPrintable(sent.first()));
    QVERIFY(log.count(QStringLiteral("QWebSocket::stateChanged: QAbstractSocket::ConnectedState")) >= 1);
}

void TestRecognitionClient::startsWithoutMicrophone()
{
    // Without any microphone the connection still opens, streams its START frame and takes
    // results; no audio is ever sent.
    RecognitionRig rig;
    QVERIFY(rig.listen());
    rig.create();
    QVERIFY(rig.config->audioInputDevice().isNull());
    rig.recognizer->startRecognition();
    QTRY_VERIFY_WITH_TIMEOUT(rig.hasStart(0), 20000);
    QTest::qWait(SpeechRecognition::kAudioGateDelayMs + 500);
    QCOMPARE(rig.recognition.frames().size(), 0);
    QVERIFY(rig.recognition.sendResult(QStringLiteral("MID_TEXT"), QStringLiteral("你")));
    QTRY_COMPARE_WITH_TIMEOUT(rig.changes.size(), 1, 20000);
}

void TestRecognitionClient::secondStartDoesNothing()
{
    RecognitionRig rig;
    QVERIFY(rig.listen());
    rig.create();
    rig.recognizer->startRecognition();
    rig.recognizer->startRecognition();
    QTRY_VERIFY_WITH_TIMEOUT(rig.hasStart(0), 20000);
    // A second connection would have come within the same time.
    QTest::qWait(1500);
    QCOMPARE(rig.recognition.connections().size(), 1);
    QVERIFY(rig.recognition.isClientConnected());
    QCOMPARE(rig.recognition.badConnections(), 0);
}

void TestRecognitionClient::reconnectsAfterEachDrop()
{
    RecognitionRig rig;
    QVERIFY(rig.listen());
    rig.create();
    rig.recognizer->startRecognition();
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
    QVERIFY(rig.changes.isEmpty());
}

void TestRecognitionClient::languageChangeKeepsTheConnection()
{
    RecognitionRig rig;
    QVERIFY(rig.listen());
    rig.create();
    rig.recognizer->startRecognition();
    QTRY_VERIFY_WITH_TIMEOUT(rig.hasStart(0), 20000);
    rig.config->setTranslationLanguage(QStringLiteral("en"), QStringLiteral("de"));
    QTest::qWait(1000);
    QCOMPARE(rig.recognition.connections().size(), 1);
    QVERIFY(rig.recognition.connections().first().laterTexts.isEmpty());
    QVERIFY(rig.recognition.isClientConnected());
}

void TestRecognitionClient::unreachableServiceIsRetried()
{
    // A port on which nothing listens.
    quint16 port = 0;
    {
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        port = probe.serverPort();
    }
    LogRecorder log;
    RecognitionRig rig;
    QVERIFY(rig.listen());
    QUrl url = rig.recognition.url();
    url.setPort(port);
    rig.create({{QStringLiteral("recognitionUrl"), url.toString()}});
    rig.recognizer->startRecognition();
    // Every 500 ms a new attempt, each logged.
    QTRY_VERIFY_WITH_TIMEOUT(
        log.count(QStringLiteral("QWebSocket::error: QAbstractSocket::ConnectionRefusedError")) >= 3, 20000);
    QVERIFY(log.count(QStringLiteral("QWebSocket::stateChanged: QAbstractSocket::ConnectingState")) >= 3);
    QVERIFY(rig.changes.isEmpty());

    // The service comes up: the next attempt connects and starts a stream.
    RecognitionStandIn late;
    if (!late.listen(TestCertificates::Server::Trusted, port))
        QSKIP("the probed port was taken in the meantime");
    QTRY_VERIFY_WITH_TIMEOUT(!late.connections().isEmpty() && late.connections().first().startFrameOk, 20000);
}

void TestRecognitionClient::wrongCertificateRefused()
{
    LogRecorder log;
    RecognitionRig rig;
    QVERIFY(rig.listen(TestCertificates::Server::Rogue));
    rig.create();
    rig.recognizer->startRecognition();
    // The handshake fails, is logged, and is tried again and again.
    QTRY_VERIFY_WITH_TIMEOUT(log.count(QStringLiteral("QWebSocket::sslErrors:")) >= 2, 20000);
    QVERIFY(log.count(QStringLiteral("QWebSocket::error:")) >= 2);
    QVERIFY(log.count(QStringLiteral("QWebSocket::connected")) == 0);
    QCOMPARE(rig.recognition.connections().size(), 0);
    // Even a result pushed at it would have nowhere to go; the captions never changed.
    QVERIFY(rig.changes.isEmpty());
    QCOMPARE(rig.model.count(), 0);
}

void TestRecognitionClient::scriptedResults()
{
    RecognitionRig rig;
    QVERIFY(rig.listen());
    rig.create();
    rig.recognizer->startRecognition();
    QTRY_VERIFY_WITH_TIMEOUT(rig.hasStart(0), 20000);
    // A partial result without "err_no" is a result.
    QVERIFY(rig.recognition.sendText(json({{QStringLiteral("type"), QStringLiteral("MID_TEXT")},
                                           {QStringLiteral("result"), QStringLiteral("你")}})));
    QTRY_VERIFY_WITH_TIMEOUT(rig.changes.size() >= 1, 20000);
    QCOMPARE(rig.changes.at(0).srcText, QStringLiteral("你"));
    QCOMPARE(rig.changes.at(0).status, int(Recognizing));
    QCOMPARE(rig.changes.at(0).from, QStringLiteral("zh"));
    QCOMPARE(rig.changes.at(0).to, QStringLiteral("en"));
    const int firstId = rig.changes.at(0).id;

    QVERIFY(rig.recognition.sendResult(QStringLiteral("MID_TEXT"), QStringLiteral("你好")));
    QTRY_VERIFY_WITH_TIMEOUT(rig.changes.size() >= 2, 20000);
    QCOMPARE(rig.changes.at(1).id, firstId);
    QCOMPARE(rig.changes.at(1).srcText, QStringLiteral("你好"));
    QCOMPARE(rig.model.count(), 1);

    // A final sentence is translated; the answer is one more change.
    QVERIFY(rig.recognition.sendResult(QStringLiteral("FIN_TEXT"), QStringLiteral("你好。")));
    QTRY_VERIFY_WITH_TIMEOUT(rig.changes.size() >= 3, 20000);
    QCOMPARE(rig.changes.at(2).id, firstId);
    QCOMPARE(rig.changes.at(2).status, int(Translating));
    QTRY_VERIFY_WITH_TIMEOUT(rig.changes.size() >= 4, 20000);
    QCOMPARE(rig.changes.at(3).id, firstId);
    QCOMPARE(rig.changes.at(3).status, int(Translated));
    QCOMPARE(rig.changes.at(3).dstText,
             TranslationStandIn::defaultTranslation(QStringLiteral("你好。"), QStringLiteral("en")));
    QCOMPARE(rig.translation.requests().size(), 1);
    QCOMPARE(rig.translation.requests().first().q, QStringLiteral("你好。"));
    QVERIFY(rig.translation.requests().first().signatureOk);

    // The same sentence again: its translation is reused at once, without a request.
    QVERIFY(rig.recognition.sendResult(QStringLiteral("MID_TEXT"), QStringLiteral("你")));
    QTRY_VERIFY_WITH_TIMEOUT(rig.changes.size() >= 5, 20000);
    QVERIFY(rig.changes.at(4).id != firstId);
    QCOMPARE(rig.changes.at(4).status, int(Recognizing));
    QVERIFY(rig.recognition.sendResult(QStringLiteral("FIN_TEXT"), QStringLiteral("你好。")));
    QTRY_VERIFY_WITH_TIMEOUT(rig.changes.size() >= 6, 20000);
    QCOMPARE(rig.changes.at(5).status, int(Translated));
    QCOMPARE(rig.changes.at(5).dstText,
             TranslationStandIn::defaultTranslation(QStringLiteral("你好。"), QStringLiteral("en")));
    QVERIFY(rig.recognizer->findChildren<QNetworkReply *>().isEmpty());

    // A language change between results reaches the model and the next request.
    rig.config->setTranslationLanguage(QStringLiteral("en"), QStringLiteral("de"));
    QVERIFY(rig.recognition.sendResult(QStringLiteral("FIN_TEXT"), QStringLiteral("Good morning.")));
    QTRY_VERIFY_WITH_TIMEOUT(rig.changes.size() >= 7, 20000);
    QCOMPARE(rig.changes.at(6).status, int(Translating));
    QCOMPARE(rig.changes.at(6).from, QStringLiteral("en"));
    QCOMPARE(rig.changes.at(6).to, QStringLiteral("de"));
    QTRY_VERIFY_WITH_TIMEOUT(rig.changes.size() >= 8, 20000);
    QCOMPARE(rig.changes.at(7).status, int(Translated));
    QCOMPARE(rig.changes.at(7).dstText,
             TranslationStandIn::defaultTranslation(QStringLiteral("Good morning."), QStringLiteral("de")));
    QCOMPARE(rig.translation.requests().size(), 2);
    QCOMPARE(rig.translation.requests().last().from, QStringLiteral("en"));
    QCOMPARE(rig.translation.requests().last().to, QStringLiteral("de"));

    // Nothing more came, and every signal carried the entry as the model holds it.
    QTest::qWait(300);
    QCOMPARE(rig.changes.size(), 8);
    QCOMPARE(rig.model.count(), 3);
    for (int i = 0; i < rig.model.count(); ++i)
        QCOMPARE(rig.model.at(i).status, int(Translated));
    QCOMPARE(rig.recognition.connections().size(), 1);
    QCOMPARE(rig.recognition.badConnections(), 0);
}

void TestRecognitionClient::failedTranslationReachesCaption()
{
    RecognitionRig rig;
    QVERIFY(rig.listen());
    rig.translation.setMode(TranslationStandIn::Mode::HttpError);
    rig.create();
    rig.recognizer->startRecognition();
    QTRY_VERIFY_WITH_TIMEOUT(rig.hasStart(0), 20000);
    const QString sentence = QStringLiteral("50% + 1 & more = \"all\"");
    QVERIFY(rig.recognition.sendResult(QStringLiteral("FIN_TEXT"), sentence));
    QTRY_COMPARE_WITH_TIMEOUT(rig.changes.size(), 2, 20000);
    QCOMPARE(rig.changes.at(0).status, int(Translating));
    QCOMPARE(rig.changes.at(1).status, int(TranslateFailed));
    QCOMPARE(rig.changes.at(1).srcText, sentence);
    QCOMPARE(rig.changes.at(1).failCount, 1);
    QCOMPARE(rig.model.at(0).status, int(TranslateFailed));
    QVERIFY(rig.model.toHtml(false).contains(QStringLiteral("(翻译失败！)")));
}

void TestRecognitionClient::badInputChangesNothing_data()
{
    QTest::addColumn<QString>("message");
    const QString fin = QStringLiteral("FIN_TEXT");
    const auto object = [](const QJsonObject &o) {
        return json(o);
    };

    QTest::newRow("not JSON") << QStringLiteral("FIN_TEXT 你好");
    QTest::newRow("empty message") << QString();
    QTest::newRow("truncated JSON") << QStringLiteral("{\"type\":\"FIN_TEXT\",\"result\":\"你好");
    QTest::newRow("JSON array") << QStringLiteral("[{\"type\":\"FIN_TEXT\",\"result\":\"x\"}]");
    QTest::newRow("JSON string") << QStringLiteral("\"FIN_TEXT\"");
    QString withNul = QStringLiteral("{\"type\":\"FIN_TEXT\",\"result\":\"x\"}");
    withNul.append(QChar(0));
    withNul.append(QStringLiteral("{}"));
    QTest::newRow("NUL inside") << withNul;
    QTest::newRow("service error") << object({{QStringLiteral("err_no"), -3005},
                                              {QStringLiteral("err_msg"), QStringLiteral("asr server error")},
                                              {QStringLiteral("type"), fin},
                                              {QStringLiteral("result"), QStringLiteral("x")}});
    QTest::newRow("err_no as text") << object({{QStringLiteral("err_no"), QStringLiteral("0")},
                                               {QStringLiteral("type"), fin},
                                               {QStringLiteral("result"), QStringLiteral("x")}});
    QTest::newRow("err_no null") << object({{QStringLiteral("err_no"), QJsonValue()},
                                            {QStringLiteral("type"), fin},
                                            {QStringLiteral("result"), QStringLiteral("x")}});
    QTest::newRow("err_no fraction") << object({{QStringLiteral("err_no"), 0.5},
                                                {QStringLiteral("type"), fin},
                                                {QStringLiteral("result"), QStringLiteral("x")}});
    QTest::newRow("result a number") << object(
        {{QStringLiteral("type"), fin}, {QStringLiteral("result"), 5}});
    QTest::newRow("result an object")
        << object({{QStringLiteral("type"), fin},
                   {QStringLiteral("result"), QJsonObject{{QStringLiteral("text"), QStringLiteral("x")}}}});
    QTest::newRow("result empty") << object(
        {{QStringLiteral("type"), fin}, {QStringLiteral("result"), QString()}});
    QTest::newRow("result missing") << object({{QStringLiteral("type"), fin}});
    QTest::newRow("type a number") << object(
        {{QStringLiteral("type"), 2}, {QStringLiteral("result"), QStringLiteral("x")}});
    QTest::newRow("type in lower case") << object({{QStringLiteral("type"), QStringLiteral("fin_text")},
                                                   {QStringLiteral("result"), QStringLiteral("x")}});
    QTest::newRow("unknown type") << object({{QStringLiteral("type"), QStringLiteral("HEARTBEAT")},
                                             {QStringLiteral("result"), QStringLiteral("x")}});
    QTest::newRow("type missing") << object({{QStringLiteral("result"), QStringLiteral("x")}});
    QTest::newRow("half a surrogate pair")
        << QStringLiteral("{\"type\":\"FIN_TEXT\",\"result\":\"a\\ud800b\"}");
    QTest::newRow("deep nesting") << QString(100000, QLatin1Char('[')) + QString(100000, QLatin1Char(']'));
    QString huge = QStringLiteral("{\"type\":\"FIN_TEXT\",\"result\":\"");
    huge += QString(16 * 1024 * 1024, QLatin1Char('a'));
    huge += QStringLiteral("\"}");
    QTest::newRow("16 MB result") << huge;
}

void TestRecognitionClient::badInputChangesNothing()
{
    QFETCH(QString, message);
    RecognitionRig rig;
    QVERIFY(rig.listen());
    rig.create();
    rig.recognizer->startRecognition();
    QTRY_VERIFY_WITH_TIMEOUT(rig.hasStart(0), 20000);

    QVERIFY(rig.recognition.sendText(message));
    // Messages are handled in order: once this one shows, the bad one has been handled.
    QVERIFY(rig.recognition.sendResult(QStringLiteral("MID_TEXT"), QStringLiteral("marker")));
    QTRY_VERIFY_WITH_TIMEOUT(!rig.changes.isEmpty(), 30000);
    QCOMPARE(rig.changes.size(), 1);
    QCOMPARE(rig.changes.first().srcText, QStringLiteral("marker"));
    QCOMPARE(rig.model.count(), 1);
    QVERIFY(rig.recognizer->findChildren<QNetworkReply *>().isEmpty());
    QCOMPARE(rig.translation.requests().size(), 0);
    QCOMPARE(rig.recognition.connections().size(), 1);
    QVERIFY(rig.recognition.isClientConnected());
}

void TestRecognitionClient::invalidUtf8FrameChangesNoCaption()
{
    RecognitionRig rig;
    QVERIFY(rig.listen());
    rig.create();
    rig.recognizer->startRecognition();
    QTRY_VERIFY_WITH_TIMEOUT(rig.hasStart(0), 20000);
    QVERIFY(
        rig.recognition.sendRawTextFrame(QByteArray("{\"type\":\"FIN_TEXT\",\"result\":\"\xc3\x28\xff\"}")));
    // The WebSocket layer refuses a text frame that is not UTF-8 by closing the connection; the
    // client opens a new one as after any drop, and no caption changed.
    QTRY_VERIFY_WITH_TIMEOUT(rig.hasStart(1), 20000);
    QVERIFY(rig.changes.isEmpty());
    QCOMPARE(rig.model.count(), 0);
    QVERIFY(rig.recognition.sendResult(QStringLiteral("MID_TEXT"), QStringLiteral("still listening")));
    QTRY_COMPARE_WITH_TIMEOUT(rig.changes.size(), 1, 20000);
    QCOMPARE(rig.recognition.badConnections(), 0);
}

void TestRecognitionClient::brokenConnectionIsReplaced()
{
    LogRecorder log;
    RecognitionRig rig;
    QVERIFY(rig.listen());
    rig.create();
    rig.recognizer->startRecognition();
    QTRY_VERIFY_WITH_TIMEOUT(rig.hasStart(0), 20000);
    // Bytes that are not TLS: the client's TLS layer fails on them and the stream is dead, even
    // though the TCP connection is still open. A new one replaces it.
    QVERIFY(rig.recognition.corruptConnection());
    QTRY_VERIFY_WITH_TIMEOUT(log.count(QStringLiteral("QWebSocket::error:")) >= 1, 20000);
    QTRY_VERIFY_WITH_TIMEOUT(rig.hasStart(1), 20000);
    QCOMPARE(rig.recognition.badConnections(), 0);
    QVERIFY(rig.recognition.sendResult(QStringLiteral("MID_TEXT"), QStringLiteral("still listening")));
    QTRY_COMPARE_WITH_TIMEOUT(rig.changes.size(), 1, 20000);
}

TALVIK_TEST_MAIN(TestRecognitionClient)
#include "TestRecognitionClient.moc"
