/*
 * Tests a SQLite-backed transcript store from outside: each slot builds a store on its own file,
 * feeds it sentences and translations through addSentence and setTranslation, then checks the file
 * through the store's static readers, a read-only QSqlDatabase connection of the test's own, or
 * the sqlite3 command-line tool. Some slots rerun this same executable as a child process through
 * main's --scenario arguments: one writes sentences from another process, one mounts a small tmpfs
 * in an unshare mount namespace to make a full or read-only disk. Folder names come from the
 * shared counter g_FileNumber, so they never repeat. initTestCase must install the English
 * translator first, since problem texts are matched as English phrases.
 */
#include "FileModes.h"
#include "TestEnvironment.h"
#include "TranscriptStore.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSemaphore>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTranslator>
#include <QtTest>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

// The transcript store: what reaches the file, how soon, and what happens when it cannot be written.
class TestTranscriptStore : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void roundTrip();
    void committedWithin100ms();
    void neverWaitsOnLockedFile();
    void refusedFile_data();
    void refusedFile();
    void fileSystemFault_data();
    void fileSystemFault();
    void readWhileAnotherProcessWrites();
    void killedWriterLosesOnlyTheLast100ms();
    void closeCheckpointsAndJoins();
    void closeIsBoundedOnAStalledDisk();
    void filesReadableByTheOwnerOnly_data();
    void filesReadableByTheOwnerOnly();
    void anotherUsersFileKeepsItsMode();

private:
    // Kept as a member so the translator outlives initTestCase; installTranslator keeps only a
    // pointer to it.
    QTranslator m_English;
};

namespace {

// Incremented by freshFile and by filesReadableByTheOwnerOnly, so each folder gets a number no
// earlier call used; the first folder is store1.
int g_FileNumber = 0;

QString freshFile()
{
    // Each call gives transcripts.sqlite in a folder with a new number, so no test meets another's
    // file, log or lock.
    return QDir(TestEnvironment::makeFolder(QStringLiteral("store%1").arg(++g_FileNumber)))
        .filePath(QStringLiteral("transcripts.sqlite"));
}

// Fixed UTC instant all sentence times derive from, so a value read back can be compared exactly
// with a fresh makeSentence.
const QDateTime baseTime = QDateTime::fromMSecsSinceEpoch(1700000000000, Qt::UTC);

TranscriptSentence makeSentence(int sequence, const QString &text = QString())
{
    // Times step in whole seconds from baseTime: sequence 3 gives firstHeard base+3000 ms and
    // finalAt base+3700 ms.
    TranscriptSentence sentence;
    sentence.sequence = sequence;
    sentence.firstHeard = baseTime.addMSecs(sequence * 1000);
    sentence.finalAt = baseTime.addMSecs(sequence * 1000 + 700);
    // An empty text falls back to a default with accents, Chinese and an emoji, so text must
    // survive the round trip through the file unchanged.
    sentence.text = text.isEmpty() ? QStringLiteral("sentence %1 — ünïcödé 你好 🎤").arg(sequence) : text;
    sentence.from = QStringLiteral("zh");
    sentence.to = QStringLiteral("en");
    return sentence;
}

QString translationOf(int sequence)
{
    // Deterministic translation per sequence, so missing() can check each one without keeping what
    // was set.
    return QStringLiteral("translation %1").arg(sequence);
}

// A query through a connection of the test's own, as another reader of the file sees it.
QVariantList column(const QString &filePath, const QString &sql)
{
    // Qt keeps connections by name for the whole process, so each call needs a name of its own.
    static int connections = 0;
    const QString name = QStringLiteral("test-reader-%1").arg(++connections);
    QVariantList values;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(filePath);
        // Read-only so the check never writes the file itself; the busy timeout lets it wait up to
        // 2000 ms while the store's writer holds a lock.
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=2000"));
        // If the file does not open, the list stays empty, which fails any comparison with
        // expected values.
        if (db.open()) {
            QSqlQuery query(db);
            if (query.exec(sql)) {
                while (query.next())
                    values.append(query.value(0));
            } else {
                // A failed query yields an error string in the list, so the caller's QCOMPARE
                // fails and prints the SQL error.
                values.append(QStringLiteral("error: %1").arg(query.lastError().text()));
            }
        }
        // The QSqlDatabase handle leaves scope before removeDatabase; removing a connection still
        // referenced makes Qt warn that it is still in use.
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return values;
}

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    // A missing or unreadable file reads as the text <missing>, so a before/after comparison fails
    // instead of matching an empty file.
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray("<missing>");
    return file.readAll();
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    // True only if the file opened and every byte was written; WriteOnly truncates what was there.
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QString runSqlite(const QString &filePath, const QString &sql)
{
    QProcess process;
    // The SQL goes as one argument, so sqlite3 runs it and exits; it gets at most 10 s.
    process.start(QStringLiteral("sqlite3"), {filePath, sql});
    process.waitForFinished(10000);
    // Output and errors together, trimmed: an empty result means the statements ran and printed
    // nothing.
    return QString::fromUtf8(process.readAllStandardOutput() + process.readAllStandardError()).trimmed();
}

// Adds count sentences with translations, starting at sequence first.
void addSentences(TranscriptStore &store, int first, int count, const QString &padding = QString())
{
    // Each sentence is followed at once by its translation. With padding the text is the sequence,
    // a space and the padding, e.g. sequence 4 with padding "xx" gives "4 xx", to make rows large.
    for (int i = first; i < first + count; ++i) {
        store.addSentence(
            makeSentence(i, padding.isEmpty() ? QString() : QStringLiteral("%1 %2").arg(i).arg(padding)));
        store.setTranslation(i, translationOf(i), false);
    }
}

// Checks that the session holds sentences 1..count with their translations; empty when it does.
QString missing(const QString &filePath, qint64 id, int count)
{
    // Returns the first difference found: readSession's error, a wrong count, or the first
    // sentence whose sequence is not its position plus one or whose translation is not
    // translationOf; for count 3 it expects sequences 1, 2, 3 in that order.
    Transcript transcript;
    QString error;
    if (!TranscriptStore::readSession(filePath, id, &transcript, &error))
        return error;
    if (transcript.sentences.size() != count)
        return QStringLiteral("%1 sentences, not %2").arg(transcript.sentences.size()).arg(count);
    for (int i = 0; i < count; ++i) {
        const TranscriptSentence &s = transcript.sentences.at(i);
        if (s.sequence != i + 1 || s.translation != translationOf(i + 1))
            return QStringLiteral("sentence %1: %2 / %3").arg(i + 1).arg(s.sequence).arg(s.translation);
    }
    return {};
}

// Sets the process's umask for the scope: files made without a mode of their own would be 0644.
class ScopedUmask
{
public:
    // ::umask returns the mask it replaces, which the destructor puts back; copying is deleted so
    // it is restored exactly once.
    explicit ScopedUmask(mode_t mask)
        : m_Previous(::umask(mask))
    {}
    ~ScopedUmask() { ::umask(m_Previous); }
    ScopedUmask(const ScopedUmask &) = delete;
    ScopedUmask &operator=(const ScopedUmask &) = delete;

private:
    const mode_t m_Previous;
};

bool waitUntil(const std::function<bool()> &condition, int timeoutMs)
{
    // Polls every 20 ms through QTest::qWait, which keeps processing events so queued signals
    // reach a QSignalSpy; false once more than timeoutMs have passed without the condition
    // holding.
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QTest::qWait(20);
    }
    return true;
}

} // namespace

