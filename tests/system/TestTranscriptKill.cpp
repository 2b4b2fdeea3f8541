// The real program killed with SIGKILL in the middle of a brisk lecture, twice (a new session each
// run): partial results every 150 ms, a final sentence every 600 ms, translated at once or after a
// short delay. At a moment picked at random the program is killed; then the transcripts file it
// wrote (transcripts.sqlite beside its config.ini) is read with a fresh connection, WAL and all,
// and must hold
//   - every sentence the program had received as final at least 150 ms before the kill (a commit
//     comes within 100 ms of it), in order and word for word; later ones may be missing;
//   - the translation of every sentence whose caption showed translated at least 200 ms before
//     the kill;
//   - nothing that was never said, and no translation that was never given.
// What was sent, received, shown and found is printed, so that a failure explains itself.
#include "ProgramRig.h"
#include "StandInConfig.h"
#include "TestMain.h"
#include "TranscriptStore.h"
#include "VirtualMicrophone.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cstdio>

namespace {

const QString kMic = QStringLiteral("kill_mic");
constexpr int kSentences = 40;
constexpr int kStepMs = 150;         // one result every step
constexpr int kStepsPerSentence = 4; // three growing partial results, then the final one
// A sentence the program received as final this long before the kill must be stored (committed
// within 100 ms; the rest allows for the log's whole milliseconds and a busy machine).
constexpr qint64 kFinalMarginMs = 150;
// A translation shown this long before the kill must be stored.
constexpr qint64 kTranslationMarginMs = 200;

void print(const QString &line)
{
    std::fprintf(stdout, "%s\n", line.toLocal8Bit().constData());
    std::fflush(stdout);
}

QString sentenceText(int run, int index)
{
    static const char *const kTopics[] = {"the tides",          "prime numbers",  "river deltas",
                                          "the printing press", "photosynthesis", "glaciers"};
    return QStringLiteral("Run %1, sentence %2 of the lecture is about %3 and nothing else")
        .arg(run)
        .arg(index + 1)
        .arg(QLatin1String(kTopics[index % 6]));
}

// The growing partial result `step` (0, 1, 2) of a sentence.
QString partialText(const QString &sentence, int step)
{
    const QStringList words = sentence.split(QLatin1Char(' '));
    return words.mid(0, words.size() * (step + 1) / kStepsPerSentence).join(QLatin1Char(' '));
}

struct Sent
{
    QString text;
    qint64 sentMs = 0;
    qint64 receivedMs = -1; // the program's "parseResult:" line of its final result; -1: none
};

// "captionShown: <id> <status> <length>": the newest caption entry, as shown.
struct Shown
{
    qint64 ms = 0;
    int id = -1;
    int status = -1;
    int length = -1;
};

} // namespace

class TestTranscriptKill : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void killedMidLecture_data();
    void killedMidLecture();

private:
    QString transcriptsPath() const;

    ProgramRig m_Rig;
    std::unique_ptr<VirtualMicrophone> m_Microphone;
    QVector<qint64> m_EarlierSessions;
};

QString TestTranscriptKill::transcriptsPath() const
{
    return QFileInfo(programConfigPath(qEnvironmentVariable("XDG_DATA_HOME")))
        .dir()
        .filePath(QStringLiteral("transcripts.sqlite"));
}

void TestTranscriptKill::initTestCase()
{
    QVERIFY2(m_Rig.startSound({kMic}), qPrintable(m_Rig.error()));
    m_Microphone = std::make_unique<VirtualMicrophone>(m_Rig.sound().fifoPath(kMic));
    QVERIFY2(m_Microphone->start(), qPrintable(m_Microphone->errorString()));
    QVERIFY2(m_Rig.startServices(), qPrintable(m_Rig.error()));
    // A sentence every 600 ms: the service's fast tier, so that no translation waits its turn.
    QVERIFY(writeStandInConfig(programConfigPath(qEnvironmentVariable("XDG_DATA_HOME")),
                               m_Rig.recognition.url(), m_Rig.translation.url(),
                               {{QStringLiteral("useDevName"), kMic}},
                               {{QStringLiteral("translationRequestsPerSecond"), QStringLiteral("100")}}));
}

