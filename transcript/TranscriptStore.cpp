/*
 * Stores transcripts in an SQLite file through one writer thread, while the static functions read
 * or change the file directly. The GUI thread turns each session or sentence call into a
 * TranscriptChange queued in the shared TranscriptWriterState. TranscriptWriter::run() opens and
 * checks the file, batches the changes that arrive within batchWindow, and commits each batch as
 * one transaction. A failed batch is kept for a retry after retryMs. Counters in the state let
 * flush() wait, and report() forwards saving status to the GUI thread.
 */
#include "TranscriptStore.h"

#include "ConfigManager.h"
#include "Logging.h"
#include "PrivateFiles.h"

#include <QAtomicInteger>
#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>
#include <QWaitCondition>

#include <chrono>
#include <functional>

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("TranscriptStore", text);
}

// How long the writer waits for another process's write lock before keeping its changes for later.
const char writerOptions[] = "QSQLITE_BUSY_TIMEOUT=50";
// Readers wait longer: they are asked for by the user, who would rather wait than see an error.
const char readerOptions[] = "QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=2000";
// Used by changeFile(). It waits as long as the readers but opens read-write, since it deletes
// rows.
const char changerOptions[] = "QSQLITE_BUSY_TIMEOUT=2000";
// How long the first pending change waits for others to be committed with it.
constexpr std::chrono::milliseconds batchWindow(50);

// SQLite's primary result codes, as the Qt driver reports them in nativeErrorCode().
enum SqliteCode
{
    SqliteBusy = 5,
    SqliteLocked = 6,
    SqliteReadOnly = 8,
    SqliteIoError = 10,
    SqliteCorrupt = 11,
    SqliteFull = 13,
    SqliteCantOpen = 14,
    SqliteNotADatabase = 26
};

int primaryCode(const QSqlError &error)
{
    // Extended result codes keep the primary code in their low byte, so masking maps 1290 (0x50A)
    // to 10. A code that is not a number maps to 0 and falls to the generic message.
    return error.nativeErrorCode().toInt() & 0xff;
}

QString notSaving(const QString &why)
{
    return tr("%1：字幕记录暂未保存").arg(why);
}

QString writeProblem(const QSqlError &error)
{
    switch (primaryCode(error)) {
    case SqliteBusy:
    case SqliteLocked:
        return notSaving(tr("记录文件被另一个程序锁定"));
    case SqliteReadOnly:
        return notSaving(tr("记录文件只读"));
    case SqliteCantOpen:
        return notSaving(tr("无法打开记录文件，或它只读"));
    case SqliteFull:
        return notSaving(tr("磁盘已满"));
    case SqliteCorrupt:
    case SqliteNotADatabase:
        return notSaving(tr("记录文件已损坏或不是字幕记录，未作改动"));
    default:
        return notSaving(tr("无法写入记录文件（%1）").arg(error.text()));
    }
}

qint64 toMs(const QDateTime &time)
{
    // Used for the NOT NULL final_at column, where an invalid time is stored as 0.
    return time.isValid() ? time.toMSecsSinceEpoch() : 0;
}

QVariant toMsOrNull(const QDateTime &time)
{
    // A null QVariant of type LongLong binds as NULL, which the nullable first_heard column uses
    // for "never had a partial result".
    return time.isValid() ? QVariant(time.toMSecsSinceEpoch()) : QVariant(QVariant::LongLong);
}

// Qt binds a null QString as NULL; the text columns are NOT NULL.
QString notNull(const QString &text)
{
    return text.isNull() ? QStringLiteral("") : text;
}

QDateTime fromMs(const QVariant &value)
{
    if (value.isNull())
        return {};
    // Times are stored as UTC milliseconds since the epoch and come back as UTC. Callers convert
    // to local time for display.
    return QDateTime::fromMSecsSinceEpoch(value.toLongLong(), Qt::UTC);
}

QString nextConnectionName(const char *kind)
{
    // QSqlDatabase keys connections by name, and the writer and a static reader can be open at the
    // same time. The counter gives every connection a distinct name across threads.
    static QAtomicInteger<quint64> counter;
    return QStringLiteral("talvik-transcripts-%1-%2")
        .arg(QLatin1String(kind))
        .arg(counter.fetchAndAddRelaxed(1) + 1);
}

// A connection for one call of the static functions, removed when it goes out of scope.
class ScopedConnection
{
public:
    ScopedConnection(const QString &filePath, const char *options)
        : m_Name(nextConnectionName("reader"))
    {
        // An open failure is not reported here. openChecked() looks at isOpen() and at the
        // driver's last error.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_Name);
        db.setDatabaseName(filePath);
        db.setConnectOptions(QLatin1String(options));
        db.open();
    }
    ~ScopedConnection()
    {
        {
            QSqlDatabase db = QSqlDatabase::database(m_Name, false);
            db.close();
        }
        QSqlDatabase::removeDatabase(m_Name);
    }
    ScopedConnection(const ScopedConnection &) = delete;
    ScopedConnection &operator=(const ScopedConnection &) = delete;