void TestTranscriptStore::initTestCase()
{
    // The problem texts checked below are English phrases, so the English translation must load
    // and be installed before any store reports.
    QVERIFY(m_English.load(QStringLiteral(":/resources/tr_en.qm")));
    QCoreApplication::installTranslator(&m_English);
    // Both the store and column() need Qt's SQLite driver.
    QVERIFY2(QSqlDatabase::isDriverAvailable(QStringLiteral("QSQLITE")), "libqt5sql5-sqlite is missing");
}

void TestTranscriptStore::roundTrip()
{
    const QString path = freshFile();
    qint64 firstId = 0;
    {
        // The store lives in this block, so its destructor has run before the static readers below
        // open the file.
        TranscriptStore store(path);
        store.startSession(QStringLiteral("USB Mic «Studio» 🎙"));
        TranscriptSentence one = makeSentence(1);
        TranscriptSentence two = makeSentence(2);
        two.firstHeard = QDateTime(); // final without any partial result
        TranscriptSentence three = makeSentence(3);
        three.from = QStringLiteral("ja");
        three.to = QStringLiteral("zh");
        // A translation already on the sentence, with no setTranslation call, must also reach the
        // file.
        three.translation = QStringLiteral("已经翻译");
        store.addSentence(one);
        store.addSentence(two);
        store.addSentence(three);
        store.setTranslation(1, QStringLiteral("Hello — 世界"), false);
        // An empty translation with the failed flag: it reads back as translationFailed with empty
        // text.
        store.setTranslation(2, QString(), true);
        QVERIFY2(store.flush(5000), qUtf8Printable(store.problem()));
        firstId = store.currentSessionId();
        QVERIFY(firstId > 0);
        // The first session is ended explicitly; the second is still open when the store is
        // destroyed, so its end reads back invalid.
        store.endSession();
        store.startSession(QStringLiteral("Built-in"));
        store.addSentence(makeSentence(1, QStringLiteral("second run")));
        QVERIFY(store.flush(5000));
        QVERIFY(store.isSaving());
        QVERIFY(store.problem().isEmpty());
    }

    QString error;
    const QVector<TranscriptSession> sessions = TranscriptStore::listSessions(path, &error);
    QVERIFY2(error.isEmpty(), qUtf8Printable(error));
    QCOMPARE(sessions.size(), 2);
    const TranscriptSession &first = sessions.at(0);
    QCOMPARE(first.id, firstId);
    QCOMPARE(first.microphone, QStringLiteral("USB Mic «Studio» 🎙"));
    // Pairs as from-to in first-seen order: zh-en for sentences one and two, ja-zh for three.
    QCOMPARE(first.pairs, QStringList({QStringLiteral("zh-en"), QStringLiteral("ja-zh")}));
    QCOMPARE(first.sentenceCount, 3);
    // firstWords is the first sentence's text in full here.
    QCOMPARE(first.firstWords, makeSentence(1).text);
    QVERIFY(first.start.isValid());
    QVERIFY(first.end.isValid());
    QVERIFY(first.start <= first.end);
    // Start is near the present clock, not baseTime: the session is stamped when started, not from
    // its sentences' times.
    QVERIFY(qAbs(first.start.secsTo(QDateTime::currentDateTimeUtc())) < 60);
    const TranscriptSession &second = sessions.at(1);
    QCOMPARE(second.microphone, QStringLiteral("Built-in"));
    QVERIFY(!second.end.isValid()); // ended without saying so
    QCOMPARE(second.sentenceCount, 1);
    QVERIFY(second.id != first.id);

    Transcript transcript;
    QVERIFY2(TranscriptStore::readSession(path, firstId, &transcript, &error), qUtf8Printable(error));
    QCOMPARE(transcript.sentences.size(), 3);
    const TranscriptSentence &one = transcript.sentences.at(0);
    QCOMPARE(one.sequence, 1);
    QCOMPARE(one.firstHeard, makeSentence(1).firstHeard);
    QCOMPARE(one.finalAt, makeSentence(1).finalAt);
    QCOMPARE(one.text, makeSentence(1).text);
    QCOMPARE(one.translation, QStringLiteral("Hello — 世界"));
    QVERIFY(!one.translationFailed);
    QCOMPARE(one.from, QStringLiteral("zh"));
    QCOMPARE(one.to, QStringLiteral("en"));
    const TranscriptSentence &two = transcript.sentences.at(1);
    QVERIFY(!two.firstHeard.isValid());
    QVERIFY(two.translationFailed);
    QVERIFY(two.translation.isEmpty());
    const TranscriptSentence &three = transcript.sentences.at(2);
    QCOMPARE(three.translation, QStringLiteral("已经翻译"));
    QCOMPARE(three.from, QStringLiteral("ja"));
    QCOMPARE(three.to, QStringLiteral("zh"));
    // An id that does not exist fails and sets an error text.
    QVERIFY(!TranscriptStore::readSession(path, firstId + 1000, &transcript, &error));
    QVERIFY(!error.isEmpty());

    // As any other SQLite client sees the file.
    QCOMPARE(runSqlite(path, QStringLiteral("PRAGMA user_version; PRAGMA journal_mode; "
                                            "SELECT count(*) FROM sentences; "
                                            "SELECT translation_failed FROM sentences WHERE sequence = 2;")),
             QStringLiteral("1\nwal\n4\n1"));
    // Next to the sqlite3 check above (user_version 1, WAL journal, four rows across both
    // sessions, the failed flag stored as 1), final_at is read raw: milliseconds since the epoch.
    QCOMPARE(
        column(path, QStringLiteral("SELECT final_at FROM sentences WHERE session_id = %1 AND sequence = 3")
                         .arg(firstId)),
        QVariantList({makeSentence(3).finalAt.toMSecsSinceEpoch()}));

    // Deleting.
    QVERIFY2(TranscriptStore::deleteSession(path, firstId, &error), qUtf8Printable(error));
    // Deleting a session takes its sentences with it: of the four rows only the second session's
    // one remains.
    QCOMPARE(TranscriptStore::listSessions(path).size(), 1);
    QCOMPARE(column(path, QStringLiteral("SELECT count(*) FROM sentences")), QVariantList({1}));
    // deleteAll leaves no sessions to list.
    QVERIFY2(TranscriptStore::deleteAll(path, &error), qUtf8Printable(error));
    QVERIFY(TranscriptStore::listSessions(path).isEmpty());
}

