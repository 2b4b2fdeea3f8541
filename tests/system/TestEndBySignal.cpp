// The real program ended by a signal in the middle of a lecture, as at a logout (SIGTERM, then
// SIGHUP) or Ctrl+C in its terminal (SIGINT), against closing its caption bar with its button: each
// must end it the same way. Exit code 0; the microphone closed; the single-instance lock given up
// (its file gone, so the next start is not held up); the transcript's session ended, its length
// recorded, every final sentence the program received stored, the file checkpointed (no
// transcripts.sqlite-wal left); config.ini holding what the run wrote. The data folder is for its
// user only (0700, the transcripts and the lock 0600), mended at the start when the test made it
// readable by all before; a first start on a missing data folder makes it so from the start. A
// signal that comes while the program waits for the data folder (before its event loop runs)
// ends it as cleanly.
#include "FileModes.h"
#include "ProgramRig.h"
#include "SpeechRecognition.h"
#include "StandInConfig.h"
#include "TestMain.h"
#include "TranscriptStore.h"
#include "VirtualMicrophone.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLockFile>
#include <QSettings>

#include <csignal>
#include <cstdio>
#include <sys/stat.h>
#include <sys/types.h>

namespace {

const QString kMic = QStringLiteral("signal_mic");
constexpr int kSentences = 6;
constexpr int kStepMs = 150;
constexpr int kStepsPerSentence = 4; // three partial results, then the final one
// The program ends its capture thread and its transcript writer within kExitWaitMs each; the
// rest allows for a busy machine and the sanitizers' work at exit.
#ifdef TALVIK_SANITIZED
constexpr int kExitSlackMs = 20000;
#else
constexpr int kExitSlackMs = 5000;
#endif
constexpr int kExitWithinMs = 2 * int(SpeechRecognition::kExitWaitMs) + kExitSlackMs;
// The session's start and end are stamped by the program's wall clock, in whole milliseconds.
constexpr qint64 kClockSlackMs = 5;

void print(const QString &line)
{
    std::fprintf(stdout, "%s\n", line.toLocal8Bit().constData());
    std::fflush(stdout);
}

QString sentenceText(int row, int index)
{
    return QStringLiteral("Row %1 sentence %2 says the tide turns at noon").arg(row).arg(index + 1);
}

} // namespace

class TestEndBySignal : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void endedMidLecture_data();
    void endedMidLecture();
    void signalWhileWaitingForTheDataFolder();
    void privateFromTheFirstStart();

private:
    QString dataFolder() const { return QFileInfo(configPath()).path(); }
    QString configPath() const { return programConfigPath(qEnvironmentVariable("XDG_DATA_HOME")); }
    QString transcripts() const { return QDir(dataFolder()).filePath(QStringLiteral("transcripts.sqlite")); }
    QString lockFile() const { return QDir(dataFolder()).filePath(QStringLiteral("talvik-captions.lock")); }
    // A language pair other than the one every start chooses (zh -> en), so that what the run
    // writes into config.ini shows.
    bool writeConfig();
    QString configuredPair() const;
    // Waits for the program to end after `how`; checks what every way of ending must leave.
    void checkEnd(const QString &how, qint64 sentMs);
    // The session this run added, with what the file holds of it.
    bool newSession(TranscriptSession *session, Transcript *transcript);

    ProgramRig m_Rig;
    std::unique_ptr<VirtualMicrophone> m_Microphone;
    QVector<qint64> m_EarlierSessions;
};

bool TestEndBySignal::writeConfig()
{
    return writeStandInConfig(configPath(), m_Rig.recognition.url(), m_Rig.translation.url(),
                              {{QStringLiteral("useDevName"), kMic},
                               {QStringLiteral("Translation_From"), QStringLiteral("en")},
                               {QStringLiteral("Translation_To"), QStringLiteral("de")}},
                              {{QStringLiteral("translationRequestsPerSecond"), QStringLiteral("100")}});
}

QString TestEndBySignal::configuredPair() const
{
    QSettings config(configPath(), QSettings::IniFormat);
    return config.value(QStringLiteral("Translation_From")).toString() + QLatin1Char('-') +
           config.value(QStringLiteral("Translation_To")).toString();
}

void TestEndBySignal::initTestCase()
{
    // The usual umask: a file made without a mode of its own would be readable by all.
    ::umask(022);
    QVERIFY2(m_Rig.startSound({kMic}), qPrintable(m_Rig.error()));
    m_Microphone = std::make_unique<VirtualMicrophone>(m_Rig.sound().fifoPath(kMic));
    QVERIFY2(m_Microphone->start(), qPrintable(m_Microphone->errorString()));
    QVERIFY2(m_Rig.startServices(), qPrintable(m_Rig.error()));
}

