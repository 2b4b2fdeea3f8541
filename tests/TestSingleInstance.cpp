// One instance per data folder, with real processes: this test program also runs as the other
// start (`TestSingleInstance --claim <folder>` claims the folder and prints what became of it,
// `--lock-only <folder>` only takes the lock, as an instance still starting or a stuck one would).
#include "ChildProcess.h"
#include "SingleInstance.h"
#include "TestEnvironment.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QSignalSpy>
#include <QtTest>

#include <csignal>
#include <cstdio>
#include <memory>
#include <signal.h>
#include <sys/types.h>

namespace {

const char kClaim[] = "--claim";
const char kLockOnly[] = "--lock-only";

void say(const char *line)
{
    std::printf("%s\n", line);
    std::fflush(stdout);
}

// The other start: "owner" and then "activated" for every request, or the exit code of a start
// that is not the owner.
int runChild(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QString folder = QString::fromLocal8Bit(argv[2]);
    if (qstrcmp(argv[1], kLockOnly) == 0) {
        QLockFile lock(QDir(folder).filePath(QStringLiteral("talvik-captions.lock")));
        lock.setStaleLockTime(0);
        if (!lock.tryLock(0))
            return 3;
        say("owner");
        return app.exec();
    }
    SingleInstance instance(folder);
    if (!instance.claim())
        return instance.exitCode();
    QObject::connect(&instance, &SingleInstance::sig_ActivationRequested, [] { say("activated"); });
    say("owner");
    return app.exec();
}

// The process id in a lock file; 0 when there is none.
qint64 lockHolder(const QString &lockFile)
{
    QLockFile lock(lockFile);
    qint64 pid = 0;
    QString host, application;
    return lock.getLockInfo(&pid, &host, &application) ? pid : 0;
}

} // namespace

class TestSingleInstance : public QObject
{
    Q_OBJECT

private slots:
    void secondStartBringsFirstForward_data();
    void secondStartBringsFirstForward();
    void differentFoldersBothRun();
    void leftBehindByKilledInstance_data();
    void leftBehindByKilledInstance();
    void ownerThatDoesNotAnswer_data();
    void ownerThatDoesNotAnswer();
    void folderWithoutLock();

private:
    // A child that claims `folder` as owner (or only takes its lock); null after a failure.
    std::unique_ptr<ChildProcess> startOwner(const QString &folder, const char *mode = kClaim);
    // A child start on `folder` run to its end, the test's event loop turning meanwhile; its exit
    // code, -1 when it crashed or did not end within 20 s.
    static int runSecondStart(const QString &folder);
    int m_Folders = 0;
    QString newFolder() { return TestEnvironment::makeFolder(QStringLiteral("data%1").arg(++m_Folders)); }
};

std::unique_ptr<ChildProcess> TestSingleInstance::startOwner(const QString &folder, const char *mode)
{
    auto child = std::make_unique<ChildProcess>(SIGKILL);
    child->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child->start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(mode), folder});
    if (!child->waitForStarted(30000))
        return nullptr;
    while (!child->canReadLine() && child->state() == QProcess::Running)
        child->waitForReadyRead(30000);
    if (child->readLine() != "owner\n")
        return nullptr;
    return child;
}

int TestSingleInstance::runSecondStart(const QString &folder)
{
    ChildProcess second(SIGKILL);
    second.setProcessChannelMode(QProcess::ForwardedChannels);
    second.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(kClaim), folder});
    // The owner may be this process, which answers from its event loop.
    QElapsedTimer waited;
    waited.start();
    while (second.state() != QProcess::NotRunning && waited.elapsed() < 20000)
        QTest::qWait(10);
    if (second.state() != QProcess::NotRunning || second.exitStatus() != QProcess::NormalExit)
        return -1;
    return second.exitCode();
}