// Each change must be visible to another connection 100 ms after the call returns, whether it
// comes alone or just after another.
void TestTranscriptStore::committedWithin100ms()
{
    const QString path = freshFile();
    TranscriptStore store(path);
    store.startSession(QStringLiteral("mic"));
    // The flush makes the session row exist, so currentSessionId names it before any sentence
    // arrives.
    QVERIFY(store.flush(5000));
    const qint64 id = store.currentSessionId();
    const QString countSql = QStringLiteral("SELECT count(*) FROM sentences WHERE session_id = %1").arg(id);
    for (int i = 1; i <= 8; ++i) {
        // Changes arriving one by one and in bursts, at the start and in the middle of a batch window.
        QThread::msleep(static_cast<unsigned long>((i * 37) % 60));
        store.addSentence(makeSentence(i));
        QThread::msleep(100);
        QCOMPARE(column(path, countSql), QVariantList({i}));
        store.setTranslation(i, translationOf(i), false);
        QThread::msleep(100);
        QCOMPARE(column(path, QStringLiteral("SELECT translation FROM sentences WHERE session_id = %1 AND "
                                             "sequence = %2")
                                  .arg(id)
                                  .arg(i)),
                 QVariantList({translationOf(i)}));
    }
    // Ending the session is held to the same 100 ms: end_at must be set by then.
    store.endSession();
    QThread::msleep(100);
    QCOMPARE(column(path, QStringLiteral("SELECT end_at IS NOT NULL FROM sessions WHERE id = %1").arg(id)),
             QVariantList({1}));
}