    QSqlDatabase db() const { return QSqlDatabase::database(m_Name, false); }

private:
    const QString m_Name;
};

void setError(QString *error, const QString &text)
{
    if (error)
        *error = text;
}

QString readProblem(const QSqlError &error)
{
    return tr("无法读取记录文件（%1）").arg(error.text());
}

// Opens the file for the static functions and checks its schema version. False with *error set
// when it cannot be used; true with *empty set when it holds no transcripts yet.
bool openChecked(const ScopedConnection &connection, bool *empty, QString *error)
{
    QSqlDatabase db = connection.db();
    if (!db.isOpen()) {
        setError(error, readProblem(db.lastError()));
        return false;
    }
    QSqlQuery query(db);
    // user_version 0 means no schema has been written yet, whether the file is fresh or empty. A
    // version above schemaVersion is refused, since its tables may differ.
    if (!query.exec(QStringLiteral("PRAGMA user_version")) || !query.next()) {
        setError(error, readProblem(query.lastError()));
        return false;
    }
    const int version = query.value(0).toInt();
    if (version > TranscriptStore::schemaVersion) {
        setError(error, tr("记录文件来自更新版本的程序"));
        return false;
    }
    *empty = version == 0;
    return true;
}

} // namespace

// What the GUI thread hands to the writer.
struct TranscriptChange
{
    // The GUI thread queues these in call order, and commit() applies them in that order within
    // one transaction. StartSession must therefore come before the session's other changes.
    enum Kind
    {
        StartSession,
        EndSession,
        SessionPairs,
        Sentence,
        Translation
    };
    Kind kind = Sentence;
    qint64 session = 0; // the store's own number for the session, mapped to the file's id
    qint64 timeMs = 0;
    QString text; // the microphone, the pairs or the translation
    int sequence = 0;
    bool failed = false;
    // Used only by Sentence changes.
    TranscriptSentence sentence;
};

// Shared by the store and its writer thread; everything is guarded by mutex.
struct TranscriptWriterState
{
    QMutex mutex;
    QWaitCondition wake; // work arrived, a flush began or the store ends
    QWaitCondition done; // a commit or an attempt to open the file ended
    QVector<TranscriptChange> pending;
    std::chrono::steady_clock::time_point firstPendingAt;
    // handedOver counts every change ever queued, and committed counts those ever committed.
    // flush() waits until committed reaches the handedOver it saw.
    quint64 handedOver = 0;
    quint64 committed = 0;
    // Increased on every failed open or commit, so a waiting flush() can return at the first
    // failure after it began.
    quint64 failedAttempts = 0;
    // Commit now, without waiting for the batch window or the next retry.
    bool flushRequested = false;
    bool stopping = false;
    // How long the writer waits after a failure before trying again. setRetryInterval() changes it
    // and wakes the writer.
    int retryMs = 1000;
    // saving and problem are the last values reported. report() emits only when one of them
    // changes.
    bool saving = true;
    QString problem;
    // The store's local number of the running session, or 0 when there is none.
    qint64 currentSession = 0;
    // That session's id in the file. It is 0 until its StartSession change has been committed.
    qint64 currentFileId = 0;
    // Runs on the writer thread before each commit (tests: a disk that stalls).
    std::function<void()> beforeCommit;
};

namespace {

// The writer thread's side: its own connection, the schema, the commits.
class TranscriptWriter
{
public:
    // The connection is only registered in open(), which runs on the writer thread that also uses
    // it.
    TranscriptWriter(TranscriptStore *store, std::shared_ptr<TranscriptWriterState> state)
        : m_Store(store)
        , m_State(std::move(state))
        , m_FilePath(store->filePath())
        , m_Connection(nextConnectionName("writer"))
    {}
    // Runs on the writer thread when its lambda ends. The connection is removed only if open()
    // ever registered it.
    ~TranscriptWriter()
    {
        close();
        if (m_Added)
            QSqlDatabase::removeDatabase(m_Connection);
    }
    TranscriptWriter(const TranscriptWriter &) = delete;
    TranscriptWriter &operator=(const TranscriptWriter &) = delete;

    void run();

private:
    struct FileStamp
    {
        // exists, size and modification time together decide whether a refused file counts as
        // unchanged.
        bool exists = false;
        qint64 size = 0;
        qint64 modified = 0;
        bool operator==(const FileStamp &other) const
        {
            return exists == other.exists && size == other.size && modified == other.modified;
        }
    };
    FileStamp stamp() const;

    // Both return false with m_Problem set.
    bool open();
    bool commit(const QVector<TranscriptChange> &batch);
    bool createSchema(QSqlDatabase &db);
    bool failWith(const QSqlError &error);
    // The end of the writer: the log moved into the file and emptied, then the file closed, so
    // that SQLite removes transcripts.sqlite-wal and -shm.
    void checkpointAndClose();
    void close();
    // Called with the mutex held.
    void report(bool saving, const QString &problem);

