// The real program with each translation service other than the first one chosen
// (translationProvider), against that service's stand-in:
//   - a lecture at a speaker's pace (a final sentence every 2.5 s, partial results between): every
//     sentence translated, asked in the order it was said;
//   - a burst of 300 final sentences against a stand-in that allows only the service's default
//     pace: all drained, none failed;
//   - a key the service refuses: shown in the status as a refused account, not asked again;
//   - the transcript of the run holds the lecture's translations.
// Printed per service: requests sent, retries, failures, and the 95th percentile of the time from
// a final sentence to its translation, for the lecture and for the burst.
#include "ProgramRig.h"
#include "ProviderRig.h"
#include "StandInConfig.h"
#include "TestMain.h"
#include "TranscriptStore.h"
#include "VirtualMicrophone.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <algorithm>
#include <cstdio>

namespace {

const QString kMic = QStringLiteral("providers_mic");
constexpr int kLectureSentences = 8;
constexpr int kLectureStepMs = 625; // four results a sentence: a final every 2.5 s
constexpr int kBurst = 300;

void print(const QString &line)
{
    std::fprintf(stdout, "%s\n", line.toLocal8Bit().constData());
    std::fflush(stdout);
}

// How the stand-in renders the translation of a sentence from zh into en.
QString expectedTranslation(const QString &provider, const QString &text)
{
    if (provider == QLatin1String("deepl"))
        return ProviderStandIn::translationOf(text, QStringLiteral("EN-US"));
    if (provider == QLatin1String("openai"))
        return ProviderStandIn::translationOf(text, QStringLiteral("English"));
    return ProviderStandIn::translationOf(text, QStringLiteral("en"));
}

int defaultPace(const QString &provider)
{
    if (provider == QLatin1String("deepl"))
        return 5;
    if (provider == QLatin1String("openai"))
        return 2;
    return 10;
}

qint64 percentile95(QVector<qint64> values)
{
    if (values.isEmpty())
        return -1;
    std::sort(values.begin(), values.end());
    return values.at(qMin(int(values.size()) - 1, int(std::ceil(values.size() * 0.95)) - 1));
}

// Whether the request's body carries the sentence (as JSON text, or form-encoded).
bool carries(const ProviderStandIn::Request &request, const QString &text)
{
    return request.body.contains(text.toUtf8()) || request.body.contains(QUrl::toPercentEncoding(text));
}

int requestsCarrying(const ProviderStandIn &standIn, const QString &text, int from = 0)
{
    int n = 0;
    for (int i = from; i < standIn.requests().size(); ++i)
        n += carries(standIn.requests().at(i), text) ? 1 : 0;
    return n;
}

} // namespace

class TestProgramTranslationProviders : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void provider_data();
    void provider();
    void otherPairChosenAndUsed();

private:
    QString transcriptsPath() const
    {
        return QFileInfo(programConfigPath(qEnvironmentVariable("XDG_DATA_HOME")))
            .dir()
            .filePath(QStringLiteral("transcripts.sqlite"));
    }
    // The times (program log, ms) from each final sentence's arrival to its translation's, for
    // the sentences; -1 for one not translated.
    QVector<qint64> latencies(const QStringList &sentences, int logFrom) const;

    ProgramRig m_Rig;
    std::unique_ptr<VirtualMicrophone> m_Microphone;
};

void TestProgramTranslationProviders::initTestCase()
{
    QVERIFY2(m_Rig.startSound({kMic}), qPrintable(m_Rig.error()));
    m_Microphone = std::make_unique<VirtualMicrophone>(m_Rig.sound().fifoPath(kMic));
    QVERIFY2(m_Microphone->start(), qPrintable(m_Microphone->errorString()));
    QVERIFY2(m_Rig.startServices(), qPrintable(m_Rig.error()));
}

QVector<qint64> TestProgramTranslationProviders::latencies(const QStringList &sentences, int logFrom) const
{
    QVector<qint64> result;
    for (const QString &sentence : sentences) {
        int finalLine = -1;
        for (int i = logFrom; i < m_Rig.log().size() && finalLine < 0; ++i) {
            const QString &message = m_Rig.log().at(i).message;
            if (message.startsWith(QLatin1String("parseResult:")) &&
                message.contains(QLatin1String("FIN_TEXT")) && message.contains(sentence))
                finalLine = i;
        }
        const int translatedLine =
            finalLine < 0 ? -1 : m_Rig.find(QStringLiteral("translationFinished:"), sentence, finalLine);
        result.append(translatedLine < 0 ? -1
                                         : m_Rig.log().at(translatedLine).ms - m_Rig.log().at(finalLine).ms);
    }
    return result;
}