void TestEndBySignal::checkEnd(const QString &how, qint64 sentMs)
{
    QElapsedTimer waited;
    waited.start();
    const int code = m_Rig.waitForExit(kExitWithinMs);
    QVERIFY2(!m_Rig.isRunning(), qPrintable(QStringLiteral("%1: still running after %2 ms\n%3")
                                                .arg(how)
                                                .arg(kExitWithinMs)
                                                .arg(m_Rig.tail())));
    print(QStringLiteral("%1: ended %2 ms after it was asked to").arg(how).arg(ProgramRig::nowMs() - sentMs));
    QVERIFY2(code == 0,
             qPrintable(
                 QStringLiteral("%1: exit code %2 (-1: crashed)\n%3").arg(how).arg(code).arg(m_Rig.tail())));
    QVERIFY2(m_Rig.find(QStringLiteral("QThread: Destroyed")) < 0, qPrintable(m_Rig.tail()));
    QVERIFY2(m_Rig.find(QStringLiteral("ending without tearing down")) < 0, qPrintable(m_Rig.tail()));
    QCOMPARE(modeOf(lockFile()), QStringLiteral("missing"));
    // Checked before anything here reads the file.
    QCOMPARE(modeOf(transcripts() + QStringLiteral("-wal")), QStringLiteral("missing"));
    QCOMPARE(modeOf(dataFolder()), QStringLiteral("0700"));
    QCOMPARE(modeOf(transcripts()), QStringLiteral("0600"));
    QCOMPARE(configuredPair(), QStringLiteral("zh-en"));
    // The next start is not held up: the lock is free.
    QLockFile lock(lockFile());
    QVERIFY(lock.tryLock(0));
    lock.unlock();
}

bool TestEndBySignal::newSession(TranscriptSession *session, Transcript *transcript)
{
    QString error;
    const QVector<TranscriptSession> sessions = TranscriptStore::listSessions(transcripts(), &error);
    qint64 id = 0;
    for (const TranscriptSession &each : sessions) {
        if (!m_EarlierSessions.contains(each.id)) {
            if (id != 0)
                return false; // more than one
            id = each.id;
            *session = each;
        }
        m_EarlierSessions.append(each.id);
    }
    return id != 0 && TranscriptStore::readSession(transcripts(), id, transcript, &error);
}

void TestEndBySignal::endedMidLecture_data()
{
    QTest::addColumn<int>("signalNumber"); // 0: the caption bar's close button
    QTest::newRow("close button") << 0;
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
    QTest::newRow("SIGHUP") << int(SIGHUP);
}

void TestEndBySignal::endedMidLecture()
{
    QFETCH(int, signalNumber);
    static int row = 0;
    ++row;
    QVERIFY(writeConfig());
    // As an earlier version left them: the folder and the transcripts readable by all.
    QVERIFY(setMode(dataFolder(), 0755));
    if (QFileInfo::exists(transcripts()))
        QVERIFY(setMode(transcripts(), 0644));

    const int connectionsBefore = m_Rig.recognition.connections().size();
    const int logFrom = m_Rig.log().size();
    const qint64 startedWall = QDateTime::currentMSecsSinceEpoch();
    QVERIFY2(m_Rig.startProgram(), qPrintable(m_Rig.error()));
    QTRY_VERIFY_WITH_TIMEOUT(m_Rig.recognition.connections().size() > connectionsBefore &&
                                 m_Rig.recognition.connections().last().startNs >= 0 &&
                                 m_Rig.recognition.isClientConnected(),
                             60000);

    // The lecture: each sentence grows in three partial results, then becomes final.
    QStringList said;
    for (int step = 0; step < kSentences * kStepsPerSentence; ++step) {
        const QString text = sentenceText(row, step / kStepsPerSentence);
        const bool final = step % kStepsPerSentence == kStepsPerSentence - 1;
        const QStringList words = text.split(QLatin1Char(' '));
        QVERIFY(m_Rig.recognition.sendResult(
            final ? QStringLiteral("FIN_TEXT") : QStringLiteral("MID_TEXT"),
            final ? text
                  : words.mid(0, words.size() * (step % kStepsPerSentence + 1) / kStepsPerSentence)
                        .join(QLatin1Char(' '))));
        if (final)
            said.append(text);
        QTest::qWait(kStepMs);
    }
    // The last final has reached the program; the next sentence is under way when it ends.
    QVERIFY2(m_Rig.waitFor(QStringLiteral("parseResult:"), said.last(), logFrom, 30000) >= 0,
             qPrintable(m_Rig.tail()));
    QVERIFY(m_Rig.recognition.sendResult(QStringLiteral("MID_TEXT"), QStringLiteral("And then")));

    // While it runs: mended, and what SQLite made beside the file too.
    QCOMPARE(modeOf(dataFolder()), QStringLiteral("0700"));
    QCOMPARE(modeOf(transcripts()), QStringLiteral("0600"));
    QCOMPARE(modeOf(transcripts() + QStringLiteral("-wal")), QStringLiteral("0600"));
    QCOMPARE(modeOf(transcripts() + QStringLiteral("-shm")), QStringLiteral("0600"));
    QCOMPARE(modeOf(lockFile()), QStringLiteral("0600"));

    const QString how =
        signalNumber == 0 ? QStringLiteral("closed") : QString::fromLatin1(QTest::currentDataTag());
    const qint64 endWall = QDateTime::currentMSecsSinceEpoch();
    const qint64 sentMs = ProgramRig::nowMs();
    if (signalNumber == 0)
        QVERIFY2(m_Rig.closeWithButton(), qPrintable(m_Rig.error()));
    else
        QCOMPARE(::kill(pid_t(m_Rig.pid()), signalNumber), 0);
    checkEnd(how, sentMs);
    const qint64 exitedWall = QDateTime::currentMSecsSinceEpoch();
    QCOMPARE(m_Rig.recordingStreams(), 0);

    TranscriptSession session;
    Transcript transcript;
    QVERIFY2(newSession(&session, &transcript), "the run left no session of its own, or more than one");
    // Its length: from the start of the run to its end, as the end was asked for.
    QVERIFY(session.start.isValid());
    QVERIFY2(session.end.isValid(), "the session was never ended");
    const qint64 startMs = session.start.toMSecsSinceEpoch();
    const qint64 endMs = session.end.toMSecsSinceEpoch();
    print(QStringLiteral(
              "%1: session of %2 ms, ended %3 ms after the end was asked for; %4 of %5 sentences stored")
              .arg(how)
              .arg(endMs - startMs)
              .arg(endMs - endWall)
              .arg(transcript.sentences.size())
              .arg(said.size()));
    QVERIFY(startMs >= startedWall - kClockSlackMs);
    QVERIFY(endMs >= endWall - kClockSlackMs);
    QVERIFY(endMs <= exitedWall + kClockSlackMs);
    // Every final sentence the program received, in order, word for word; nothing else.
    QCOMPARE(transcript.sentences.size(), said.size());
    for (int i = 0; i < said.size(); ++i)
        QCOMPARE(transcript.sentences.at(i).text, said.at(i));
}