void TestTranscriptStore::neverWaitsOnLockedFile()
{
    const QString path = freshFile();
    TranscriptStore store(path);
    // A short retry interval, so the store notices soon after the lock is released.
    store.setRetryInterval(100);
    QSignalSpy changes(&store, &TranscriptStore::sig_SavingChanged);
    store.startSession(QStringLiteral("mic"));
    addSentences(store, 1, 5);
    QVERIFY(store.flush(5000));
    const qint64 id = store.currentSessionId();

    // Another process takes the write lock and keeps it.
    QProcess holder;
    // sqlite3 run interactively on the same file: BEGIN EXCLUSIVE takes the write lock and keeps
    // it while the transaction is open, and the printed 'locked' shows the statement ran.
    holder.start(QStringLiteral("sqlite3"), {path});
    QVERIFY(holder.waitForStarted());
    holder.write("BEGIN EXCLUSIVE;\nSELECT 'locked';\n");
    QByteArray said;
    QVERIFY(waitUntil(
        [&] {
            said += holder.readAllStandardOutput();
            return said.contains("locked");
        },
        5000));

    QVector<qint64> costs;
    QElapsedTimer timer;
    // 200 more sentences, sequences 6..205, each timed on the calling thread; the 30 ms pause
    // after every 20 lets the writer meet the lock while calls go on.
    for (int i = 6; i <= 205; ++i) {
        timer.start();
        store.addSentence(makeSentence(i));
        store.setTranslation(i, translationOf(i), false);
        costs.append(timer.nsecsElapsed());
        if (i % 20 == 0)
            QThread::msleep(30); // let the writer run into the lock meanwhile
    }
    std::sort(costs.begin(), costs.end());
    qInfo("GUI thread cost while locked: median %lld ns, max %lld ns", costs.at(costs.size() / 2),
          costs.last());
    // The slowest call must stay under 10 ms (10,000,000 ns): adding and translating only hand
    // work over and may not block on the locked file.
    QVERIFY2(costs.last() < 10 * 1000 * 1000, "a call waited on the disk");

    // Once the writer gives up, saving turns off, problem names the lock and the spy's last
    // emission carries false.
    QVERIFY(waitUntil([&] { return !store.isSaving(); }, 5000));
    QVERIFY2(store.problem().contains(QStringLiteral("locked by another program")),
             qUtf8Printable(store.problem()));
    QVERIFY(waitUntil([&] { return !changes.isEmpty() && !changes.last().at(0).toBool(); }, 5000));
    // flush fails while locked, and another reader still sees only the first five sentences.
    QVERIFY(!store.flush(3000));
    QCOMPARE(column(path, QStringLiteral("SELECT count(*) FROM sentences")), QVariantList({5}));

    // Committing and quitting frees the lock; the store's retries resume saving by themselves, and
    // all 205 sentences kept in memory must reach the file with their translations.
    holder.write("COMMIT;\n.quit\n");
    holder.closeWriteChannel();
    QVERIFY(holder.waitForFinished(5000));
    QVERIFY(waitUntil([&] { return store.isSaving(); }, 5000));
    QVERIFY(store.problem().isEmpty());
    QVERIFY(store.flush(5000));
    QCOMPARE(missing(path, id, 205), QString());
    QVERIFY(waitUntil([&] { return changes.last().at(0).toBool(); }, 5000));
}

void TestTranscriptStore::refusedFile_data()
{
    // Each row names how to prepare the file and the phrase the store's problem text must contain;
    // three kinds share one phrase.
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("problem");
    QTest::newRow("not a database") << "text"
                                    << "damaged or is not a transcript";
    QTest::newRow("damaged pages") << "damaged"
                                   << "damaged or is not a transcript";
    QTest::newRow("another program's database") << "foreign"
                                                << "damaged or is not a transcript";
    QTest::newRow("newer schema") << "newer"
                                  << "comes from a newer version of the program";
}