void TestProgramTranslationProviders::provider_data()
{
    QTest::addColumn<QString>("provider");
    QTest::newRow("libretranslate") << "libretranslate";
    QTest::newRow("deepl") << "deepl";
    QTest::newRow("openai") << "openai";
    QTest::newRow("microsoft") << "microsoft";
    QTest::newRow("google") << "google";
}

void TestProgramTranslationProviders::provider()
{
    QFETCH(QString, provider);
    const QString key = QStringLiteral("key-of-") + provider;
    std::unique_ptr<ProviderStandIn> standIn = ProviderStandInSet::create(provider);
    QVERIFY(standIn->listen(ProviderStandInSet::usesTls(provider)));
    standIn->setExpectedKey(key);
    QVERIFY(writeStandInConfig(programConfigPath(qEnvironmentVariable("XDG_DATA_HOME")),
                               m_Rig.recognition.url(), m_Rig.translation.url(),
                               {{QStringLiteral("useDevName"), kMic},
                                {QStringLiteral("Translation_From"), QStringLiteral("zh")},
                                {QStringLiteral("Translation_To"), QStringLiteral("en")}},
                               ProviderStandInSet::serviceKeys(provider, *standIn, key)));
    const int connectionsBefore = m_Rig.recognition.connections().size();
    QVERIFY2(m_Rig.startProgram(), qPrintable(m_Rig.error()));
    QTRY_VERIFY_WITH_TIMEOUT(m_Rig.recognition.connections().size() > connectionsBefore &&
                                 m_Rig.recognition.connections().last().startNs >= 0 &&
                                 m_Rig.recognition.isClientConnected(),
                             60000);

    // A lecture at a speaker's pace.
    const int lectureLog = m_Rig.log().size();
    QStringList lecture;
    QElapsedTimer clock;
    clock.start();
    for (int s = 0; s < kLectureSentences; ++s) {
        const QString sentence =
            QStringLiteral("Lecture sentence %1 about %2 and its meaning.").arg(s).arg(provider);
        lecture << sentence;
        const QStringList words = sentence.split(QLatin1Char(' '));
        for (int step = 0; step < 4; ++step) {
            while (clock.elapsed() < qint64(s * 4 + step) * kLectureStepMs)
                QTest::qWait(5);
            if (step < 3)
                QVERIFY(m_Rig.recognition.sendResult(
                    QStringLiteral("MID_TEXT"),
                    words.mid(0, words.size() * (step + 1) / 4).join(QLatin1Char(' '))));
            else
                QVERIFY(m_Rig.recognition.sendResult(QStringLiteral("FIN_TEXT"), sentence));
        }
    }
    QVERIFY2(m_Rig.waitFor(QStringLiteral("translationFinished:"), lecture.last(), lectureLog, 60000) >= 0,
             qPrintable(m_Rig.tail()));
    const QVector<qint64> lectureTimes = latencies(lecture, lectureLog);
    QVERIFY2(!lectureTimes.contains(-1), qPrintable(m_Rig.tail()));
    // Asked in the order they were said.
    int lastIndex = -1;
    for (const QString &sentence : lecture) {
        int index = -1;
        for (int i = 0; i < standIn->requests().size() && index < 0; ++i) {
            if (carries(standIn->requests().at(i), sentence))
                index = i;
        }
        QVERIFY2(index > lastIndex, qPrintable(sentence));
        lastIndex = index;
    }
    const int lectureRequests = standIn->requests().size();
    const int lectureRetries = lectureRequests - kLectureSentences;
    QCOMPARE(m_Rig.count(QStringLiteral("translationFailed:"), QString(), lectureLog), 0);

    // The transcript holds the translations.
    QString error;
    const QVector<TranscriptSession> sessions = TranscriptStore::listSessions(transcriptsPath(), &error);
    QVERIFY2(!sessions.isEmpty(), qPrintable(error));
    qint64 sessionId = 0;
    for (const TranscriptSession &session : sessions)
        sessionId = qMax(sessionId, session.id);
    Transcript transcript;
    QTRY_VERIFY_WITH_TIMEOUT(
        TranscriptStore::readSession(transcriptsPath(), sessionId, &transcript, &error) &&
            transcript.sentences.size() >= kLectureSentences &&
            !transcript.sentences.at(kLectureSentences - 1).translation.isEmpty(),
        10000);
    for (int s = 0; s < kLectureSentences; ++s) {
        QCOMPARE(transcript.sentences.at(s).text, lecture.at(s));
        QCOMPARE(transcript.sentences.at(s).translation, expectedTranslation(provider, lecture.at(s)));
    }

    // A burst of finals against a service that allows its default pace and no more.
    standIn->setRateLimit(defaultPace(provider));
    const int burstLog = m_Rig.log().size();
    const int burstRequestsFrom = standIn->requests().size();
    QStringList burst;
    for (int i = 0; i < kBurst; ++i) {
        burst << QStringLiteral("Burst sentence %1 for %2.").arg(i).arg(provider);
        QVERIFY(m_Rig.recognition.sendResult(QStringLiteral("FIN_TEXT"), burst.last()));
    }
    // Drained at the pace, with room for the retries of a busy machine.
    const int drainMs = int(kBurst * 1100 / defaultPace(provider)) * 2 + 30000;
    QVERIFY2(m_Rig.waitFor(QStringLiteral("translationFinished:"), burst.last(), burstLog, drainMs) >= 0,
             qPrintable(m_Rig.tail()));
    const QVector<qint64> burstTimes = latencies(burst, burstLog);
    QVERIFY2(!burstTimes.contains(-1), qPrintable(m_Rig.tail()));
    const int burstFailures = m_Rig.count(QStringLiteral("translationFailed:"), QString(), burstLog);
    QCOMPARE(burstFailures, 0);
    const int burstRequests = standIn->requests().size() - burstRequestsFrom;
    const int burstRetries = burstRequests - kBurst;
    standIn->setRateLimit(0);

    // A key the service refuses: the account shown refused, the sentence not asked again.
    standIn->setExpectedKey(QStringLiteral("a key the program does not have"));
    const int refusedLog = m_Rig.log().size();
    const int refusedFrom = standIn->requests().size();
    const QString refused = QStringLiteral("Sentence with a refused key for %1.").arg(provider);
    QVERIFY(m_Rig.recognition.sendResult(QStringLiteral("FIN_TEXT"), refused));
    QVERIFY2(m_Rig.waitFor(QStringLiteral("translationFailed:"), refused, refusedLog, 30000) >= 0,
             qPrintable(m_Rig.tail()));
    QVERIFY2(m_Rig.waitFor(QStringLiteral("status:"),
                           QStringLiteral("Translation service refused the account"), refusedLog, 10000) >= 0,
             qPrintable(m_Rig.tail()));
    // A retry would come after the queue's first pause; none does.
    QTest::qWait(TranslationManager::kFirstRetryDelayMs * 3);
    QCOMPARE(requestsCarrying(*standIn, refused, refusedFrom), 1);

    print(
        QStringLiteral("%1 lecture (%2 sentences, a final every %3 ms): %4 requests, %5 retries, 0 failures, "
                       "p95 final to translation %6 ms")
            .arg(provider)
            .arg(kLectureSentences)
            .arg(kLectureStepMs * 4)
            .arg(lectureRequests)
            .arg(lectureRetries)
            .arg(percentile95(lectureTimes)));
    print(QStringLiteral(
              "%1 burst (%2 finals, stand-in limited to %3/s): %4 requests, %5 retries, %6 failures, "
              "p95 final to translation %7 ms, drained in %8 ms")
              .arg(provider)
              .arg(kBurst)
              .arg(defaultPace(provider))
              .arg(burstRequests)
              .arg(burstRetries)
              .arg(burstFailures)
              .arg(percentile95(burstTimes))
              .arg(*std::max_element(burstTimes.cbegin(), burstTimes.cend())));
    QVERIFY2(m_Rig.closeWithButton(), qPrintable(m_Rig.error()));
}