void TestSingleInstance::secondStartBringsFirstForward_data()
{
    QTest::addColumn<bool>("firstHere");
    QTest::addColumn<bool>("throughLink"); // the second start names the folder through a symbolic link

    QTest::newRow("owner here, second start a child") << true << false;
    QTest::newRow("owner a child, second start here") << false << false;
    QTest::newRow("same folder through a link") << true << true;
}

void TestSingleInstance::secondStartBringsFirstForward()
{
    QFETCH(bool, firstHere);
    QFETCH(bool, throughLink);
    const QString folder = newFolder();
    QString secondFolder = folder;
    if (throughLink) {
        secondFolder = folder + QStringLiteral("-link");
        QVERIFY(QFile::link(folder, secondFolder));
    }

    if (firstHere) {
        SingleInstance first(folder);
        QSignalSpy activations(&first, &SingleInstance::sig_ActivationRequested);
        QVERIFY(first.claim());
        QCOMPARE(first.outcome(), SingleInstance::Outcome::Owner);
        // Only this user may reach the socket.
        const QFile::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup |
                                          QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;
        QVERIFY(QFileInfo::exists(SingleInstance::serverName(folder)));
        QCOMPARE(QFile::permissions(SingleInstance::serverName(folder)) & others, QFile::Permissions());

        QCOMPARE(runSecondStart(secondFolder), 0);
        QCOMPARE(activations.count(), 1);
        QCOMPARE(lockHolder(first.lockFilePath()), QCoreApplication::applicationPid());
        // And again: the owner keeps answering.
        QCOMPARE(runSecondStart(secondFolder), 0);
        QCOMPARE(activations.count(), 2);
    } else {
        const std::unique_ptr<ChildProcess> first = startOwner(folder);
        QVERIFY(first);
        SingleInstance second(secondFolder);
        QSignalSpy activations(&second, &SingleInstance::sig_ActivationRequested);
        QVERIFY(!second.claim());
        QCOMPARE(second.outcome(), SingleInstance::Outcome::Activated);
        QCOMPARE(second.exitCode(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(first->canReadLine(), 10000);
        QCOMPARE(first->readLine(), QByteArray("activated\n"));
        QCOMPARE(first->state(), QProcess::Running);
        QCOMPARE(lockHolder(second.lockFilePath()), first->processId());
        QCOMPARE(activations.count(), 0);
    }
}

void TestSingleInstance::differentFoldersBothRun()
{
    const QString folderA = newFolder();
    // The first run: the folder does not exist yet.
    const QString folderB = QDir(TestEnvironment::root()).filePath(QStringLiteral("fresh/talvik-captions"));
    SingleInstance a(folderA);
    SingleInstance b(folderB);
    QSignalSpy activationsA(&a, &SingleInstance::sig_ActivationRequested);
    QSignalSpy activationsB(&b, &SingleInstance::sig_ActivationRequested);
    QVERIFY(a.claim());
    QVERIFY(b.claim());
    QVERIFY(QFileInfo(folderB).isDir());
    QVERIFY(SingleInstance::serverName(folderA) != SingleInstance::serverName(folderB));

    // A start on B reaches B only.
    QCOMPARE(runSecondStart(folderB), 0);
    QCOMPARE(activationsB.count(), 1);
    QCOMPARE(activationsA.count(), 0);

    // A third folder, beside both.
    const QString folderC = newFolder();
    const std::unique_ptr<ChildProcess> c = startOwner(folderC);
    QVERIFY(c);
    QCOMPARE(lockHolder(QDir(folderC).filePath(QStringLiteral("talvik-captions.lock"))), c->processId());
}

void TestSingleInstance::leftBehindByKilledInstance_data()
{
    QTest::addColumn<bool>("lockLeft");
    QTest::addColumn<bool>("socketLeft");

    QTest::newRow("lock and socket") << true << true;
    QTest::newRow("socket, lock removed") << false << true;
    QTest::newRow("lock, socket removed") << true << false;
}

void TestSingleInstance::leftBehindByKilledInstance()
{
    QFETCH(bool, lockLeft);
    QFETCH(bool, socketLeft);
    const QString folder = newFolder();
    SingleInstance next(folder);
    {
        const std::unique_ptr<ChildProcess> killed = startOwner(folder);
        QVERIFY(killed);
        const qint64 pid = killed->processId();
        ::kill(pid_t(pid), SIGKILL);
        // Reaped, as the shell or the desktop reaps it (a zombie still counts as running).
        QVERIFY(killed->waitForFinished(10000));
        QCOMPARE(killed->exitStatus(), QProcess::CrashExit);
        QCOMPARE(lockHolder(next.lockFilePath()), pid);
        QVERIFY(QFileInfo::exists(SingleInstance::serverName(folder)));
    }
    if (!lockLeft)
        QVERIFY(QFile::remove(next.lockFilePath()));
    if (!socketLeft)
        QVERIFY(QFile::remove(SingleInstance::serverName(folder)));

    QSignalSpy activations(&next, &SingleInstance::sig_ActivationRequested);
    QVERIFY(next.claim(2000));
    QCOMPARE(lockHolder(next.lockFilePath()), QCoreApplication::applicationPid());
    // Its socket is a working one.
    QCOMPARE(runSecondStart(folder), 0);
    QCOMPARE(activations.count(), 1);
}

void TestSingleInstance::ownerThatDoesNotAnswer_data()
{
    QTest::addColumn<QString>("mode");

    // Connected, no answer: the owner's event loop does not turn.
    QTest::newRow("stopped owner") << QString::fromLatin1(kClaim);
    // Nobody listens: the owner never got to its socket.
    QTest::newRow("lock only") << QString::fromLatin1(kLockOnly);
}

void TestSingleInstance::ownerThatDoesNotAnswer()
{
    QFETCH(QString, mode);
    const QString folder = newFolder();
    const std::unique_ptr<ChildProcess> owner = startOwner(folder, qPrintable(mode));
    QVERIFY(owner);
    const qint64 pid = owner->processId();
    ::kill(pid_t(pid), SIGSTOP);

    SingleInstance second(folder);
    const bool claimed = second.claim(1000);
    ::kill(pid_t(pid), SIGCONT);
    QVERIFY(!claimed);
    QCOMPARE(second.outcome(), SingleInstance::Outcome::NoAnswer);
    QCOMPARE(second.exitCode(), 1);
    QVERIFY2(second.errorString().contains(QString::number(pid)), qPrintable(second.errorString()));
    QVERIFY2(second.errorString().contains(folder), qPrintable(second.errorString()));
    // The lock stays the owner's.
    QCOMPARE(lockHolder(second.lockFilePath()), pid);
    QCOMPARE(owner->state(), QProcess::Running);
    // Woken, it answers the next start (and maybe the request that gave up: the window only
    // comes forward).
    if (mode == QLatin1String(kClaim))
        QCOMPARE(runSecondStart(folder), 0);
}

void TestSingleInstance::folderWithoutLock()
{
    // The data folder's name is taken by a file: no lock file can be made there. The socket still
    // keeps a second start out.
    const QString folder = QDir(TestEnvironment::root()).filePath(QStringLiteral("not-a-folder"));
    QFile file(folder);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();

    SingleInstance first(folder);
    QSignalSpy activations(&first, &SingleInstance::sig_ActivationRequested);
    QVERIFY(first.claim(1000));
    QVERIFY(!QFileInfo::exists(first.lockFilePath()));
    QCOMPARE(runSecondStart(folder), 0);
    QCOMPARE(activations.count(), 1);
}

int main(int argc, char *argv[])
{
    if (argc == 3 && (qstrcmp(argv[1], kClaim) == 0 || qstrcmp(argv[1], kLockOnly) == 0))
        return runChild(argc, argv);
    TestEnvironment environment;
    // The sockets go with the test's folders (the other starts inherit this).
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(TestEnvironment::makeFolder(QStringLiteral("runtime"))));
    QCoreApplication app(argc, argv);
    TestSingleInstance test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "TestSingleInstance.moc"