void TestTranscriptStore::refusedFile()
{
    QFETCH(QString, kind);
    QFETCH(QString, problem);
    const QString path = freshFile();
    if (kind == QLatin1String("text")) {
        QByteArray bytes;
        // 20000 bytes from a loop, written as the whole file.
        for (int i = 0; i < 20000; ++i)
            bytes.append(static_cast<char>((i * 7919) % 251));
        QVERIFY(writeFile(path, bytes));
    } else if (kind == QLatin1String("damaged")) {
        {
            TranscriptStore store(path);
            store.startSession(QStringLiteral("mic"));
            // 60 sentences padded with 300 characters make the file larger than four 4096-byte
            // pages, checked next.
            addSentences(store, 1, 60, QString(300, QLatin1Char('x')));
            QVERIFY(store.flush(5000));
        }
        QByteArray bytes = fileBytes(path);
        QVERIFY(bytes.size() > 4 * 4096);
        // Overwrites the third 4096-byte page, at offset 8192, with a fill byte, leaving the
        // file's first pages intact.
        bytes.replace(2 * 4096, 4096, QByteArray(4096, '\xab'));
        QVERIFY(writeFile(path, bytes));
    } else if (kind == QLatin1String("foreign")) {
        // A valid SQLite file holding a table of another program; sqlite3 prints nothing when it
        // succeeds.
        QCOMPARE(
            runSqlite(path, QStringLiteral("CREATE TABLE notes (text); INSERT INTO notes VALUES ('mine');")),
            QString());
    } else {
        // A sessions table with other columns and user_version 2, above the 1 that roundTrip
        // expects.
        QCOMPARE(
            runSqlite(path, QStringLiteral("CREATE TABLE sessions (id, colour); PRAGMA user_version = 2;")),
            QString());
    }
    // Snapshot of the refused file, compared after the store has retried.
    const QByteArray before = fileBytes(path);

    TranscriptStore store(path);
    store.setRetryInterval(100);
    store.startSession(QStringLiteral("mic"));
    addSentences(store, 1, 3);
    // Each kind is refused: flush fails, saving is off, and the problem says both why and that the
    // transcript is not being saved.
    QVERIFY(!store.flush(3000));
    QVERIFY(!store.isSaving());
    QVERIFY2(store.problem().contains(problem), qUtf8Printable(store.problem()));
    QVERIFY2(store.problem().contains(QStringLiteral("not being saved")), qUtf8Printable(store.problem()));
    // More sentences and a few retries later the file is byte for byte unchanged, and no rollback
    // journal was left beside it.
    addSentences(store, 4, 3);
    QTest::qWait(300); // a few retries
    QCOMPARE(fileBytes(path), before);
    QVERIFY(!QFile::exists(path + QStringLiteral("-journal")));

    // The user moves the file away: a new one is started with everything kept in memory.
    const QString aside = path + QStringLiteral(".old");
    // With the path free, the store's retries create a new file there holding all six sentences
    // kept in memory; the moved file stays as it was.
    QVERIFY(QFile::rename(path, aside));
    QVERIFY(waitUntil([&] { return store.isSaving(); }, 5000));
    QVERIFY(store.flush(5000));
    QCOMPARE(missing(path, store.currentSessionId(), 6), QString());
    QCOMPARE(fileBytes(aside), before);
}

void TestTranscriptStore::fileSystemFault_data()
{
    QTest::addColumn<QString>("scenario");
    QTest::newRow("full disk") << "full";
    QTest::newRow("read-only file system") << "readonly";
}

// Run in a child process of its own mount namespace, on a small tmpfs (see main()).
void TestTranscriptStore::fileSystemFault()
{
    QFETCH(QString, scenario);
    // Both the mount namespace and the tmpfs mount need root; without it the row is skipped.
    if (geteuid() != 0)
        QSKIP("mounting a tmpfs needs root");
    const QString folder = TestEnvironment::makeFolder(QStringLiteral("mount-") + scenario);
    QProcess child;
    child.setProcessChannelMode(QProcess::MergedChannels);
    // Reruns this executable under unshare -m with private propagation, so the tmpfs that
    // fileSystemScenario mounts is seen only by the child.
    child.start(QStringLiteral("unshare"),
                {QStringLiteral("-m"), QStringLiteral("--propagation"), QStringLiteral("private"),
                 QCoreApplication::applicationFilePath(), QStringLiteral("--scenario"), scenario, folder});
    QVERIFY(child.waitForFinished(60000));
    const QString output = QString::fromUtf8(child.readAll());
    // 77 is what fileSystemScenario returns when mount fails; the row is then skipped with the
    // child's output instead of failing.
    if (child.exitCode() == 77)
        QSKIP(qPrintable(QStringLiteral("no private tmpfs here: ") + output));
    // The child's merged output is shown on failure and logged on success.
    QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, qUtf8Printable(output));
    qInfo("%s", qUtf8Printable(output.trimmed()));
}

void TestTranscriptStore::readWhileAnotherProcessWrites()
{
    const QString path = freshFile();
    const int count = 300;
    QProcess writer;
    writer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // A child run of this executable writes count sentences, one every 3 ms, while this loop keeps
    // reading through the static readers.
    writer.start(QCoreApplication::applicationFilePath(),
                 {QStringLiteral("--scenario"), QStringLiteral("writer"), path, QString::number(count)});
    QVERIFY(writer.waitForStarted());
    int reads = 0;
    int duringWrites = 0;
    int seen = 0;
    while (writer.state() != QProcess::NotRunning) {
        QString error;
        const QVector<TranscriptSession> sessions = TranscriptStore::listSessions(path, &error);
        // Reads must not fail while the other process writes, and each shows a gapless prefix:
        // sequences 1..n in order, n never shrinking between reads.
        QVERIFY2(error.isEmpty(), qUtf8Printable(error));
        if (!sessions.isEmpty()) {
            Transcript transcript;
            QVERIFY2(TranscriptStore::readSession(path, sessions.first().id, &transcript, &error),
                     qUtf8Printable(error));
            const int n = transcript.sentences.size();
            QVERIFY(n >= seen);
            for (int i = 0; i < n; ++i)
                QCOMPARE(transcript.sentences.at(i).sequence, i + 1);
            seen = n;
            ++reads;
            // Counts reads that caught a partial transcript, neither empty nor complete.
            if (n > 0 && n < count)
                ++duringWrites;
        }
        // Waits up to 5 ms for the child to end, which also paces the loop.
        writer.waitForFinished(5);
    }
    QCOMPARE(writer.exitCode(), 0);
    qInfo("%d reads, %d of them while the other process was writing", reads, duringWrites);
    // More than three partial reads show the reads really overlapped the writes.
    QVERIFY(duringWrites > 3);
    const QVector<TranscriptSession> sessions = TranscriptStore::listSessions(path);
    QCOMPARE(sessions.size(), 1);
    QCOMPARE(missing(path, sessions.first().id, count), QString());
}