// Under a window manager, as on a desktop: the language popup opened from the caption bar,
// "Other pair…" clicked, Japanese into German chosen in the chooser with the keyboard; the next
// sentence goes to the service as that pair and its translation comes back.
void TestProgramTranslationProviders::otherPairChosenAndUsed()
{
    const QString provider = QStringLiteral("libretranslate");
    std::unique_ptr<ProviderStandIn> standIn = ProviderStandInSet::create(provider);
    QVERIFY(standIn->listen(false));
    QVERIFY(writeStandInConfig(programConfigPath(qEnvironmentVariable("XDG_DATA_HOME")),
                               m_Rig.recognition.url(), m_Rig.translation.url(),
                               {{QStringLiteral("useDevName"), kMic}},
                               ProviderStandInSet::serviceKeys(provider, *standIn, QString())));
    QVERIFY2(m_Rig.startWindowManager(), qPrintable(m_Rig.error()));
    const int connectionsBefore = m_Rig.recognition.connections().size();
    QVERIFY2(m_Rig.startProgram(), qPrintable(m_Rig.error()));
    QTRY_VERIFY_WITH_TIMEOUT(m_Rig.recognition.connections().size() > connectionsBefore &&
                                 m_Rig.recognition.isClientConnected(),
                             60000);
    QRect bar;
    QTRY_VERIFY_WITH_TIMEOUT(!(bar = m_Rig.captionBar()).isEmpty(), 10000);
    const auto click = [this](int x, int y) {
        m_Rig.xdotool({QStringLiteral("mousemove"), QString::number(x), QString::number(y)});
        QTest::qWait(200);
        m_Rig.xdotool({QStringLiteral("click"), QStringLiteral("1")});
    };
    // The popup: the program's visible 137 x 141 window.
    const auto findPopup = [this] {
        const QStringList windows = m_Rig
                                        .xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                                  QStringLiteral("--pid"), QString::number(m_Rig.pid())})
                                        .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        for (const QString &window : windows) {
            const QRect geometry = m_Rig.geometryOf(window);
            if (geometry.size() == QSize(137, 141))
                return geometry;
        }
        return QRect();
    };
    // The title strip shows while the mouse is over the captions; the language button sits left
    // of the settings button (x 1100), 120 px or more wide.
    m_Rig.xdotool(
        {QStringLiteral("mousemove"), QString::number(bar.x() + 600), QString::number(bar.y() + 100)});
    QTest::qWait(800);
    QRect popup;
    for (int x = 1030; x >= 900 && popup.isEmpty(); x -= 30) {
        click(bar.x() + x, bar.y() + 15);
        QTest::qWait(500);
        popup = findPopup();
    }
    QVERIFY2(!popup.isEmpty(), "the language popup did not open");
    // "Other pair…" is the popup's last 30 px above its 6 px margin.
    click(popup.x() + 60, popup.bottom() - 6 - 15);
    QString dialog;
    for (int attempt = 0; attempt < 40 && dialog.isEmpty(); ++attempt) {
        dialog = m_Rig
                     .xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                               QStringLiteral("--name"), QStringLiteral("^Choose a language pair$")})
                     .section(QLatin1Char('\n'), 0, 0)
                     .trimmed();
        if (dialog.isEmpty())
            QTest::qWait(250);
    }
    QVERIFY2(!dialog.isEmpty(), "the chooser did not open");
    m_Rig.xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), dialog});
    QTest::qWait(300);
    // The spoken language: from Chinese (first) down to Japanese (sixth); then into German (third,
    // one below English).
    for (int i = 0; i < 5; ++i)
        m_Rig.xdotool({QStringLiteral("key"), QStringLiteral("Down")});
    m_Rig.xdotool({QStringLiteral("key"), QStringLiteral("Tab")});
    m_Rig.xdotool({QStringLiteral("key"), QStringLiteral("Down")});
    m_Rig.xdotool({QStringLiteral("key"), QStringLiteral("Return")});
    QTest::qWait(500);

    const int logFrom = m_Rig.log().size();
    const QString sentence = QStringLiteral("A sentence after choosing another pair.");
    QVERIFY(m_Rig.recognition.sendResult(QStringLiteral("FIN_TEXT"), sentence));
    QVERIFY2(m_Rig.waitFor(QStringLiteral("translationFinished:"), QStringLiteral("de: ") + sentence, logFrom,
                           30000) >= 0,
             qPrintable(m_Rig.tail()));
    const QJsonObject body = QJsonDocument::fromJson(standIn->requests().last().body).object();
    QCOMPARE(body.value(QLatin1String("source")).toString(), QStringLiteral("ja"));
    QCOMPARE(body.value(QLatin1String("target")).toString(), QStringLiteral("de"));
    QVERIFY2(m_Rig.closeWithButton(), qPrintable(m_Rig.error()));
    // Kept for the next start.
    QSettings config(programConfigPath(qEnvironmentVariable("XDG_DATA_HOME")), QSettings::IniFormat);
    QCOMPARE(config.value(QStringLiteral("Translation_OtherPairs")).toStringList(),
             QStringList{QStringLiteral("jp>de")});
}

TALVIK_TEST_MAIN(TestProgramTranslationProviders)
#include "TestProgramTranslationProviders.moc"