    TranscriptStore *const m_Store;
    const std::shared_ptr<TranscriptWriterState> m_State;
    const QString m_FilePath;
    const QString m_Connection;
    bool m_Added = false;
    bool m_Open = false;
    bool m_Checked = false;
    // A file that must not be written (damaged, foreign, newer) is tried again once it changes.
    bool m_Refused = false;
    FileStamp m_RefusedStamp;
    QString m_Problem;
    std::chrono::steady_clock::time_point m_FailedAt;
    QHash<qint64, qint64> m_FileIds;
};

TranscriptWriter::FileStamp TranscriptWriter::stamp() const
{
    const QFileInfo info(m_FilePath);
    FileStamp result;
    result.exists = info.exists();
    if (result.exists) {
        result.size = info.size();
        result.modified = info.lastModified().toMSecsSinceEpoch();
    }
    return result;
}

void TranscriptWriter::run()
{
    using Clock = std::chrono::steady_clock;
    // The mutex is held throughout the loop except around open() and commit(), which touch the
    // disk, so enqueue() on the GUI thread never waits for I/O.
    QMutexLocker lock(&m_State->mutex);
    // When the store is ending with changes still queued, this allows one more open-and-commit
    // round without the retry wait. After that round the loop ends and whatever is left stays
    // unwritten.
    bool lastAttempt = false;
    for (;;) {
        if (!m_Open) {
            // A flush asked for before this point is answered by this attempt. Success commits
            // below, and failure raises failedAttempts, which ends the flush's wait.
            m_State->flushRequested = false;
            lock.unlock();
            const bool opened = open();
            lock.relock();
            if (!opened) {
                ++m_State->failedAttempts;
                m_FailedAt = Clock::now();
                report(false, m_Problem);
                m_State->done.wakeAll();
            } else if (m_State->pending.isEmpty()) {
                report(true, QString());
            }
        }
        if (m_Open && !m_State->pending.isEmpty()) {
            // Let the changes of the next few ms join the first one in a single commit.
            for (;;) {
                // A change at t and another at t+20 ms both wait until t+50 and commit together. A
                // flush or a stop cuts the wait short.
                const auto left = m_State->firstPendingAt + batchWindow - Clock::now();
                if (m_State->stopping || m_State->flushRequested || left <= Clock::duration::zero())
                    break;
                const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(left).count();
                // The extra millisecond covers truncation to whole ms, so the wait cannot end just
                // before the window does and spin.
                m_State->wake.wait(&m_State->mutex, static_cast<unsigned long>(ms + 1));
            }
            m_State->flushRequested = false;
            // Taken out, so that the GUI thread appends to an empty queue meanwhile, never copies it.
            QVector<TranscriptChange> batch;
            batch.swap(m_State->pending);
            lock.unlock();
            const bool committed = commit(batch);
            lock.relock();
            if (committed) {
                // committed counts changes, not batches, which matches how enqueue() counts
                // handedOver.
                m_State->committed += static_cast<quint64>(batch.size());
                // The file id of the running session becomes known once its StartSession has been
                // committed. No session (0) maps to 0.
                m_State->currentFileId = m_FileIds.value(m_State->currentSession);
                report(true, QString());
            } else {
                // Kept, in order, before what arrived during the attempt.
                batch.append(m_State->pending);
                m_State->pending.swap(batch);
                ++m_State->failedAttempts;
                m_FailedAt = Clock::now();
                // The next round reopens the file after the retry wait, so a file that was
                // replaced or repaired meanwhile is checked again.
                close();
                report(false, m_Problem);
            }
            m_State->done.wakeAll();
            // Loops straight back to commit whatever arrived during this commit, without sleeping.
            if (committed)
                continue;
        }
        if (m_State->stopping) {
            if (lastAttempt || m_State->pending.isEmpty())
                break;
            lastAttempt = true;
            continue;
        }
        if (m_Open) {
            // Sleeps until enqueue(), a flush or the store's end wakes the condition.
            if (m_State->pending.isEmpty())
                m_State->wake.wait(&m_State->mutex);
            continue;
        }
        // New changes wait with the others until the next attempt; only a flush or the end hurry it.
        for (;;) {
            // The retry wait is measured from the last failure. setRetryInterval() wakes the loop
            // so a new interval takes effect at once.
            const auto left = m_FailedAt + std::chrono::milliseconds(m_State->retryMs) - Clock::now();
            if (m_State->stopping || m_State->flushRequested || left <= Clock::duration::zero())
                break;
            const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(left).count();
            m_State->wake.wait(&m_State->mutex, static_cast<unsigned long>(ms + 1));
        }
    }
    // No other thread touches the writer's connection, so the final checkpoint runs without the
    // mutex.
    lock.unlock();
    checkpointAndClose();
}

void TranscriptWriter::checkpointAndClose()
{
    if (m_Open) {
        QSqlQuery query(QSqlDatabase::database(m_Connection, false));
        // TRUNCATE: everything in the log goes into the file and the log is emptied, even when
        // another process reads the file now and keeps it from being removed.
        if (!query.exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)")))
            qCWarning(lcApp) << "TranscriptStore: checkpoint failed:" << query.lastError().text();
        else if (query.next() && query.value(0).toInt() != 0)
            qCDebug(lcApp) << "TranscriptStore: checkpoint incomplete, the file is being read";
    }
    close();
}

void TranscriptWriter::report(bool saving, const QString &problem)
{
    // Repeated failures with the same message, such as a file locked for a long time, emit the
    // signal only once.
    if (m_State->saving == saving && m_State->problem == problem)
        return;
    m_State->saving = saving;
    m_State->problem = problem;
    TranscriptStore *store = m_Store;
    // Queued to the store's thread, with saving and problem captured by value, so the signal is
    // never emitted from the writer thread.
    QMetaObject::invokeMethod(
        store, [store, saving, problem] { emit store->sig_SavingChanged(saving, problem); },
        Qt::QueuedConnection);
}

bool TranscriptWriter::failWith(const QSqlError &error)
{
    // Closing leaves m_Open false, so run() reopens the file on its next attempt.
    m_Problem = writeProblem(error);
    close();
    return false;
}

bool TranscriptWriter::open()
{
    const FileStamp now = stamp();
    // A refused file stays refused while its stamp matches. A damaged file is tried again only
    // once it is replaced, changes size or gets a new modification time. m_Problem keeps the
    // refusal's text, so report() stays silent.
    if (m_Refused && now == m_RefusedStamp)
        return false;
    m_Refused = false;
    const auto refuse = [this, now](const QString &why) {
        m_Refused = true;
        m_RefusedStamp = now;
        m_Problem = notSaving(why);
        close();
        return false;
    };
    if (!now.exists) {
        // A new file (or one moved away): what is in it must be checked again.
        m_Checked = false;
        if (!PrivateFiles::makeFolder(QFileInfo(m_FilePath).absolutePath())) {
            m_Problem = notSaving(tr("无法创建记录文件夹"));
            return false;
        }
        // Readable by its owner only from the start; SQLite gives the log and the shared-memory
        // file the database file's mode. An empty file is an empty database to SQLite.
        PrivateFiles::createFile(m_FilePath);
    }
    // Files an earlier version left readable by others.
    for (const char *suffix : {"", "-wal", "-shm"})
        PrivateFiles::mend(m_FilePath + QLatin1String(suffix));
    // The connection is registered once per writer and reused when the file is reopened.
    if (!m_Added) {
        QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_Connection);
        m_Added = true;
    }
    QSqlDatabase db = QSqlDatabase::database(m_Connection, false);
    db.setDatabaseName(m_FilePath);
    db.setConnectOptions(QLatin1String(writerOptions));
    if (!db.open())
        return failWith(db.lastError());
    QSqlQuery query(db);
    // Nothing is written before the file is known to be ours and of a version this program knows.
    if (!query.exec(QStringLiteral("PRAGMA user_version")) || !query.next()) {
        // Busy, locked and other errors are retried later. Only corrupt or non-database codes lead
        // to refusal.
        const int code = primaryCode(query.lastError());
        if (code == SqliteNotADatabase || code == SqliteCorrupt)
            return refuse(tr("记录文件已损坏或不是字幕记录，未作改动"));
        return failWith(query.lastError());
    }
    const int version = query.value(0).toInt();
    if (version > TranscriptStore::schemaVersion)
        return refuse(tr("记录文件来自更新版本的程序，未作改动"));
    if (version == 0) {
        if (!query.exec(QStringLiteral("SELECT count(*) FROM sqlite_master")) || !query.next())
            return failWith(query.lastError());
        // A version-0 file that already holds tables or other objects belongs to some other use.
        // It is refused rather than having tables added.
        if (query.value(0).toInt() > 0)
            return refuse(tr("记录文件已损坏或不是字幕记录，未作改动"));
    } else if (!m_Checked) {
        if (!query.exec(QStringLiteral("PRAGMA quick_check"))) {
            const int code = primaryCode(query.lastError());
            if (code == SqliteNotADatabase || code == SqliteCorrupt)
                return refuse(tr("记录文件已损坏或不是字幕记录，未作改动"));
            return failWith(query.lastError());
        }
        if (!query.next() || query.value(0).toString() != QLatin1String("ok"))
            return refuse(tr("记录文件已损坏或不是字幕记录，未作改动"));
        m_Checked = true;
    }
    query.finish();
    // WAL: a commit is one append to the log, readers (the command line, another instance) never
    // block the writer. NORMAL syncs only at checkpoints: a commit is in the operating system's
    // hands when COMMIT returns, so it survives the process being killed.
    if (!query.exec(QStringLiteral("PRAGMA journal_mode=WAL")))
        return failWith(query.lastError());
    if (!query.next() || query.value(0).toString().compare(QLatin1String("wal"), Qt::CaseInsensitive) != 0) {
        m_Problem = notSaving(tr("无法写入记录文件（%1）").arg(QStringLiteral("journal_mode")));
        close();
        return false;
    }
    query.finish();
    if (!query.exec(QStringLiteral("PRAGMA synchronous=NORMAL")))
        return failWith(query.lastError());
    // The schema is created only in a version-0 file, after WAL is on.
    if (version == 0 && !createSchema(db))
        return false;
    // Also set after a fresh schema, so the next reopen skips quick_check.
    m_Checked = true;
    m_Open = true;
    return true;
}

