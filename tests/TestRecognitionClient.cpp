#include "PulseAudioServer.h"
#include "RecognitionRig.h"
#include "TestMain.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>

namespace {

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
    void startsWithoutMicrophone();
    void languageChangeKeepsTheConnection();
    void scriptedResults();
    void failedTranslationReachesCaption();
    void halfSentenceKeptWhenTheConnectionDrops();
    void badInputChangesNothing_data();
    void badInputChangesNothing();
    void invalidUtf8FrameChangesNoCaption();

private:
    PulseAudioServer m_Sound;
};

void TestRecognitionClient::initTestCase()
{
    // No sound server and so no microphone: the client runs without audio.
    QVERIFY2(m_Sound.startUnreachable(), qPrintable(m_Sound.errorString()));
    QVERIFY2(TestCertificates::instance().isValid(), qPrintable(TestCertificates::instance().error()));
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
    // Every kind of message that is not a result (the parser's own test has them all), as it
    // comes over the connection.
    QTest::addColumn<QString>("message");
    QTest::newRow("not JSON") << QStringLiteral("FIN_TEXT 你好");
    QTest::newRow("service error") << json({{QStringLiteral("err_no"), -3005},
                                            {QStringLiteral("err_msg"), QStringLiteral("asr server error")},
                                            {QStringLiteral("type"), QStringLiteral("FIN_TEXT")},
                                            {QStringLiteral("result"), QStringLiteral("x")}});
    QTest::newRow("keep-alive") << json(
        {{QStringLiteral("err_no"), 0}, {QStringLiteral("type"), QStringLiteral("HEARTBEAT")}});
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

void TestRecognitionClient::halfSentenceKeptWhenTheConnectionDrops()
{
    // A connection that ends in the middle of a sentence: the half sentence stays, final and
    // translated, and the next connection's first result starts a new caption instead of
    // overwriting it.
    RecognitionRig rig;
    QVERIFY(rig.listen());
    rig.create();
    rig.recognizer->setReconnectDelays(100, 800, 30000, 300);
    rig.recognizer->startRecognition();
    QTRY_VERIFY_WITH_TIMEOUT(rig.hasStart(0), 20000);
    const QString half = QStringLiteral("我们今天讲的是");
    QVERIFY(rig.recognition.sendResult(QStringLiteral("MID_TEXT"), half));
    QTRY_COMPARE_WITH_TIMEOUT(rig.model.count(), 1, 20000);
    QCOMPARE(rig.model.at(0).status, int(Recognizing));
    rig.recognition.dropConnection();

    QTRY_COMPARE_WITH_TIMEOUT(rig.model.at(0).status, int(Translated), 20000);
    QCOMPARE(rig.model.at(0).srcText, half);
    QCOMPARE(rig.model.at(0).dstText, TranslationStandIn::defaultTranslation(half, QStringLiteral("en")));
    QCOMPARE(rig.translation.requests().size(), 1);
    QCOMPARE(rig.translation.requests().first().q, half);

    QTRY_VERIFY_WITH_TIMEOUT(rig.hasStart(1), 20000);
    QVERIFY(rig.recognition.sendResult(QStringLiteral("MID_TEXT"), QStringLiteral("下一句")));
    QTRY_COMPARE_WITH_TIMEOUT(rig.model.count(), 2, 20000);
    QCOMPARE(rig.model.at(0).srcText, half);
    QCOMPARE(rig.model.at(1).srcText, QStringLiteral("下一句"));
    QCOMPARE(rig.model.at(1).status, int(Recognizing));
    // A drop between sentences keeps nothing more.
    QVERIFY(rig.recognition.sendResult(QStringLiteral("FIN_TEXT"), QStringLiteral("下一句。")));
    QTRY_COMPARE_WITH_TIMEOUT(rig.model.at(1).status, int(Translated), 20000);
    rig.recognition.dropConnection();
    QTRY_VERIFY_WITH_TIMEOUT(rig.hasStart(2), 20000);
    QTest::qWait(200);
    QCOMPARE(rig.model.count(), 2);
    QCOMPARE(rig.translation.requests().size(), 2);
}

TALVIK_TEST_MAIN(TestRecognitionClient)
#include "TestRecognitionClient.moc"
