#pragma once

#include "Transcript.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>
#include <memory>

class QThread;
struct TranscriptWriterState;

// Keeps what was said in transcripts.sqlite: a session for each run, a row for each final sentence.
//
// Used from the GUI thread; no call but flush() and the destructor ever waits on the disk. Each
// change is queued for a writer thread with a connection of its own, which commits what has
// arrived at most 50 ms after the first pending change, so every change is committed within
// 100 ms. The file is in WAL mode with synchronous=NORMAL: a commit reaches the operating system
// before the writer goes on, so a killed process loses nothing committed; only a power loss can
// lose the last commits.
//
// When the file cannot be written (locked by another process, read-only, disk full) the changes
// wait in memory, the writer tries again every second, and isSaving() is false until a commit
// succeeds. A file that is not a transcripts database, is damaged, or comes from a newer version of
// the program is never written to; the store tries it again only once the file has changed (for
// example been moved away), and keeps the changes in memory meanwhile.
//
// The file is created readable by its owner only (0600), and so are the log and shared-memory
// files SQLite makes beside it; files an earlier version left readable by others are made so
// when the writer opens them. close() ends the writer: the log is checkpointed into the file and
// the file closed, so no transcripts.sqlite-wal is left.
//
// Schema (PRAGMA user_version = 1), times in ms since the epoch (UTC):
//   sessions(id INTEGER PRIMARY KEY, start_at, end_at NULL, microphone, pairs "from-to,from-to")
//   sentences(session_id, sequence, first_heard NULL, final_at, text, translation,
//             translation_failed, from_language, to_language, PRIMARY KEY (session_id, sequence))
class TranscriptStore : public QObject
{
    Q_OBJECT

public:
    static constexpr int schemaVersion = 1;

    // Opens (or creates) the file on the writer thread; returns at once.
    explicit TranscriptStore(const QString &filePath, QObject *parent = nullptr);
    // Commits what it can (bounded by the busy timeout), then ends the writer and waits for it
    // (unless close() did).
    ~TranscriptStore() override;

    // transcripts.sqlite beside config.ini.
    static QString defaultFilePath();

    QString filePath() const { return m_FilePath; }

    // Begins a session (ending the one going on, if any). Its id in the file is given by the
    // writer once it is stored: see currentSessionId().
    void startSession(const QString &microphone);
    void endSession();
    // The current session's id in the file; 0 before it has been stored, or without a session.
    qint64 currentSessionId() const;

    // A sentence became final in the current session (sequence given by the caller: 1, 2, ...).
    // Ignored without a session.
    void addSentence(const TranscriptSentence &sentence);
    // Its translation landed (failed: it could not be translated), by sequence in the current session.
    void setTranslation(int sequence, const QString &translation, bool failed);

    // False while the file cannot be written (changes wait in memory); safe from any thread.
    bool isSaving() const;
    // Why not, in the interface language; empty while saving.
    QString problem() const;

    // Waits until everything handed over is committed (true), or the store failed to commit it and
    // keeps it for later, or timeoutMs passed (false). For tests and for the end of the program.
    bool flush(int timeoutMs);

    // The end of the store, at the end of the program: what was handed over is committed (one last
    // attempt when the file cannot be written), the log checkpointed into the file and the file
    // closed, and the writer thread joined. True once it has; false when the writer is still busy
    // after timeoutMs (a disk that hangs): it is left to finish by itself. Changes handed over
    // afterwards are not stored.
    bool close(int timeoutMs);

    // Runs on the writer thread before each commit; for tests (a disk that stalls).
    void setBeforeCommit(std::function<void()> hook);

    // How long the writer waits before trying a file it could not write again (1 s).
    void setRetryInterval(int ms);

    // Reading and deleting, from any process, also while another one writes the file. Each opens a
    // connection of its own for the call. On failure they return nothing / false and set *error
    // (in the interface language) when it is given.
    static QVector<TranscriptSession> listSessions(const QString &filePath, QString *error = nullptr);
    static bool readSession(const QString &filePath, qint64 id, Transcript *out, QString *error = nullptr);
    static bool deleteSession(const QString &filePath, qint64 id, QString *error = nullptr);
    static bool deleteAll(const QString &filePath, QString *error = nullptr);

signals:
    // Emitted on the store's thread when isSaving() changes (or its problem does).
    void sig_SavingChanged(bool saving, const QString &problem);

private:
    void enqueueSessionPairs();

    const QString m_FilePath;
    std::shared_ptr<TranscriptWriterState> m_State;
    QThread *m_Writer = nullptr;
    // The current session, as the GUI thread knows it (0: none); the writer maps it to the file's id.
    qint64 m_LocalSession = 0;
    QStringList m_Pairs;
};
