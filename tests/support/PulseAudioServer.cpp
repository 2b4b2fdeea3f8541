/*
 * Runs a private PulseAudio daemon for the test process and drives it with pactl. prepareFolder()
 * creates a private temporary runtime folder, writes a client configuration and an empty ALSA
 * configuration, and points this process's environment at them. launchDaemon() then forks and
 * execs the daemon with its log in that folder, and waitUntilAnswering() polls until pactl info
 * succeeds. Microphones and outputs are pactl-loaded modules, tracked by name with their module
 * index so they can be unloaded. kill() ends and reaps the daemon but keeps the folder, so
 * restart() can launch a new daemon on the same socket.
 */
#include "PulseAudioServer.h"

#include <QAudioDeviceInfo>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>
#include <QThread>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// The daemon's stderr goes to this file in the runtime folder; log() reads it back into failure
// messages.
const QString kLogName = QStringLiteral("pulseaudio.log");

// Waits up to `timeoutMs` for the child to end; true once it is reaped (or no longer ours).
bool reap(pid_t pid, int timeoutMs)
{
    // Polls with WNOHANG every 10 ms, so a daemon that ignores the signal cannot block the caller
    // past timeoutMs. An error other than EINTR (the child is already reaped or not ours) counts
    // as done.
    const QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        int status = 0;
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid || (r < 0 && errno != EINTR))
            return true; // ended, or not (any more) a child of ours
        if (deadline.hasExpired())
            return false;
        QThread::msleep(10);
    }
}

} // namespace

PulseAudioServer::PulseAudioServer() = default;

PulseAudioServer::~PulseAudioServer()
{
    stop();
}

bool PulseAudioServer::fail(const QString &message)
{
    // Stores the message for errorString() and returns false, so callers can write return
    // fail(...).
    m_Error = message;
    return false;
}

QString PulseAudioServer::runtimeDir() const
{
    // Empty before prepareFolder() has run, which makes serverAddress() and fifoPath() meaningless
    // until then.
    return m_Dir ? m_Dir->path() : QString();
}

QString PulseAudioServer::serverAddress() const
{
    // For a runtime folder /tmp/x this gives unix:/tmp/x/pulse/native, the file that
    // waitUntilAnswering() waits for.
    return QStringLiteral("unix:") + runtimeDir() + QStringLiteral("/pulse/native");
}

QString PulseAudioServer::fifoPath(const QString &name) const
{
    // For example, testmic gives <runtime folder>/testmic.fifo, which addMicrophone passes as the
    // module's file argument.
    return m_Dir ? m_Dir->filePath(name + QStringLiteral(".fifo")) : QString();
}

QString PulseAudioServer::log() const
{
    if (!m_Dir)
        return QString();
    QFile file(m_Dir->filePath(kLogName));
    return file.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(file.readAll()) : QString();
}

bool PulseAudioServer::prepareFolder()
{
    // The environment already points at the first folder, so a second start on the same object is
    // refused.
    if (m_Dir)
        return fail(QStringLiteral("this server was started before; use one server per test process"));
    // QTemporaryDir replaces XXXXXX with a unique suffix and removes the folder and its contents
    // when m_Dir is destroyed.
    m_Dir = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/talvik-pulse-XXXXXX"));
    if (!m_Dir->isValid())
        return fail(QStringLiteral("cannot create a runtime folder: ") + m_Dir->errorString());
    const QByteArray root = QFile::encodeName(m_Dir->path());
    // 0700 lets only this user reach the folder and the daemon's socket inside it.
    if (::chmod(root.constData(), 0700) != 0)
        return fail(QStringLiteral("cannot make the runtime folder private"));
    // A unix socket path holds at most 107 bytes.
    if (root.size() + int(sizeof("/pulse/native")) > 100)
        return fail(QStringLiteral("the temporary folder's path is too long for a socket: ") + m_Dir->path());

    // A short write counts as a failure.
    const auto writeFile = [this](const QString &name, const QByteArray &contents) {
        QFile file(m_Dir->filePath(name));
        return file.open(QIODevice::WriteOnly) && file.write(contents) == contents.size();
    };
    // Never start some other daemon on our behalf.
    if (!writeFile(QStringLiteral("client.conf"), "autospawn = no\n"))
        return fail(QStringLiteral("cannot write client.conf"));
    // An ALSA configuration without devices: Qt's ALSA backend then lists nothing.
    if (!writeFile(QStringLiteral("alsa.conf"), "# no ALSA devices in tests\n"))
        return fail(QStringLiteral("cannot write alsa.conf"));
    // launchDaemon() hands these to the daemon as PULSE_STATE_PATH and XDG_CONFIG_HOME, keeping it
    // away from the user's own files.
    QDir(m_Dir->path()).mkpath(QStringLiteral("state"));
    QDir(m_Dir->path()).mkpath(QStringLiteral("config"));

    // These are set in this process, so Qt and every later pactl find the private server;
    // launchDaemon() copies the same environment into the daemon.
    qputenv("XDG_RUNTIME_DIR", root);
    qputenv("PULSE_SERVER", serverAddress().toLocal8Bit());
    qputenv("PULSE_CLIENTCONFIG", QFile::encodeName(m_Dir->filePath(QStringLiteral("client.conf"))));
    // The daemon authenticates local clients by their user id; no cookie from the home folder.
    qputenv("PULSE_COOKIE", QFile::encodeName(m_Dir->filePath(QStringLiteral("cookie"))));
    qputenv("ALSA_CONFIG_PATH", QFile::encodeName(m_Dir->filePath(QStringLiteral("alsa.conf"))));
    return true;
}

