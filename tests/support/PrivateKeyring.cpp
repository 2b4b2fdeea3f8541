/*
 * Builds a throwaway session bus and, in Keyring mode, a Secret Service on it, then drives that
 * service through command-line tools. start() writes a bus configuration into the temporary
 * folder, runs dbus-daemon and reads the address it prints. It then runs gnome-keyring-daemon
 * against that address with temporary home and XDG folders, and waits until the default collection
 * reports unlocked. Every helper goes through run(), which points each tool at m_Address, so the
 * helpers only reach the private daemons after start() has set it.
 */
#include "PrivateKeyring.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcessEnvironment>
#include <QThread>

#include <csignal>

namespace {

// The login keyring's password, fed to gnome-keyring-daemon --unlock on its standard input.
const QByteArray kPassword = "talvik-test-password";

// The attributes QtKeychain's Secret Service backend files a secret under.
QStringList attributes(const QString &key)
{
    return {QStringLiteral("server"), QStringLiteral("talvik-captions"), QStringLiteral("user"), key};
}

} // namespace

bool PrivateKeyring::start(Mode mode)
{
    if (!m_Dir.isValid()) {
        m_Error = QStringLiteral("no temporary folder");
        return false;
    }
    const QDir dir(m_Dir.path());
    for (const char *name : {"home", "run", "data", "config"})
        dir.mkpath(QLatin1String(name));
    // The runtime folder is made owner-only, as the XDG base-directory rules require of
    // XDG_RUNTIME_DIR.
    QFile::setPermissions(dir.filePath(QStringLiteral("run")),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    // No <servicedir>: a name that nobody owns stays unowned instead of starting a daemon with
    // the user's own keyring.
    const QString config = dir.filePath(QStringLiteral("bus.conf"));
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly)) {
        m_Error = QStringLiteral("cannot write ") + config;
        return false;
    }
    file.write(
        QStringLiteral("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                       " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                       "<busconfig>\n"
                       "  <type>session</type>\n"
                       "  <listen>unix:path=%1</listen>\n"
                       "  <auth>EXTERNAL</auth>\n"
                       "  <policy context=\"default\">\n"
                       "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                       "    <allow eavesdrop=\"true\"/>\n"
                       "    <allow own=\"*\"/>\n"
                       "  </policy>\n"
                       "</busconfig>\n")
            .arg(dir.filePath(QStringLiteral("bus")))
            .toUtf8());
    file.close();

    m_Bus = std::make_unique<ChildProcess>(SIGTERM);
    // --nofork keeps the daemon as the watched child, and --print-address=1 makes it write its
    // address on standard output, which is read below.
    m_Bus->start(QStringLiteral("dbus-daemon"),
                 {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                  QStringLiteral("--print-address=1")});
    if (!m_Bus->waitForStarted(10000)) {
        m_Error = QStringLiteral("dbus-daemon does not start: ") + m_Bus->errorString();
        return false;
    }
    QElapsedTimer waited;
    waited.start();
    // Waits up to 20 seconds, in 500 ms steps, for a full line of output, and stops early if the
    // daemon exits; if the line read afterwards is empty, start() fails and reports the daemon's
    // standard error.
    while (!m_Bus->canReadLine() && waited.elapsed() < 20000 && m_Bus->state() == QProcess::Running)
        m_Bus->waitForReadyRead(500);
    m_Address = QString::fromLocal8Bit(m_Bus->readLine().trimmed());
    if (m_Address.isEmpty()) {
        m_Error = QStringLiteral("dbus-daemon gave no address: ") +
                  QString::fromLocal8Bit(m_Bus->readAllStandardError());
        return false;
    }
    if (mode == Mode::BusOnly)
        return true;

    m_Keyring = std::make_unique<ChildProcess>(SIGTERM);
    // The keyring inherits the test's environment, but its bus, home and XDG folders point into
    // the temporary folder, and DISPLAY is dropped.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_Address);
    environment.insert(QStringLiteral("HOME"), dir.filePath(QStringLiteral("home")));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.filePath(QStringLiteral("run")));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), dir.filePath(QStringLiteral("data")));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
    environment.remove(QStringLiteral("DISPLAY"));
    m_Keyring->setProcessEnvironment(environment);
    m_Keyring->start(
        QStringLiteral("gnome-keyring-daemon"),
        {QStringLiteral("--foreground"), QStringLiteral("--unlock"), QStringLiteral("--components=secrets")});
    if (!m_Keyring->waitForStarted(10000)) {
        m_Error = QStringLiteral("gnome-keyring-daemon does not start: ") + m_Keyring->errorString();
        return false;
    }
    // The password of the login keyring, which it creates on first use.
    m_Keyring->write(kPassword);
    m_Keyring->waitForBytesWritten(5000);
    // Closing standard input after the password gives the daemon end of file on it.
    m_Keyring->closeWriteChannel();
    // Ready once the login collection answers as unlocked.
    waited.restart();
    // Polls every 100 ms for up to 20 seconds, while the daemon still runs, reading the Locked
    // property of the collection behind the default alias; start() succeeds only when dbus-send
    // exits with 0 and the reply contains "boolean false".
    while (waited.elapsed() < 20000 && m_Keyring->state() == QProcess::Running) {
        int exitCode = -1;
        const QByteArray reply =
            run(QStringLiteral("dbus-send"),
                {QStringLiteral("--session"), QStringLiteral("--print-reply"),
                 QStringLiteral("--dest=org.freedesktop.secrets"),
                 QStringLiteral("/org/freedesktop/secrets/aliases/default"),
                 QStringLiteral("org.freedesktop.DBus.Properties.Get"),
                 QStringLiteral("string:org.freedesktop.Secret.Collection"), QStringLiteral("string:Locked")},
                {}, &exitCode);
        if (exitCode == 0 && reply.contains("boolean false"))
            return true;
        QThread::msleep(100);
    }
    m_Error = QStringLiteral("gnome-keyring-daemon does not serve an unlocked login keyring: ") +
              QString::fromLocal8Bit(m_Keyring->readAllStandardError());
    return false;
}