bool TranscriptWriter::createSchema(QSqlDatabase &db)
{
    QSqlQuery query(db);
    // user_version is set in the same transaction as the tables, so a file holds both or neither.
    // A rollback leaves it at version 0, and the next open creates the tables again.
    const QString statements[] = {
        QStringLiteral("BEGIN IMMEDIATE"),
        QStringLiteral("CREATE TABLE sessions (id INTEGER PRIMARY KEY, start_at INTEGER NOT NULL, "
                       "end_at INTEGER, microphone TEXT NOT NULL DEFAULT '', "
                       "pairs TEXT NOT NULL DEFAULT '')"),
        QStringLiteral("CREATE TABLE sentences (session_id INTEGER NOT NULL, sequence INTEGER NOT NULL, "
                       "first_heard INTEGER, final_at INTEGER NOT NULL, text TEXT NOT NULL, "
                       "translation TEXT NOT NULL DEFAULT '', "
                       "translation_failed INTEGER NOT NULL DEFAULT 0, "
                       "from_language TEXT NOT NULL DEFAULT '', to_language TEXT NOT NULL DEFAULT '', "
                       "PRIMARY KEY (session_id, sequence))"),
        QStringLiteral("PRAGMA user_version = %1").arg(TranscriptStore::schemaVersion),
        QStringLiteral("COMMIT"),
    };
    for (const QString &statement : statements) {
        if (!query.exec(statement)) {
            const QSqlError error = query.lastError();
            // The error is saved before ROLLBACK, so failWith() reports the failed statement and
            // not the rollback.
            query.exec(QStringLiteral("ROLLBACK"));
            return failWith(error);
        }
    }
    return true;
}