bool PulseAudioServer::startUnreachable()
{
    // Only the folder and the environment are set up: PULSE_SERVER names a socket nobody listens
    // on.
    return prepareFolder();
}

bool PulseAudioServer::start(const QStringList &microphones)
{
    // The first failing step ends the sequence with m_Error set; the first microphone becomes the
    // default.
    if (!prepareFolder() || !launchDaemon() || !waitUntilAnswering())
        return false;
    for (const QString &name : microphones) {
        if (!addMicrophone(name))
            return false;
    }
    if (!microphones.isEmpty())
        return setDefaultMicrophone(microphones.first());
    return true;
}

bool PulseAudioServer::launchDaemon()
{
    const QString program = QStandardPaths::findExecutable(QStringLiteral("pulseaudio"));
    // The daemon must be on PATH, and so must pactl, which checks that it answers and loads its
    // modules.
    if (program.isEmpty() || QStandardPaths::findExecutable(QStringLiteral("pactl")).isEmpty())
        return fail(QStringLiteral("pulseaudio and pactl are needed (Debian: pulseaudio, pulseaudio-utils)"));

    // Everything the child needs is built before fork(): after it, only async-signal-safe calls.
    std::vector<QByteArray> args = {
        QFile::encodeName(program),
        "--daemonize=no",
        "--exit-idle-time=-1",
        "-n",
        "--realtime=no",
        "--high-priority=no",
        "--no-cpu-limit=yes",
        "--log-target=stderr",
        "--log-level=info",
        "--load=module-native-protocol-unix auth-cookie-enabled=0",
    };
    // HOME and the config and state paths point into the runtime folder only in the daemon's copy
    // of the environment.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), m_Dir->path());
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_Dir->filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("PULSE_STATE_PATH"), m_Dir->filePath(QStringLiteral("state")));
    std::vector<QByteArray> env;
    const QStringList entries = environment.toStringList();
    for (const QString &entry : entries)
        env.push_back(entry.toLocal8Bit());
    // argv and envp point into args and env, so those vectors must stay alive until execve.
    std::vector<char *> argv;
    for (QByteArray &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char *> envp;
    for (QByteArray &e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    const QByteArray logPath = QFile::encodeName(m_Dir->filePath(kLogName));
    // O_CLOEXEC keeps these descriptors out of other children; in the daemon, dup2 copies them
    // onto 0, 1 and 2, which do not carry the flag.
    const int logFd = ::open(logPath.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int nullFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (logFd < 0 || nullFd < 0) {
        if (logFd >= 0)
            ::close(logFd);
        if (nullFd >= 0)
            ::close(nullFd);
        return fail(QStringLiteral("cannot open the daemon's log"));
    }

    // Taken before fork, so the child can tell whether the parent already ended before
    // PR_SET_PDEATHSIG took effect.
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        // The kernel kills the daemon when the thread that started it ends, however the test
        // process ends (failed check, crash, abort, timeout kill).
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent ended between fork and prctl, the death signal would never come, so the
        // child exits instead of running as an orphan.
        if (::getppid() != parent)
            ::_exit(127);
        ::dup2(nullFd, STDIN_FILENO);
        ::dup2(logFd, STDOUT_FILENO);
        ::dup2(logFd, STDERR_FILENO);
        // The signal mask survives execve, so signals blocked in this thread are unblocked so the
        // daemon can receive SIGTERM.
        sigset_t none;
        ::sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    // errno is saved before close() can overwrite it.
    const int forkError = errno;
    ::close(logFd);
    ::close(nullFd);
    if (pid < 0)
        return fail(QStringLiteral("fork failed: ") + QString::fromLocal8Bit(::strerror(forkError)));
    m_Pid = pid;
    return true;
}

bool PulseAudioServer::waitUntilAnswering()
{
    // Generous: on a loaded machine a daemon can take seconds to come up.
    const QDeadlineTimer deadline(60000);
    // The socket file alone does not show that the daemon serves it; a successful pactl info does.
    const QString socket = m_Dir->filePath(QStringLiteral("pulse/native"));
    while (!deadline.hasExpired()) {
        int status = 0;
        // A daemon that has already exited is reaped here, and its log goes into the error so the
        // cause shows.
        if (::waitpid(m_Pid, &status, WNOHANG) == m_Pid) {
            m_Pid = 0;
            return fail(QStringLiteral("pulseaudio ended at start-up:\n") + log());
        }
        if (QFileInfo::exists(socket) && pactl({QStringLiteral("info")}))
            return true;
        QThread::msleep(20);
    }
    // m_Error holds the last pactl failure, if any; it is quoted in the timeout message.
    const QString why = m_Error;
    stop();
    return fail(QStringLiteral("pulseaudio did not answer within 60 s (") + why + QStringLiteral("):\n") +
                log());
}

bool PulseAudioServer::pactl(const QStringList &arguments, QByteArray *output)
{
    QProcess process;
    // The server is named with --server on every call, so pactl reaches this daemon whatever the
    // environment says.
    process.start(QStringLiteral("pactl"),
                  QStringList{QStringLiteral("--server=") + serverAddress()} + arguments);
    if (!process.waitForStarted(30000))
        return fail(QStringLiteral("cannot run pactl: ") + process.errorString());
    // A hung pactl is killed and briefly waited for, so no child process is left running.
    if (!process.waitForFinished(30000)) {
        process.kill();
        process.waitForFinished(5000);
        return fail(QStringLiteral("pactl %1 did not finish").arg(arguments.join(QLatin1Char(' '))));
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        return fail(QStringLiteral("pactl %1 failed: %2")
                        .arg(arguments.join(QLatin1Char(' ')),
                             QString::fromLocal8Bit(process.readAllStandardError()).trimmed()));
    }
    // Standard output is read only on success; on failure, standard error goes into the message.
    if (output)
        *output = process.readAllStandardOutput();
    return true;
}

bool PulseAudioServer::addMicrophone(const QString &name, const QString &description)
{
    // The name is passed into the module arguments unquoted, so only letters, digits, '_', '-' and
    // '.' are accepted.
    static const QRegularExpression validName(QStringLiteral("^[A-Za-z0-9_.-]+$"));
    if (!isRunning())
        return fail(QStringLiteral("no daemon is running"));
    if (!validName.match(name).hasMatch())
        return fail(QStringLiteral("not a valid source name: ") + name);
    if (m_Microphones.contains(name))
        return fail(QStringLiteral("a microphone of that name exists: ") + name);
    const QString shown = description.isEmpty() ? name : description;
    // The description sits inside both double and single quotes in source_properties, so either
    // quote character would end them early.
    if (shown.contains(QLatin1Char('\'')) || shown.contains(QLatin1Char('"')))
        return fail(QStringLiteral("no quotes in a description, please: ") + shown);
    const QStringList arguments = {
        QStringLiteral("module-pipe-source"),
        QStringLiteral("source_name=") + name,
        QStringLiteral("file=") + fifoPath(name),
        QStringLiteral("format=s16le"),
        QStringLiteral("rate=16000"),
        QStringLiteral("channels=1"),
        QStringLiteral("source_properties=\"device.description='%1'\"").arg(shown),
    };
    int index = 0;
    if (!loadModule(arguments, &index))
        return false;
    m_Microphones.insert(name, index);
    return true;
}

bool PulseAudioServer::loadModule(const QStringList &arguments, int *index)
{
    QByteArray output;
    if (!pactl(QStringList{QStringLiteral("load-module")} + arguments, &output))
        return false;
    bool ok = false;
    *index = output.trimmed().toInt(&ok);
    if (!ok)
        return fail(QStringLiteral("pactl load-module gave no module index: ") +
                    QString::fromLocal8Bit(output));
    return true;
}

bool PulseAudioServer::addOutput(const QString &name, const QString &description)
{
    static const QRegularExpression validName(QStringLiteral("^[A-Za-z0-9_.-]+$"));
    if (!isRunning())
        return fail(QStringLiteral("no daemon is running"));
    if (!validName.match(name).hasMatch())
        return fail(QStringLiteral("not a valid sink name: ") + name);
    if (m_Outputs.contains(name))
        return fail(QStringLiteral("an output of that name exists: ") + name);
    // Unlike addMicrophone, an empty description is passed as it is, not replaced by the name.
    if (description.contains(QLatin1Char('\'')) || description.contains(QLatin1Char('"')))
        return fail(QStringLiteral("no quotes in a description, please: ") + description);
    int index = 0;
    if (!loadModule({QStringLiteral("module-null-sink"), QStringLiteral("sink_name=") + name,
                     QStringLiteral("format=s16le"), QStringLiteral("rate=16000"),
                     QStringLiteral("channels=1"),
                     QStringLiteral("sink_properties=\"device.description='%1'\"").arg(description)},
                    &index))
        return false;
    m_Outputs.insert(name, index);
    return true;
}

bool PulseAudioServer::removeOutput(const QString &name)
{
    if (!m_Outputs.contains(name))
        return fail(QStringLiteral("no such output: ") + name);
    // The entry is dropped only after the unload succeeds, so a failed unload can be tried again.
    if (!pactl({QStringLiteral("unload-module"), QString::number(m_Outputs.value(name))}))
        return false;
    m_Outputs.remove(name);
    return true;
}

bool PulseAudioServer::setDefaultOutput(const QString &name)
{
    return pactl({QStringLiteral("set-default-sink"), name});
}

bool PulseAudioServer::removeMicrophone(const QString &name)
{
    if (!m_Microphones.contains(name))
        return fail(QStringLiteral("no such microphone: ") + name);
    if (!pactl({QStringLiteral("unload-module"), QString::number(m_Microphones.value(name))}))
        return false;
    m_Microphones.remove(name);
    return true;
}

bool PulseAudioServer::setDefaultMicrophone(const QString &name)
{
    return pactl({QStringLiteral("set-default-source"), name});
}

bool PulseAudioServer::useMicrophones(const QStringList &names, int timeoutMs)
{
    QStringList wanted = names;
    wanted.sort();
    // Rebuilds only when the daemon's sorted microphones differ from names as a set, or Qt's order
    // differs. All microphones are then removed and re-added in the given order, with the first as
    // default, the order Qt lists them in.
    if (microphones() != wanted || qtInputDevices() != names) {
        const QStringList present = microphones();
        for (const QString &name : present) {
            if (!removeMicrophone(name))
                return false;
        }
        for (const QString &name : names) {
            if (!addMicrophone(name))
                return false;
        }
        if (!names.isEmpty() && !setDefaultMicrophone(names.first()))
            return false;
    }
    return waitUntilQtLists(names, timeoutMs);
}

bool PulseAudioServer::waitUntilQtLists(const QStringList &names, int timeoutMs)
{
    // qWaitFor processes events while it polls, so asynchronous device changes can reach Qt's
    // list.
    if (QTest::qWaitFor([&] { return qtInputDevices() == names; }, timeoutMs))
        return true;
    return fail(QStringLiteral("Qt lists the input devices (%1) instead of (%2)")
                    .arg(qtInputDevices().join(QStringLiteral(", ")), names.join(QStringLiteral(", "))));
}

void PulseAudioServer::kill(int signal)
{
    // Does nothing when no daemon runs, so stop() after kill(), or from the destructor, returns at
    // once.
    if (m_Pid <= 0)
        return;
    ::kill(m_Pid, signal);
    // The daemon gets five seconds to end on the given signal; after that, SIGKILL, which it
    // cannot ignore, and a long wait to reap it.
    if (!reap(m_Pid, 5000)) {
        ::kill(m_Pid, SIGKILL);
        reap(m_Pid, 60000);
    }
    m_Pid = 0;
    // The modules ended with the daemon, so both name-to-index maps are cleared; restart() loads
    // them afresh.
    m_Microphones.clear();
    m_Outputs.clear();
}

bool PulseAudioServer::restart(const QStringList &microphones)
{
    // Needs the runtime folder of an earlier start, with the old daemon already ended.
    if (!m_Dir)
        return fail(QStringLiteral("restart() needs a server that was started"));
    if (isRunning())
        return fail(QStringLiteral("the daemon still runs"));
    // A killed daemon leaves its fifos behind; the pipe sources make them anew.
    for (const QString &name : microphones)
        QFile::remove(fifoPath(name));
    // The environment already names this folder's socket, so only the daemon is launched;
    // prepareFolder() would refuse to run a second time.
    if (!launchDaemon() || !waitUntilAnswering())
        return false;
    for (const QString &name : microphones) {
        if (!addMicrophone(name))
            return false;
    }
    if (!microphones.isEmpty())
        return setDefaultMicrophone(microphones.first());
    return true;
}

void PulseAudioServer::stop()
{
    kill(SIGTERM);
}

QStringList PulseAudioServer::qtInputDevices()
{
    QStringList names;
    const QList<QAudioDeviceInfo> devices = QAudioDeviceInfo::availableDevices(QAudio::AudioInput);
    for (const QAudioDeviceInfo &device : devices) {
        // Null and nameless entries are skipped, so having no input device gives an empty list
        // rather than one blank name.
        if (!device.isNull() && !device.deviceName().isEmpty())
            names.append(device.deviceName());
    }
    return names;
}
