// The real program while its translation service misbehaves: it answers slowly, with HTTP 500,
// with a body that is not JSON, or never. A slow answer is waited for; an HTTP 500 or no answer
// (given up after 10 s) is asked again a second later, when the service is well again, and the
// sentence ends translated without ever showing as failed; an unusable answer fails at once.
// The captions keep flowing in the meantime; afterwards the next sentence must be translated. At
// the end the program is closed with its close button and must exit with code 0.
#include "ProgramRig.h"
#include "TestMain.h"
#include "TranslationManager.h"
#include "VirtualMicrophone.h"

#include <cstdio>

namespace {

const QString kMic = QStringLiteral("translation_mic");
constexpr int kSlowMs = 4000;

void print(const QString &line)
{
    std::fprintf(stdout, "%s\n", line.toLocal8Bit().constData());
    std::fflush(stdout);
}

int requestsFor(const TranslationStandIn &service, const QString &q)
{
    int n = 0;
    for (const TranslationStandIn::Request &request : service.requests())
        n += request.q == q;
    return n;
}

} // namespace

Q_DECLARE_METATYPE(TranslationStandIn::Mode)

class TestFaultTranslation : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void faultyService_data();
    void faultyService();
    void cleanupTestCase();

private:
    ProgramRig m_Rig;
    std::unique_ptr<VirtualMicrophone> m_Microphone;
};

void TestFaultTranslation::initTestCase()
{
    QVERIFY2(m_Rig.startSound({kMic}), qPrintable(m_Rig.error()));
    m_Microphone = std::make_unique<VirtualMicrophone>(m_Rig.sound().fifoPath(kMic));
    QVERIFY2(m_Microphone->start(), qPrintable(m_Microphone->errorString()));
    QVERIFY2(m_Rig.startServices(), qPrintable(m_Rig.error()));
    QVERIFY2(m_Rig.writeConfig(m_Rig.recognition.url(), {{QStringLiteral("useDevName"), kMic}}),
             qPrintable(m_Rig.error()));
    QVERIFY2(m_Rig.startProgram(), qPrintable(m_Rig.error()));
    QTRY_VERIFY_WITH_TIMEOUT(!m_Rig.recognition.connections().isEmpty() &&
                                 m_Rig.recognition.connections().first().startNs >= 0,
                             30000);
}

void TestFaultTranslation::faultyService_data()
{
    QTest::addColumn<TranslationStandIn::Mode>("mode");
    QTest::addColumn<int>("delayMs");
    QTest::addColumn<bool>("translated");
    QTest::addColumn<int>("minimumMs"); // the sentence's outcome comes no sooner
    // Requests for the sentence: the service is well again once the first one has come.
    QTest::addColumn<int>("requests");
    QTest::newRow("slow") << TranslationStandIn::Mode::Success << kSlowMs << true << kSlowMs - 50 << 1;
    QTest::newRow("HTTP 500") << TranslationStandIn::Mode::HttpError << 0 << true
                              << TranslationManager::kFirstRetryDelayMs - 50 << 2;
    QTest::newRow("garbage") << TranslationStandIn::Mode::Garbage << 0 << false << 0 << 1;
    QTest::newRow("never") << TranslationStandIn::Mode::Never << 0 << true
                           << TranslationManager::kRequestTimeoutMs + TranslationManager::kFirstRetryDelayMs -
                                  50
                           << 2;
}

void TestFaultTranslation::faultyService()
{
    QFETCH(TranslationStandIn::Mode, mode);
    QFETCH(int, delayMs);
    QFETCH(bool, translated);
    QFETCH(int, minimumMs);
    QFETCH(int, requests);
    const QString row = QString::fromLatin1(QTest::currentDataTag());
    const QString sentence = QStringLiteral("Sentence while the service is %1.").arg(row);
    const QString next = QStringLiteral("Still speaking while it is %1").arg(row);
    const QString recovered = QStringLiteral("Sentence after the service was %1.").arg(row);

    m_Rig.translation.setMode(mode);
    m_Rig.translation.setAnswerDelay(delayMs);
    const int logFrom = m_Rig.log().size();
    const qint64 sentMs = ProgramRig::nowMs();
    QVERIFY(m_Rig.recognition.sendResult(QStringLiteral("FIN_TEXT"), sentence));
    // The captions do not wait for the translation.
    QVERIFY(m_Rig.recognition.sendResult(QStringLiteral("MID_TEXT"), next));
    const int nextShown = m_Rig.waitFor(QStringLiteral("parseResult:"), next, logFrom, 30000);
    QVERIFY2(nextShown >= 0, qPrintable(m_Rig.tail()));
    if (requests > 1) {
        // Well again once the first request has had its bad answer (or is left unanswered).
        QTRY_VERIFY_WITH_TIMEOUT(requestsFor(m_Rig.translation, sentence) == 1, 30000);
        m_Rig.translation.setMode(TranslationStandIn::Mode::Success);
        m_Rig.translation.setAnswerDelay(0);
    }

    const QString expected = TranslationStandIn::defaultTranslation(sentence, QStringLiteral("en"));
    const int outcome = translated
                            ? m_Rig.waitFor(QStringLiteral("translationFinished:"), expected, logFrom, 30000)
                            : m_Rig.waitFor(QStringLiteral("translationFailed:"), sentence, logFrom, 30000);
    QVERIFY2(outcome >= 0, qPrintable(m_Rig.tail()));
    const qint64 outcomeMs = m_Rig.log().at(outcome).ms - sentMs;
    QVERIFY2(outcomeMs >= minimumMs && outcomeMs < minimumMs + 5000, qPrintable(QString::number(outcomeMs)));
    if (translated)
        QCOMPARE(m_Rig.count(QStringLiteral("translationFailed:"), sentence, logFrom), 0);
    else
        QCOMPARE(m_Rig.count(QStringLiteral("translationFinished:"), expected, logFrom), 0);
    // Asked again once, a second after the bad answer (or the timeout): no storm, and a retry
    // is never shown as a failure.
    QCOMPARE(requestsFor(m_Rig.translation, sentence), requests);

    // The service is well again: the next sentence is translated.
    m_Rig.translation.setMode(TranslationStandIn::Mode::Success);
    m_Rig.translation.setAnswerDelay(0);
    const qint64 recoveredSentMs = ProgramRig::nowMs();
    QVERIFY(m_Rig.recognition.sendResult(QStringLiteral("FIN_TEXT"), recovered));
    const int recoveredShown = m_Rig.waitFor(
        QStringLiteral("translationFinished:"),
        TranslationStandIn::defaultTranslation(recovered, QStringLiteral("en")), logFrom, 30000);
    QVERIFY2(recoveredShown >= 0, qPrintable(m_Rig.tail()));
    QCOMPARE(m_Rig.count(QStringLiteral("translationFailed:"), recovered, logFrom), 0);

    print(QStringLiteral("translation service %1: sentence %2 after %3 ms (captions meanwhile after %4 ms); "
                         "next sentence translated %5 ms after it was final")
              .arg(row, translated ? QStringLiteral("translated") : QStringLiteral("failed"))
              .arg(outcomeMs)
              .arg(m_Rig.log().at(nextShown).ms - sentMs)
              .arg(m_Rig.log().at(recoveredShown).ms - recoveredSentMs));
}

void TestFaultTranslation::cleanupTestCase()
{
    QVERIFY2(m_Rig.closeWithButton(), qPrintable(m_Rig.error()));
}

TALVIK_TEST_MAIN(TestFaultTranslation)
#include "TestFaultTranslation.moc"