bool TranscriptWriter::commit(const QVector<TranscriptChange> &batch)
{
    std::function<void()> beforeCommit;
    {
        QMutexLocker lock(&m_State->mutex);
        // The hook is copied under the mutex and called without it, so a stalling hook never
        // blocks the GUI thread's enqueue().
        beforeCommit = m_State->beforeCommit;
    }
    if (beforeCommit)
        beforeCommit();
    QSqlDatabase db = QSqlDatabase::database(m_Connection, false);
    QSqlQuery query(db);
    // BEGIN IMMEDIATE takes the write lock at once. A file locked elsewhere fails here within the
    // 50 ms busy timeout, before any statement of the batch runs.
    if (!query.exec(QStringLiteral("BEGIN IMMEDIATE")))
        return failWith(query.lastError());
    // Ids given by this transaction count only once it is committed.
    QHash<qint64, qint64> fileIds = m_FileIds;
    // ROLLBACK runs on a separate query so the failing query's error survives until failWith()
    // reads it.
    const auto fail = [&] {
        const QSqlError error = query.lastError();
        query.finish();
        QSqlQuery(db).exec(QStringLiteral("ROLLBACK"));
        return failWith(error);
    };
    for (const TranscriptChange &change : batch) {
        // fileIds grows as the batch is applied. In a batch [StartSession 3, Sentence 3], the
        // first change inserts a row, say id 12, and maps 3 to 12, and the sentence then gets
        // session_id 12. A session that never got an id maps to 0.
        const qint64 session = fileIds.value(change.session);
        if (change.kind != TranscriptChange::StartSession && session == 0)
            continue; // its session could not be stored
        switch (change.kind) {
        case TranscriptChange::StartSession:
            query.prepare(QStringLiteral("INSERT INTO sessions (start_at, microphone) VALUES (?, ?)"));
            query.addBindValue(change.timeMs);
            query.addBindValue(notNull(change.text));
            if (!query.exec())
                return fail();
            fileIds.insert(change.session, query.lastInsertId().toLongLong());
            break;
        case TranscriptChange::EndSession:
            query.prepare(QStringLiteral("UPDATE sessions SET end_at = ? WHERE id = ?"));
            query.addBindValue(change.timeMs);
            query.addBindValue(session);
            if (!query.exec())
                return fail();
            break;
        case TranscriptChange::SessionPairs:
            query.prepare(QStringLiteral("UPDATE sessions SET pairs = ? WHERE id = ?"));
            query.addBindValue(notNull(change.text));
            query.addBindValue(session);
            if (!query.exec())
                return fail();
            break;
        case TranscriptChange::Sentence: {
            const TranscriptSentence &s = change.sentence;
            // OR REPLACE overwrites a row with the same (session_id, sequence) key instead of
            // failing the whole batch.
            query.prepare(QStringLiteral(
                "INSERT OR REPLACE INTO sentences (session_id, sequence, first_heard, final_at, text, "
                "translation, translation_failed, from_language, to_language) "
                "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)"));
            query.addBindValue(session);
            query.addBindValue(s.sequence);
            query.addBindValue(toMsOrNull(s.firstHeard));
            query.addBindValue(toMs(s.finalAt));
            query.addBindValue(notNull(s.text));
            query.addBindValue(notNull(s.translation));
            query.addBindValue(s.translationFailed ? 1 : 0);
            query.addBindValue(notNull(s.from));
            query.addBindValue(notNull(s.to));
            if (!query.exec())
                return fail();
            break;
        }
        case TranscriptChange::Translation:
            // A sequence that matches no row updates nothing and still succeeds.
            query.prepare(QStringLiteral("UPDATE sentences SET translation = ?, translation_failed = ? "
                                         "WHERE session_id = ? AND sequence = ?"));
            query.addBindValue(notNull(change.text));
            query.addBindValue(change.failed ? 1 : 0);
            query.addBindValue(session);
            query.addBindValue(change.sequence);
            if (!query.exec())
                return fail();
            break;
        }
    }
    if (!query.exec(QStringLiteral("COMMIT")))
        return fail();
    // New mappings are kept only after COMMIT. A rolled-back batch that is retried inserts its
    // sessions again and gets fresh ids.
    m_FileIds = fileIds;
    return true;
}