void TestEndBySignal::signalWhileWaitingForTheDataFolder()
{
    QVERIFY(writeConfig());
    // The test holds the folder's lock without answering, as an instance still starting does:
    // the program waits for it (up to 5 s), before its event loop runs.
    QLockFile held(lockFile());
    held.setStaleLockTime(0);
    QVERIFY(held.tryLock(0));
    const int logFrom = m_Rig.log().size();
    QVERIFY2(m_Rig.launchProgram(), qPrintable(m_Rig.error()));
    QVERIFY2(m_Rig.waitFor(QStringLiteral("TerminationSignals:"), QString(), logFrom, 30000) >= 0,
             qPrintable(m_Rig.tail()));
    const qint64 sentMs = ProgramRig::nowMs();
    QCOMPARE(::kill(pid_t(m_Rig.pid()), SIGTERM), 0);
    held.unlock();
    checkEnd(QStringLiteral("SIGTERM before the event loop"), sentMs);
    // It went through its start (it took the folder, wrote config.ini) and its whole end.
    TranscriptSession session;
    Transcript transcript;
    QVERIFY2(newSession(&session, &transcript), "the run left no session of its own, or more than one");
    QVERIFY2(session.end.isValid(), "the session was never ended");
}

void TestEndBySignal::privateFromTheFirstStart()
{
    // A data home of its own, where nothing exists yet.
    const QString home = QDir(qEnvironmentVariable("XDG_DATA_HOME")).filePath(QStringLiteral("first-start"));
    const QString folder = QDir(home).filePath(QStringLiteral("talvik-captions"));
    m_Rig.setProgramEnvironment(QStringLiteral("XDG_DATA_HOME"), home);
    const auto restore = qScopeGuard([this] {
        m_Rig.setProgramEnvironment(QStringLiteral("XDG_DATA_HOME"), qEnvironmentVariable("XDG_DATA_HOME"));
    });
    const int logFrom = m_Rig.log().size();
    QVERIFY2(m_Rig.launchProgram(), qPrintable(m_Rig.error()));
    // The writer has opened the file once the log is there beside it.
    const QString file = QDir(folder).filePath(QStringLiteral("transcripts.sqlite"));
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(file + QStringLiteral("-wal")), 60000);
    QCOMPARE(modeOf(home), QStringLiteral("0700"));
    QCOMPARE(modeOf(folder), QStringLiteral("0700"));
    QCOMPARE(modeOf(file), QStringLiteral("0600"));
    QCOMPARE(modeOf(file + QStringLiteral("-wal")), QStringLiteral("0600"));
    QCOMPARE(modeOf(file + QStringLiteral("-shm")), QStringLiteral("0600"));
    QCOMPARE(modeOf(QDir(folder).filePath(QStringLiteral("talvik-captions.lock"))), QStringLiteral("0600"));
    // Neither the folder nor the transcripts were readable by others first and mended afterwards.
    QCOMPARE(m_Rig.count(QStringLiteral("PrivateFiles:"), QString(), logFrom), 0);
    QCOMPARE(::kill(pid_t(m_Rig.pid()), SIGTERM), 0);
    QCOMPARE(m_Rig.waitForExit(kExitWithinMs), 0);
    QCOMPARE(modeOf(file + QStringLiteral("-wal")), QStringLiteral("missing"));
}

TALVIK_TEST_MAIN(TestEndBySignal)
#include "TestEndBySignal.moc"