void TestTranscriptStore::killedWriterLosesOnlyTheLast100ms()
{
    // The writer is asked for 100000 sentences, so it is still writing when killed; SIGKILL lets
    // no destructor or flush run, and every sentence handed over at least 100 ms before the kill
    // must be in the file with its translation.
    const QString path = freshFile();
    QProcess writer;
    writer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    writer.start(QCoreApplication::applicationFilePath(),
                 {QStringLiteral("--scenario"), QStringLiteral("writer"), path, QStringLiteral("100000")});
    QVERIFY(writer.waitForStarted());
    // The writer prints each sequence once it has handed the sentence and its translation over.
    QByteArray printed;
    QVERIFY(waitUntil(
        [&] {
            printed += writer.readAllStandardOutput();
            // Waits until more than 200 sentences were handed over, so the writer is well into its
            // run.
            return printed.count('\n') > 200;
        },
        20000));
    QTest::qWait(137);
    printed += writer.readAllStandardOutput();
    // Each printed line is a sentence and translation handed over; the 100 ms wait below puts each
    // of these at least that long before the kill.
    const int handedOver = printed.count('\n');
    QTest::qWait(100);
    ::kill(static_cast<pid_t>(writer.processId()), SIGKILL);
    QVERIFY(writer.waitForFinished(5000));
    const QVector<TranscriptSession> sessions = TranscriptStore::listSessions(path);
    QCOMPARE(sessions.size(), 1);
    Transcript transcript;
    QVERIFY(TranscriptStore::readSession(path, sessions.first().id, &transcript));
    qInfo("handed over 100 ms before the kill: %d, in the file: %d", handedOver, transcript.sentences.size());
    // The file may hold more than handedOver but not fewer, and those must be in order with their
    // translations.
    QVERIFY(transcript.sentences.size() >= handedOver);
    for (int i = 0; i < handedOver; ++i) {
        QCOMPARE(transcript.sentences.at(i).sequence, i + 1);
        QCOMPARE(transcript.sentences.at(i).translation, translationOf(i + 1));
    }
}

void TestTranscriptStore::closeCheckpointsAndJoins()
{
    const QString path = freshFile();
    TranscriptStore store(path);
    store.startSession(QStringLiteral("mic"));
    addSentences(store, 1, 3);
    QVERIFY2(store.flush(5000), qUtf8Printable(store.problem()));
    // While the writer works, its log is beside the file.
    QVERIFY(QFileInfo::exists(path + QStringLiteral("-wal")));
    const qint64 id = store.currentSessionId();
    // Two more sentences and the session's end are only handed over, not flushed: close must write
    // them before returning.
    addSentences(store, 4, 2);
    store.endSession();
    // close returns true once the writer has finished within the 10 s given.
    QVERIFY(store.close(10000));
    // Checkpointed and closed: the log is gone, its content in the file.
    QCOMPARE(modeOf(path + QStringLiteral("-wal")), QStringLiteral("missing"));
    QCOMPARE(modeOf(path + QStringLiteral("-shm")), QStringLiteral("missing"));
    QCOMPARE(missing(path, id, 5), QString());
    const QVector<TranscriptSession> sessions = TranscriptStore::listSessions(path);
    QCOMPARE(sessions.size(), 1);
    QVERIFY(sessions.first().end.isValid());
    // Closed once: a second close has nothing to wait for, and the destructor neither.
    QVERIFY(store.close(0));
}