void TranscriptWriter::close()
{
    // Before open() ever registered the connection there is nothing to close.
    if (!m_Added)
        return;
    QSqlDatabase db = QSqlDatabase::database(m_Connection, false);
    db.close();
    m_Open = false;
}

} // namespace

TranscriptStore::TranscriptStore(const QString &filePath, QObject *parent)
    : QObject(parent)
    , m_FilePath(filePath)
    , m_State(std::make_shared<TranscriptWriterState>())
{
    std::shared_ptr<TranscriptWriterState> state = m_State;
    // The writer and its connection exist only on the new thread. Both sides hold the state
    // through the shared pointer.
    m_Writer = QThread::create([this, state] {
        TranscriptWriter writer(this, state);
        writer.run();
    });
    m_Writer->setObjectName(QStringLiteral("TranscriptWriter"));
    // Parenting to the store deletes the thread object with the store when close() has not already
    // deleted it.
    m_Writer->setParent(this);
    m_Writer->start();
}

TranscriptStore::~TranscriptStore()
{
    // Null once close() has succeeded, since the writer has then ended already.
    if (!m_Writer)
        return;
    {
        QMutexLocker lock(&m_State->mutex);
        m_State->stopping = true;
        m_State->wake.wakeAll();
    }
    // Waits without a limit: the writer's last attempt and its checkpoint finish before the store
    // is gone.
    m_Writer->wait();
}

bool TranscriptStore::close(int timeoutMs)
{
    if (!m_Writer)
        return true;
    {
        QMutexLocker lock(&m_State->mutex);
        m_State->stopping = true;
        m_State->wake.wakeAll();
    }
    // On timeout the thread keeps running and m_Writer stays set. The destructor later waits for
    // it without a deadline.
    if (!m_Writer->wait(QDeadlineTimer(timeoutMs))) {
        qCWarning(lcApp) << "TranscriptStore: the writer is still busy with" << m_FilePath << timeoutMs
                         << "ms after it was told to end; it is left to finish";
        return false;
    }
    delete m_Writer;
    m_Writer = nullptr;
    return true;
}

void TranscriptStore::setBeforeCommit(std::function<void()> hook)
{
    QMutexLocker lock(&m_State->mutex);
    m_State->beforeCommit = std::move(hook);
}

QString TranscriptStore::defaultFilePath()
{
    // The file lives in the same folder as the configuration file.
    return QFileInfo(ConfigManager::defaultFilePath()).dir().filePath(QStringLiteral("transcripts.sqlite"));
}

namespace {

void enqueue(TranscriptWriterState &state, TranscriptChange change)
{
    QMutexLocker lock(&state.mutex);
    // The batch window is counted from the oldest waiting change, so a steady stream of changes
    // cannot postpone a commit forever.
    if (state.pending.isEmpty())
        state.firstPendingAt = std::chrono::steady_clock::now();
    state.pending.append(std::move(change));
    ++state.handedOver;
    state.wake.wakeAll();
}

} // namespace

void TranscriptStore::startSession(const QString &microphone)
{
    // Starting while a session runs ends that session first, so each started session gets an
    // EndSession change.
    if (m_LocalSession != 0)
        endSession();
    // Local numbers are unique within the process and never 0, so 0 can mean "no session". They
    // are not file ids.
    static QAtomicInteger<qint64> sessions;
    m_LocalSession = sessions.fetchAndAddRelaxed(1) + 1;
    m_Pairs.clear();
    {
        QMutexLocker lock(&m_State->mutex);
        m_State->currentSession = m_LocalSession;
        m_State->currentFileId = 0;
    }
    TranscriptChange change;
    change.kind = TranscriptChange::StartSession;
    change.session = m_LocalSession;
    change.timeMs = QDateTime::currentMSecsSinceEpoch();
    change.text = microphone;
    enqueue(*m_State, std::move(change));
}

