#pragma once

#include <QLockFile>
#include <QObject>
#include <QString>

class QLocalServer;
class QLocalSocket;

// One running program per data folder (where config.ini and transcripts.sqlite live): two
// copies on the same folder would open two microphones and two connections, and write the same
// files.
//
// The first start takes talvik-captions.lock in the folder and listens on a local socket named
// after the folder (serverName()), open to its user only. A later start on the same folder
// finds the lock taken, connects, sends "activate" and waits for "ok"; the first one answers and
// then emits sig_ActivationRequested() (the program brings its caption window forward), and the
// later one ends with exit code 0. Starts on different folders never meet.
//
// A lock left by a process that is gone (killed, crashed) does not count: QLockFile removes a
// lock whose process no longer runs (or whose process id now belongs to another program), and
// its age does not matter, so the lock of an instance that runs for days stays valid. The socket
// a killed instance left behind is removed by the next owner of the lock before it listens.
//
// When the lock is held by a running process that does not answer within the timeout (hung,
// stopped, or still starting for that long), the later start writes why to standard error and
// ends with exit code 1: it never opens a second microphone beside a live owner.
//
// The folder is created readable by its user only (0700), and so is the lock file (0600); an
// existing folder of the user's is made so at the first claim.
//
// When the folder cannot hold a lock file at all (not writable, not a folder), the socket alone
// decides: a start that reaches an instance asks it to come forward, otherwise it runs and
// listens itself.
class SingleInstance : public QObject
{
    Q_OBJECT

public:
    enum class Outcome
    {
        NotClaimed, // claim() not called yet
        Owner,      // this process is the folder's instance
        Activated,  // the folder's instance answered and comes forward
        NoAnswer    // the folder's instance did not answer within the timeout
    };

    static constexpr int defaultAnswerTimeoutMs = 5000;

    explicit SingleInstance(const QString &dataFolder, QObject *parent = nullptr);
    // Stops listening, then gives up the lock.
    ~SingleInstance() override;

    // Becomes the folder's instance (true), or asks the one that is to come forward, waiting at
    // most `answerTimeoutMs` for its answer (false; see outcome() and exitCode()). Blocks without
    // running the event loop. When the running instance does not answer, errorString() is also
    // written to standard error.
    bool claim(int answerTimeoutMs = defaultAnswerTimeoutMs);
    Outcome outcome() const { return m_Outcome; }
    // For a start that is not the owner: 0 once the running instance came forward, 1 otherwise.
    int exitCode() const { return m_Outcome == Outcome::Activated ? 0 : 1; }
    // Why the running instance could not be asked (Outcome::NoAnswer).
    QString errorString() const { return m_Error; }

    QString dataFolder() const { return m_Folder; }
    QString lockFilePath() const;
    // Where the owner of a data folder listens: a local socket named after the user and a hash of
    // the folder's canonical path, in XDG_RUNTIME_DIR (the temporary folder when there is none); on
    // Windows a pipe of that name.
    static QString serverName(const QString &dataFolder);

signals:
    // A later start asked this instance to come forward (after it was answered).
    void sig_ActivationRequested();

private:
    enum class Request
    {
        Answered,    // "ok" came back
        Unreachable, // nobody listens (yet, or any more)
        Silent       // connected, but no answer in time
    };

    bool becomeOwner();
    Request askOwner(int timeoutMs);
    void onNewConnection();
    void onRequestData(QLocalSocket *client);
    void failNoAnswer(qint64 holderPid);

    QString m_Folder;
    QLockFile m_Lock;
    QLocalServer *m_Server = nullptr;
    Outcome m_Outcome = Outcome::NotClaimed;
    QString m_Error;
};