void TestTranscriptKill::killedMidLecture_data()
{
    QTest::addColumn<int>("run");
    QTest::addColumn<int>("answerDelayMs");
    // The kill comes after this many finals (and a random part of the next sentence's time).
    QTest::addColumn<int>("killFrom");
    QTest::addColumn<int>("killTo");
    QTest::newRow("first half, instant translations") << 1 << 0 << 8 << 22;
    QTest::newRow("second half, delayed translations") << 2 << 80 << 22 << 38;
}

void TestTranscriptKill::killedMidLecture()
{
    QFETCH(int, run);
    QFETCH(int, answerDelayMs);
    QFETCH(int, killFrom);
    QFETCH(int, killTo);

    m_Rig.translation.setAnswerDelay(answerDelayMs);
    const int connectionsBefore = m_Rig.recognition.connections().size();
    const int logFrom = m_Rig.log().size();
    QVERIFY2(m_Rig.startProgram(), qPrintable(m_Rig.error()));
    QTRY_VERIFY_WITH_TIMEOUT(m_Rig.recognition.connections().size() > connectionsBefore &&
                                 m_Rig.recognition.connections().last().startNs >= 0 &&
                                 m_Rig.recognition.isClientConnected(),
                             60000);

    // The lecture, until the kill.
    const qint64 killAfterMs = qint64(QRandomGenerator::global()->bounded(killFrom * kStepsPerSentence,
                                                                          killTo * kStepsPerSentence)) *
                                   kStepMs +
                               QRandomGenerator::global()->bounded(kStepMs);
    QVector<Sent> sent;
    QElapsedTimer lecture;
    lecture.start();
    qint64 killMs = -1;
    for (int step = 0; step < kSentences * kStepsPerSentence && killMs < 0; ++step) {
        const qint64 dueMs = qint64(step) * kStepMs;
        while (lecture.elapsed() < qMin(dueMs, killAfterMs))
            QTest::qWait(int(qBound<qint64>(1, qMin(dueMs, killAfterMs) - lecture.elapsed(), 10)));
        if (lecture.elapsed() >= killAfterMs) {
            killMs = m_Rig.killProgram();
            break;
        }
        QVERIFY2(m_Rig.isRunning(), qPrintable(m_Rig.tail()));
        const QString text = sentenceText(run, step / kStepsPerSentence);
        if (step % kStepsPerSentence == kStepsPerSentence - 1) {
            sent.append({text, ProgramRig::nowMs(), -1});
            QVERIFY(m_Rig.recognition.sendResult(QStringLiteral("FIN_TEXT"), text));
        } else {
            QVERIFY(m_Rig.recognition.sendResult(QStringLiteral("MID_TEXT"),
                                                 partialText(text, step % kStepsPerSentence)));
        }
    }
    if (killMs < 0)
        killMs = m_Rig.killProgram();
    QVERIFY2(killMs >= 0, "the program was not running at the kill");
    QVERIFY2(!m_Rig.isRunning(), "the program outlived SIGKILL");

    // What the program logged: the finals it received, the captions it showed.
    QVector<Shown> shown;
    for (int i = logFrom; i < m_Rig.log().size(); ++i) {
        const ProgramRig::Line &line = m_Rig.log().at(i);
        if (line.message.startsWith(QLatin1String("parseResult:")) &&
            line.message.contains(QLatin1String("FIN_TEXT"))) {
            for (Sent &sentence : sent) {
                if (sentence.receivedMs < 0 && line.message.contains(sentence.text)) {
                    sentence.receivedMs = line.ms;
                    break;
                }
            }
        } else if (line.message.startsWith(QLatin1String("captionShown:"))) {
            const QStringList values =
                line.message.mid(int(qstrlen("captionShown:"))).split(QLatin1Char(' '), Qt::SkipEmptyParts);
            QCOMPARE(values.size(), 3);
            shown.append({line.ms, values.at(0).toInt(), values.at(1).toInt(), values.at(2).toInt()});
        }
    }

    // The file, read as any other process would after the crash.
    QString error;
    const QVector<TranscriptSession> sessions = TranscriptStore::listSessions(transcriptsPath(), &error);
    QVERIFY2(!sessions.isEmpty(),
             qPrintable(QStringLiteral("no session in %1: %2").arg(transcriptsPath(), error)));
    qint64 sessionId = 0;
    for (const TranscriptSession &session : sessions) {
        if (!m_EarlierSessions.contains(session.id))
            sessionId = qMax(sessionId, session.id);
    }
    QVERIFY2(sessionId > 0, "the killed run left no session of its own");
    for (const TranscriptSession &session : sessions)
        m_EarlierSessions.append(session.id);
    Transcript transcript;
    QVERIFY2(TranscriptStore::readSession(transcriptsPath(), sessionId, &transcript, &error),
             qPrintable(error));
    const QVector<TranscriptSentence> &stored = transcript.sentences;

    // Finals: the ones received well before the kill came first, so they are a prefix of those sent.
    int mustHave = 0;
    for (const Sent &sentence : sent) {
        if (sentence.receivedMs >= 0 && sentence.receivedMs <= killMs - kFinalMarginMs)
            ++mustHave;
    }
    // Captions shown translated well before the kill: entry ids count from 0, one entry a sentence
    // (each begins with a partial result and ends with its final one), so entry id i is sentence i;
    // its length in the log confirms it.
    QVector<int> translatedShown;
    for (const Shown &caption : shown) {
        if (caption.status != 3 || caption.ms > killMs - kTranslationMarginMs)
            continue;
        QVERIFY2(caption.id >= 0 && caption.id < sent.size() &&
                     caption.length == sent.at(caption.id).text.size(),
                 qPrintable(QStringLiteral("caption %1 (length %2) is no sentence sent")
                                .arg(caption.id)
                                .arg(caption.length)));
        if (!translatedShown.contains(caption.id))
            translatedShown.append(caption.id);
    }
    int translationsStored = 0;
    for (const TranscriptSentence &sentence : stored)
        translationsStored += !sentence.translation.isEmpty();

    const qint64 lastStoredReceived =
        stored.isEmpty() || stored.size() > sent.size() ? -1 : sent.at(stored.size() - 1).receivedMs;
    const qint64 firstMissingReceived = stored.size() < sent.size() ? sent.at(stored.size()).receivedMs : -1;
    print(
        QStringLiteral(
            "run %1: killed %2 ms into the lecture; finals sent %3, received %4 ms or more before the "
            "kill %5, stored %6 (the last stored one received %7 ms before the kill, the first "
            "missing one %8); captions shown translated %9 ms or more before the kill %10, "
            "translations stored %11")
            .arg(run)
            .arg(killAfterMs)
            .arg(sent.size())
            .arg(kFinalMarginMs)
            .arg(mustHave)
            .arg(stored.size())
            .arg(lastStoredReceived < 0 ? QStringLiteral("-") : QString::number(killMs - lastStoredReceived))
            .arg(firstMissingReceived < 0 ? QStringLiteral("-")
                                          : QString::number(killMs - firstMissingReceived))
            .arg(kTranslationMarginMs)
            .arg(translatedShown.size())
            .arg(translationsStored));

    // Nothing that was never said; what was said, in order and word for word.
    QVERIFY2(stored.size() <= sent.size(),
             qPrintable(QStringLiteral("%1 sentences stored, %2 said").arg(stored.size()).arg(sent.size())));
    for (int i = 0; i < stored.size(); ++i) {
        const TranscriptSentence &sentence = stored.at(i);
        QCOMPARE(sentence.sequence, i + 1);
        QCOMPARE(sentence.text, sent.at(i).text);
        QVERIFY2(!sentence.translationFailed, qPrintable(sentence.text));
        if (!sentence.translation.isEmpty())
            QCOMPARE(sentence.translation,
                     TranslationStandIn::defaultTranslation(sentence.text, sentence.to));
    }
    QVERIFY2(stored.size() >= mustHave,
             qPrintable(QStringLiteral("sentence %1 \"%2\" was received %3 ms before the "
                                       "kill and is not stored")
                            .arg(stored.size() + 1)
                            .arg(sent.value(stored.size()).text)
                            .arg(killMs - sent.value(stored.size()).receivedMs)));
    for (int id : qAsConst(translatedShown)) {
        QVERIFY2(
            id < stored.size() && !stored.at(id).translation.isEmpty(),
            qPrintable(QStringLiteral("sentence %1 \"%2\" showed translated before the kill; its translation "
                                      "is not stored")
                           .arg(id + 1)
                           .arg(sent.at(id).text)));
    }
    // The lecture went on long enough for the checks to mean something.
    QVERIFY2(mustHave >= killFrom / 2,
             qPrintable(QStringLiteral("only %1 finals were received in time").arg(mustHave)));
    QVERIFY2(!translatedShown.isEmpty(), "no caption showed translated before the kill");
}

TALVIK_TEST_MAIN(TestTranscriptKill)
#include "TestTranscriptKill.moc"