void TranscriptStore::endSession()
{
    if (m_LocalSession == 0)
        return;
    TranscriptChange change;
    change.kind = TranscriptChange::EndSession;
    change.session = m_LocalSession;
    change.timeMs = QDateTime::currentMSecsSinceEpoch();
    enqueue(*m_State, std::move(change));
    // Once the number is cleared, addSentence() and setTranslation() are ignored until the next
    // startSession().
    m_LocalSession = 0;
    QMutexLocker lock(&m_State->mutex);
    m_State->currentSession = 0;
    m_State->currentFileId = 0;
}

qint64 TranscriptStore::currentSessionId() const
{
    QMutexLocker lock(&m_State->mutex);
    // 0 while no session runs, or before the running session's start has been committed.
    return m_State->currentFileId;
}

void TranscriptStore::enqueueSessionPairs()
{
    TranscriptChange change;
    change.kind = TranscriptChange::SessionPairs;
    change.session = m_LocalSession;
    // The whole list is sent each time, so the last committed SessionPairs change holds every
    // pair.
    change.text = m_Pairs.join(QLatin1Char(','));
    enqueue(*m_State, std::move(change));
}

void TranscriptStore::addSentence(const TranscriptSentence &sentence)
{
    if (m_LocalSession == 0)
        return;
    // A sentence from "zh" to "en" gives "zh-en". A new pair is queued before its sentence, so the
    // pairs change commits no later than the sentence.
    const QString pair = sentence.from + QLatin1Char('-') + sentence.to;
    if (!m_Pairs.contains(pair)) {
        m_Pairs.append(pair);
        enqueueSessionPairs();
    }
    TranscriptChange change;
    change.kind = TranscriptChange::Sentence;
    change.session = m_LocalSession;
    change.sentence = sentence;
    enqueue(*m_State, std::move(change));
}

void TranscriptStore::setTranslation(int sequence, const QString &translation, bool failed)
{
    // sequence is the sentence's number in the current session. An update for a sentence that was
    // never stored matches no row.
    if (m_LocalSession == 0)
        return;
    TranscriptChange change;
    change.kind = TranscriptChange::Translation;
    change.session = m_LocalSession;
    change.sequence = sequence;
    change.text = translation;
    change.failed = failed;
    enqueue(*m_State, std::move(change));
}

bool TranscriptStore::isSaving() const
{
    QMutexLocker lock(&m_State->mutex);
    return m_State->saving;
}

QString TranscriptStore::problem() const
{
    QMutexLocker lock(&m_State->mutex);
    return m_State->problem;
}

bool TranscriptStore::flush(int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    QMutexLocker lock(&m_State->mutex);
    // Snapshots taken now: changes queued after the call are not waited for, and only failures
    // after the call end the wait.
    const quint64 target = m_State->handedOver;
    const quint64 failures = m_State->failedAttempts;
    m_State->flushRequested = true;
    m_State->wake.wakeAll();
    bool result = true;
    while (m_State->committed < target) {
        // With handedOver at 10 and committed at 7, flush() waits on done until committed reaches
        // 10. If failedAttempts rises meanwhile, it returns whether 10 was reached anyway. It also
        // returns that at the deadline.
        if (m_State->failedAttempts > failures || !m_State->done.wait(&m_State->mutex, deadline)) {
            result = m_State->committed >= target;
            break;
        }
    }
    return result;
}

void TranscriptStore::setRetryInterval(int ms)
{
    QMutexLocker lock(&m_State->mutex);
    m_State->retryMs = ms;
    m_State->wake.wakeAll();
}

QVector<TranscriptSession> TranscriptStore::listSessions(const QString &filePath, QString *error)
{
    // A missing file is not an error: the list is empty and *error is left untouched.
    if (!QFileInfo::exists(filePath))
        return {};
    const ScopedConnection connection(filePath, readerOptions);
    bool empty = false;
    if (!openChecked(connection, &empty, error) || empty)
        return {};
    QSqlQuery query(connection.db());
    if (!query.exec(
            QStringLiteral("SELECT s.id, s.start_at, s.end_at, s.microphone, s.pairs, "
                           "(SELECT count(*) FROM sentences WHERE session_id = s.id), "
                           "(SELECT text FROM sentences WHERE session_id = s.id ORDER BY sequence LIMIT 1) "
                           "FROM sessions s ORDER BY s.start_at, s.id"))) {
        setError(error, readProblem(query.lastError()));
        return {};
    }
    QVector<TranscriptSession> sessions;
    while (query.next()) {
        TranscriptSession session;
        session.id = query.value(0).toLongLong();
        session.start = fromMs(query.value(1));
        session.end = fromMs(query.value(2));
        session.microphone = query.value(3).toString();
        // An empty pairs column gives an empty list rather than one empty string.
        session.pairs = query.value(4).toString().split(QLatin1Char(','), Qt::SkipEmptyParts);
        session.sentenceCount = query.value(5).toInt();
        // A session without sentences gets a NULL from the subquery, which becomes an empty
        // string.
        session.firstWords = query.value(6).toString().left(80);
        sessions.append(session);
    }
    return sessions;
}