void TestTranscriptStore::closeIsBoundedOnAStalledDisk()
{
    const QString path = freshFile();
    // The hook releases entered when the writer reaches a commit, then waits on released; together
    // they hold the writer inside that commit until the test lets go.
    QSemaphore entered;
    QSemaphore released;
    qint64 id = 0;
    {
        TranscriptStore store(path);
        store.startSession(QStringLiteral("mic"));
        QVERIFY(store.flush(5000));
        id = store.currentSessionId();
        // The next commit hangs as on a disk that does not answer, until the test lets it go.
        store.setBeforeCommit([&] {
            entered.release();
            released.acquire();
        });
        addSentences(store, 1, 1);
        store.endSession();
        // The writer commits within 100 ms of a change; the rest allows for a busy machine.
        QVERIFY(entered.tryAcquire(1, 10000));
        QElapsedTimer waited;
        waited.start();
        constexpr int kBoundMs = 300;
        // With the writer stuck, close must give up and return false instead of waiting for it.
        QVERIFY(!store.close(kBoundMs));
        const qint64 elapsed = waited.elapsed();
        qInfo("close() gave up on the stalled writer after %lld ms (bound %d ms)",
              static_cast<long long>(elapsed), kBoundMs);
        // It gives up only after the full bound: at least kBoundMs passed.
        QVERIFY(elapsed >= kBoundMs);
        // The disk answers again: the writer finishes on its own, the destructor joins it.
        released.release();
    }
    // Checked before any reader opens the file (a read-only connection leaves the log there).
    QCOMPARE(modeOf(path + QStringLiteral("-wal")), QStringLiteral("missing"));
    // After the destructor the held commit has finished: the sentence is in the file.
    QCOMPARE(missing(path, id, 1), QString());
}

void TestTranscriptStore::filesReadableByTheOwnerOnly_data()
{
    QTest::addColumn<bool>("existing");
    QTest::newRow("new folder and file") << false;
    QTest::newRow("file an earlier version left readable by all") << true;
}

void TestTranscriptStore::filesReadableByTheOwnerOnly()
{
    QFETCH(bool, existing);
    // What a usual umask gives files and folders made without a mode of their own.
    const ScopedUmask umask(022);
    // The file goes in a data folder not yet made, so the store must create the folder as well.
    const QString folder = TestEnvironment::makeFolder(QStringLiteral("private%1").arg(++g_FileNumber));
    const QString path = QDir(folder).filePath(QStringLiteral("data/transcripts.sqlite"));
    if (existing) {
        {
            TranscriptStore store(path);
            store.startSession(QStringLiteral("mic"));
            QVERIFY(store.flush(5000));
        }
        // As a killed writer of an earlier version left them: readable by all (the umask's 0644).
        QVERIFY(setMode(path, 0644));
        // QFile writes them under umask 022, giving 0644, checked on the log file.
        QVERIFY(writeFile(path + QStringLiteral("-wal"), QByteArray()));
        QVERIFY(writeFile(path + QStringLiteral("-shm"), QByteArray()));
        QCOMPARE(modeOf(path + QStringLiteral("-wal")), QStringLiteral("0644"));
    }
    TranscriptStore store(path);
    store.startSession(QStringLiteral("mic"));
    addSentences(store, 1, 2);
    QVERIFY2(store.flush(5000), qUtf8Printable(store.problem()));
    // The store narrows the existing database to 0600 too, not only files it creates.
    QCOMPARE(modeOf(path), QStringLiteral("0600"));
    // SQLite gives them the database file's mode.
    QCOMPARE(modeOf(path + QStringLiteral("-wal")), QStringLiteral("0600"));
    QCOMPARE(modeOf(path + QStringLiteral("-shm")), QStringLiteral("0600"));
    // Only a folder the store made itself is expected at 0700.
    if (!existing)
        QCOMPARE(modeOf(QFileInfo(path).path()), QStringLiteral("0700"));
}

void TestTranscriptStore::anotherUsersFileKeepsItsMode()
{
    if (::geteuid() != 0)
        QSKIP("needs root, to give the file to another user");
    const ScopedUmask umask(022);
    const QString path = freshFile();
    {
        TranscriptStore store(path);
        store.startSession(QStringLiteral("mic"));
        QVERIFY(store.flush(5000));
    }
    QVERIFY(setMode(path, 0644));
    // Owner and group become 65534, not root's, so the store running as root works on a file it
    // does not own; it must save and leave that file's 0644.
    QCOMPARE(::chown(QFile::encodeName(path).constData(), 65534, 65534), 0);
    TranscriptStore store(path);
    store.startSession(QStringLiteral("mic"));
    addSentences(store, 1, 1);
    QVERIFY2(store.flush(5000), qUtf8Printable(store.problem()));
    QCOMPARE(modeOf(path), QStringLiteral("0644"));
}