void PrivateKeyring::stop()
{
    // The keyring is released before the bus it is connected to.
    m_Keyring.reset();
    m_Bus.reset();
}

bool PrivateKeyring::isLocked()
{
    int exitCode = -1;
    const QByteArray reply =
        run(QStringLiteral("dbus-send"),
            {QStringLiteral("--session"), QStringLiteral("--print-reply"),
             QStringLiteral("--dest=org.freedesktop.secrets"),
             QStringLiteral("/org/freedesktop/secrets/collection/login"),
             QStringLiteral("org.freedesktop.DBus.Properties.Get"),
             QStringLiteral("string:org.freedesktop.Secret.Collection"), QStringLiteral("string:Locked")},
            {}, &exitCode);
    // A failed dbus-send, or a reply without "boolean true", reads as not locked; unlike start(),
    // this asks for the login collection by path rather than through the default alias.
    return exitCode == 0 && reply.contains("boolean true");
}

bool PrivateKeyring::lock()
{
    // secret-tool 0.20.5 may crash after it has locked the collection; what counts is the state.
    run(QStringLiteral("secret-tool"), {QStringLiteral("lock"), QStringLiteral("--collection=login")});
    return isLocked();
}

QString PrivateKeyring::lookup(const QString &key)
{
    // secret-tool's output is returned as is; a missing secret, a tool failure and a timeout all
    // give an empty string.
    return QString::fromUtf8(
        run(QStringLiteral("secret-tool"), QStringList{QStringLiteral("lookup")} + attributes(key)));
}

bool PrivateKeyring::store(const QString &key, const QString &value)
{
    int exitCode = -1;
    // The secret travels on standard input as UTF-8, not on the command line; the extra type
    // plaintext attribute is added only here, not to the lookup or clear attributes.
    run(QStringLiteral("secret-tool"),
        QStringList{QStringLiteral("store"), QStringLiteral("--label=talvik-captions test")} +
            attributes(key) + QStringList{QStringLiteral("type"), QStringLiteral("plaintext")},
        value.toUtf8(), &exitCode);
    return exitCode == 0;
}

bool PrivateKeyring::clear(const QString &key)
{
    int exitCode = -1;
    run(QStringLiteral("secret-tool"), QStringList{QStringLiteral("clear")} + attributes(key), {}, &exitCode);
    return exitCode == 0;
}

QByteArray PrivateKeyring::run(const QString &program, const QStringList &arguments, const QByteArray &input,
                               int *exitCode)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Only the bus address, home and runtime folder are redirected here, not the data and config
    // folders that start() gives the keyring daemon.
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_Address);
    environment.insert(QStringLiteral("HOME"), QDir(m_Dir.path()).filePath(QStringLiteral("home")));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), QDir(m_Dir.path()).filePath(QStringLiteral("run")));
    environment.remove(QStringLiteral("DISPLAY"));
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    if (!process.waitForStarted(10000))
        return {};
    // Input is written even when it is empty, and the channel is always closed, so a tool reading
    // standard input sees end of file instead of waiting out the 15-second limit.
    process.write(input);
    process.closeWriteChannel();
    if (!process.waitForFinished(15000)) {
        process.kill();
        process.waitForFinished(5000);
        return {};
    }
    // A crash reports -1. A start failure or a timeout returns earlier and leaves *exitCode as the
    // caller set it, which is why callers preset it to -1.
    if (exitCode)
        *exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return process.readAllStandardOutput();
}