bool TranscriptStore::readSession(const QString &filePath, qint64 id, Transcript *out, QString *error)
{
    if (!QFileInfo::exists(filePath)) {
        setError(error, tr("记录中没有这个会话"));
        return false;
    }
    const ScopedConnection connection(filePath, readerOptions);
    bool empty = false;
    if (!openChecked(connection, &empty, error))
        return false;
    if (empty) {
        setError(error, tr("记录中没有这个会话"));
        return false;
    }
    QSqlDatabase db = connection.db();
    // One read transaction: the session and its sentences as of the same commit.
    QSqlQuery query(db);
    if (!query.exec(QStringLiteral("BEGIN"))) {
        setError(error, readProblem(query.lastError()));
        return false;
    }
    query.prepare(QStringLiteral("SELECT start_at, end_at, microphone, pairs FROM sessions WHERE id = ?"));
    query.addBindValue(id);
    // Early returns end the call with the transaction open. ScopedConnection then closes the
    // connection, which ends that transaction.
    if (!query.exec()) {
        setError(error, readProblem(query.lastError()));
        return false;
    }
    if (!query.next()) {
        setError(error, tr("记录中没有这个会话"));
        return false;
    }
    Transcript transcript;
    transcript.session.id = id;
    transcript.session.start = fromMs(query.value(0));
    transcript.session.end = fromMs(query.value(1));
    transcript.session.microphone = query.value(2).toString();
    transcript.session.pairs = query.value(3).toString().split(QLatin1Char(','), Qt::SkipEmptyParts);
    query.prepare(QStringLiteral("SELECT sequence, first_heard, final_at, text, translation, "
                                 "translation_failed, from_language, to_language FROM sentences "
                                 "WHERE session_id = ? ORDER BY sequence"));
    query.addBindValue(id);
    if (!query.exec()) {
        setError(error, readProblem(query.lastError()));
        return false;
    }
    while (query.next()) {
        TranscriptSentence sentence;
        sentence.sequence = query.value(0).toInt();
        sentence.firstHeard = fromMs(query.value(1));
        sentence.finalAt = fromMs(query.value(2));
        sentence.text = query.value(3).toString();
        sentence.translation = query.value(4).toString();
        // Any non-zero value counts as failed, so only 0 reads as success.
        sentence.translationFailed = query.value(5).toInt() != 0;
        sentence.from = query.value(6).toString();
        sentence.to = query.value(7).toString();
        transcript.sentences.append(sentence);
    }
    query.finish();
    query.exec(QStringLiteral("COMMIT"));
    // The count and first words are derived from the sentences just read, the same way
    // listSessions() derives them in SQL.
    transcript.session.sentenceCount = transcript.sentences.size();
    if (!transcript.sentences.isEmpty())
        transcript.session.firstWords = transcript.sentences.constFirst().text.left(80);
    *out = transcript;
    return true;
}

namespace {

bool changeFile(const QString &filePath, const QVector<QPair<QString, qint64>> &statements, QString *error)
{
    if (!QFileInfo::exists(filePath))
        return true;
    const ScopedConnection connection(filePath, changerOptions);
    bool empty = false;
    if (!openChecked(connection, &empty, error))
        return false;
    // A missing file or a file without a schema has nothing to delete, which counts as success.
    if (empty)
        return true;
    QSqlQuery query(connection.db());
    // The write lock waits up to 2 s behind the writer thread's commits before giving up with a
    // message.
    if (!query.exec(QStringLiteral("BEGIN IMMEDIATE"))) {
        setError(error, writeProblem(query.lastError()));
        return false;
    }
    for (const auto &statement : statements) {
        query.prepare(statement.first);
        // A value is bound only to statements that have a placeholder, so the 0 that deleteAll()
        // passes is never used.
        if (statement.first.contains(QLatin1Char('?')))
            query.addBindValue(statement.second);
        if (!query.exec()) {
            setError(error, writeProblem(query.lastError()));
            QSqlQuery(connection.db()).exec(QStringLiteral("ROLLBACK"));
            return false;
        }
    }
    if (!query.exec(QStringLiteral("COMMIT"))) {
        setError(error, writeProblem(query.lastError()));
        QSqlQuery(connection.db()).exec(QStringLiteral("ROLLBACK"));
        return false;
    }
    return true;
}

} // namespace

bool TranscriptStore::deleteSession(const QString &filePath, qint64 id, QString *error)
{
    // Sentences and the session row are deleted in one transaction. An unknown id deletes nothing
    // and still succeeds.
    return changeFile(filePath,
                      {{QStringLiteral("DELETE FROM sentences WHERE session_id = ?"), id},
                       {QStringLiteral("DELETE FROM sessions WHERE id = ?"), id}},
                      error);
}

bool TranscriptStore::deleteAll(const QString &filePath, QString *error)
{
    // Deletes all rows but keeps the tables and user_version, so the writer's next commit needs no
    // schema.
    return changeFile(
        filePath, {{QStringLiteral("DELETE FROM sentences"), 0}, {QStringLiteral("DELETE FROM sessions"), 0}},
        error);
}