namespace {

int fail(const char *what)
{
    // Prints the reason to stderr, which the parent test passes on, and gives exit code 1.
    std::fprintf(stderr, "%s\n", what);
    return 1;
}

// Sentences written one every 3 ms; each sequence printed once handed over.
int writerScenario(const QString &path, int count)
{
    // Each sequence is printed and flushed right after addSentences returns, so the parent's line
    // count equals the sentences handed over; exit code 0 only if the last flush commits
    // everything within 10 s.
    TranscriptStore store(path);
    store.startSession(QStringLiteral("writer"));
    for (int i = 1; i <= count; ++i) {
        addSentences(store, i, 1);
        std::printf("%d\n", i);
        std::fflush(stdout);
        QThread::msleep(3);
    }
    return store.flush(10000) ? 0 : fail("not everything was committed");
}

int fileSystemScenario(const QString &scenario, const QString &folder)
{
    // Runs inside the child's mount namespace: a tmpfs of 1 MiB (full) or 4 MiB (read-only) over
    // folder, five sentences saved, then the fault, then a check that saving resumes and the file
    // holds every sentence added; 0 on success, 1 on a failed check, 77 when the mount fails.
    const QByteArray target = QFile::encodeName(folder);
    const bool full = scenario == QLatin1String("full");
    const char *size = full ? "size=1m" : "size=4m";
    if (::mount("tmpfs", target.constData(), "tmpfs", 0, size) != 0) {
        std::perror("mount");
        return 77;
    }
    const QString path = QDir(folder).filePath(QStringLiteral("transcripts.sqlite"));
    QTranslator english;
    // A separate process, so it installs the English translator itself before matching problem
    // texts.
    if (!english.load(QStringLiteral(":/resources/tr_en.qm")))
        return fail("no English translation");
    QCoreApplication::installTranslator(&english);
    int added = 0;
    qint64 firstSession = 0;
    // Held by unique_ptr so the read-only case can destroy the store and make a new one.
    auto store = std::make_unique<TranscriptStore>(path);
    store->setRetryInterval(100);
    store->startSession(QStringLiteral("mic"));
    addSentences(*store, 1, 5);
    added = 5;
    if (!store->flush(5000))
        return fail("the first sentences were not saved");
    firstSession = store->currentSessionId();
    const QString fillerPath = QDir(folder).filePath(QStringLiteral("filler"));
    if (full) {
        QFile filler(fillerPath);
        if (!filler.open(QIODevice::WriteOnly))
            return fail("no filler");
        const QByteArray block(4096, 'f');
        // Writes 4096-byte blocks until a write or flush falls short, leaving the tmpfs full.
        while (filler.write(block) == block.size() && filler.flush()) {
        }
        filler.close();
        // Sentences go on coming while nothing can be written.
        const QString padding(2000, QLatin1Char('p'));
        // Up to 200 rounds of 20 sentences of about 2000 characters, flushing after each, until
        // the store reports it stopped saving.
        for (int round = 0; round < 200 && store->isSaving(); ++round) {
            addSentences(*store, added + 1, 20, padding);
            added += 20;
            store->flush(2000);
        }
        if (store->isSaving())
            return fail("still saving on a full disk");
        std::printf("disk full after %d sentences: %s\n", added, qPrintable(store->problem()));
        if (!store->problem().contains(QStringLiteral("full")))
            return fail("the problem does not say the disk is full");
        // Five more while stopped; they must be kept in memory and written once the filler is
        // removed and space returns.
        addSentences(*store, added + 1, 5, padding);
        added += 5;
        QFile::remove(fillerPath);
    } else {
        // The store is destroyed and the file snapshotted before the remount, so a new store meets
        // a file it cannot write.
        store.reset();
        const QByteArray before = fileBytes(path);
        if (::mount(nullptr, target.constData(), nullptr, MS_REMOUNT | MS_RDONLY, size) != 0) {
            std::perror("remount read-only");
            return 1;
        }
        store = std::make_unique<TranscriptStore>(path);
        store->setRetryInterval(100);
        store->startSession(QStringLiteral("mic"));
        addSentences(*store, 1, 5);
        if (store->flush(3000) || store->isSaving())
            return fail("saving on a read-only file system");
        std::printf("read-only: %s\n", qPrintable(store->problem()));
        // The problem must name the read-only state, and the file must be byte for byte what it
        // was.
        if (!store->problem().contains(QStringLiteral("read-only")) || fileBytes(path) != before)
            return fail("the problem does not say the file is read-only, or the file changed");
        if (::mount(nullptr, target.constData(), nullptr, MS_REMOUNT, size) != 0) {
            std::perror("remount read-write");
            return 1;
        }
    }
    QElapsedTimer timer;
    timer.start();
    // Up to 10 s, polled every 20 ms, for the store's retries to resume saving on their own.
    while (!store->isSaving() && timer.elapsed() < 10000)
        QThread::msleep(20);
    if (!store->isSaving() || !store->flush(5000))
        return fail("saving did not resume");
    // In the full case the first session holds sequences 1..added; in the read-only case added
    // stays 5 and the second session must hold its five as well.
    const QString lost = missing(path, firstSession, added);
    if (!lost.isEmpty())
        return fail(qPrintable(QStringLiteral("first session: ") + lost));
    if (!full) {
        const QString lostLater = missing(path, store->currentSessionId(), 5);
        if (!lostLater.isEmpty())
            return fail(qPrintable(QStringLiteral("second session: ") + lostLater));
    }
    // The store is destroyed before the unmount, so its file is closed.
    store.reset();
    ::umount(target.constData());
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    // Child processes of the tests: another program writing, or a file system fault in a mount
    // namespace of its own.
    if (argc >= 4 && qstrcmp(argv[1], "--scenario") == 0) {
        QCoreApplication app(argc, argv);
        const QStringList args = app.arguments();
        // writer takes a path and a count; any other name goes to fileSystemScenario with the
        // folder.
        if (args.at(2) == QLatin1String("writer"))
            return writerScenario(args.at(3), args.value(4).toInt());
        return fileSystemScenario(args.at(2), args.at(3));
    }
    TestEnvironment environment;
    QApplication app(argc, argv);
    TestTranscriptStore test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "TestTranscriptStore.moc"
