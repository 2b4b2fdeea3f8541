#include "ConfigManager.h"
#include "PipelineFixture.h"
#include "PulseAudioServer.h"
#include "RecognitionStandIn.h"
#include "SpeechRecognition.h"
#include "TestCertificates.h"
#include "TestMain.h"
#include "TranslationData.h"
#include "TranslationStandIn.h"

#include <QFileInfo>

// The process-wide recognizer, as the program starts it: it reads the endpoints, credentials and
// CA file from the [service] group of the program's own config.ini, and its translation client
// does the same. The recognizer is never destroyed, so this process holds this one test.
class TestPipelineInstance : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void processWideRecognizerUsesConfigIni();

private:
    PulseAudioServer m_Sound;
    RecognitionStandIn m_Recognition;
    TranslationStandIn m_Translation;
};

void TestPipelineInstance::initTestCase()
{
    // No sound server: the recognizer runs without a microphone.
    QVERIFY2(m_Sound.startUnreachable(), qPrintable(m_Sound.errorString()));
    QVERIFY2(TestCertificates::instance().isValid(), qPrintable(TestCertificates::instance().error()));
    QVERIFY(m_Recognition.listen());
    QVERIFY(m_Translation.listen());
}

void TestPipelineInstance::processWideRecognizerUsesConfigIni()
{
    m_Recognition.setExpectedCredentials(20241231, QStringLiteral("user-key"));
    m_Translation.setCredentials(QStringLiteral("20240002"), QStringLiteral("user-secret"));
    writeConfigIni(QFileInfo(ConfigManager::defaultFilePath()).path(),
                   {{QStringLiteral("recognitionUrl"), m_Recognition.url().toString()},
                    {QStringLiteral("recognitionAppId"), QStringLiteral("20241231")},
                    {QStringLiteral("recognitionAppKey"), QStringLiteral("user-key")},
                    {QStringLiteral("translationUrl"), m_Translation.url().toString()},
                    {QStringLiteral("translationAppId"), QStringLiteral("20240002")},
                    {QStringLiteral("translationSecretKey"), QStringLiteral("user-secret")},
                    {QStringLiteral("caCertificates"), TestCertificates::instance().caFile()}},
                   {{QStringLiteral("Translation_From"), QStringLiteral("zh")},
                    {QStringLiteral("Translation_To"), QStringLiteral("en")}});

    QVector<TranslationData> changes;
    connect(SpeechRecognition::instance(), &SpeechRecognition::sig_RecognitionStatusChanged, this,
            [&changes](const TranslationData &data) { changes.append(data); });
    SpeechRecognition::instance()->startRecognition();
    QTRY_VERIFY_WITH_TIMEOUT(
        !m_Recognition.connections().isEmpty() && m_Recognition.connections().first().startNs >= 0, 20000);
    QCOMPARE(m_Recognition.connections().first().startFrame,
             RecognitionStandIn::startFrame(20241231, QStringLiteral("user-key")));

    QVERIFY(m_Recognition.sendResult(QStringLiteral("FIN_TEXT"), QStringLiteral("你好。")));
    QTRY_COMPARE_WITH_TIMEOUT(changes.size(), 2, 20000);
    QCOMPARE(changes.at(1).status, int(Translated));
    QCOMPARE(m_Translation.requests().size(), 1);
    QCOMPARE(m_Translation.requests().first().appId, QStringLiteral("20240002"));
    QVERIFY(m_Translation.requests().first().signatureOk);
    QCOMPARE(TranslationDatas::instance()->count(), 1);
    QCOMPARE(TranslationDatas::instance()->at(0).dstText, changes.at(1).dstText);
    // Only what a microphone would have delivered could have been sent; there is none.
    QCOMPARE(m_Recognition.frames().size(), 0);
}

TALVIK_TEST_MAIN(TestPipelineInstance)
#include "TestPipelineInstance.moc"
