#include "SingleInstance.h"

#include "Logging.h"
#include "PrivateFiles.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>

#include <cstdio>

#ifndef Q_OS_WIN
#include <unistd.h>
#endif

namespace {

const char kLockFileName[] = "talvik-captions.lock";
const QByteArray kRequest = QByteArrayLiteral("activate\n");
const QByteArray kAnswer = QByteArrayLiteral("ok\n");
// A request is one short line; a peer that sends more without a line end is cut off.
constexpr int kMaxRequestBytes = 64;
// Between two looks at the lock and the socket while the owner is not reachable (it may be
// starting, or ending).
constexpr int kRetryMs = 50;

} // namespace

SingleInstance::SingleInstance(const QString &dataFolder, QObject *parent)
    : QObject(parent)
    , m_Folder(dataFolder)
    , m_Lock(QDir(dataFolder).filePath(QLatin1String(kLockFileName)))
{
    // The owner may run for weeks: only a lock whose process is gone is stale, never an old one
    // (where the file system has file locks, Qt also keeps a live owner's lock by them).
    m_Lock.setStaleLockTime(0);
}

SingleInstance::~SingleInstance()
{
    // The socket goes first, so that a start that finds the lock free never meets it.
    delete m_Server;
    m_Server = nullptr;
    m_Lock.unlock();
}

QString SingleInstance::lockFilePath() const
{
    return QDir(m_Folder).filePath(QLatin1String(kLockFileName));
}

QString SingleInstance::serverName(const QString &dataFolder)
{
    const QFileInfo info(dataFolder);
    const QString path = info.exists() ? info.canonicalFilePath() : QDir::cleanPath(info.absoluteFilePath());
    const QByteArray hash =
        QCryptographicHash::hash(path.toUtf8(), QCryptographicHash::Sha256).toHex().left(20);
#ifdef Q_OS_WIN
    return QStringLiteral("talvik-captions-%1-%2")
        .arg(qEnvironmentVariable("USERNAME"), QString::fromLatin1(hash));
#else
    const QString name =
        QStringLiteral("talvik-captions-%1-%2").arg(::getuid()).arg(QString::fromLatin1(hash));
    // The session's private folder, emptied at logout: a socket that a killed instance left there
    // does not pile up in /tmp.
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    return QDir(!runtime.isEmpty() && QFileInfo(runtime).isDir() ? runtime : QDir::tempPath()).filePath(name);
#endif
}

bool SingleInstance::claim(int answerTimeoutMs)
{
    // On the first run the folder does not exist yet. It holds what was said in meetings: it is
    // for its user only, also when an earlier version made it readable by others.
    PrivateFiles::makeFolder(m_Folder);
    const QDeadlineTimer deadline(answerTimeoutMs);
    for (;;) {
        const bool lockWasThere = QFileInfo::exists(lockFilePath());
        if (m_Lock.tryLock(0)) {
            if (lockWasThere)
                qCDebug(lcApp) << "SingleInstance: took over the lock of an instance that is gone";
            return becomeOwner();
        }
        if (m_Lock.error() != QLockFile::LockFailedError) {
            qCWarning(lcApp) << "SingleInstance: cannot write" << lockFilePath()
                             << "- only the socket keeps a second start out";
            switch (askOwner(int(deadline.remainingTime()))) {
            case Request::Answered:
                m_Outcome = Outcome::Activated;
                return false;
            case Request::Unreachable:
                return becomeOwner();
            case Request::Silent:
                failNoAnswer(0);
                return false;
            }
        }
        qint64 holder = 0;
        QString host, application;
        m_Lock.getLockInfo(&holder, &host, &application);
        const Request request = askOwner(int(deadline.remainingTime()));
        if (request == Request::Answered) {
            qCDebug(lcApp) << "SingleInstance: the instance of" << m_Folder << "(process" << holder
                           << ") comes forward";
            m_Outcome = Outcome::Activated;
            return false;
        }
        // Unreachable: the owner is still starting (the lock comes before the socket) or is
        // ending (the socket goes before the lock); look again until the time is up.
        if (request == Request::Silent || deadline.hasExpired()) {
            failNoAnswer(holder);
            return false;
        }
        QThread::msleep(kRetryMs);
    }
}

bool SingleInstance::becomeOwner()
{
    m_Outcome = Outcome::Owner;
    // QLockFile makes it with the umask's mode.
    PrivateFiles::restrictToOwner(lockFilePath());
    m_Server = new QLocalServer(this);
    m_Server->setSocketOptions(QLocalServer::UserAccessOption);
    const QString name = serverName(m_Folder);
    // Whoever holds the lock is the only one to listen: a socket there now was left by an
    // instance that is gone (nobody answered on it).
    QLocalServer::removeServer(name);
    if (!m_Server->listen(name)) {
        qCWarning(lcApp) << "SingleInstance: cannot listen on" << name << m_Server->errorString()
                         << "- a later start cannot bring this one forward";
        return true;
    }
    connect(m_Server, &QLocalServer::newConnection, this, &SingleInstance::onNewConnection);
    qCDebug(lcApp) << "SingleInstance: the instance of" << m_Folder << "listens on"
                   << m_Server->fullServerName();
    return true;
}

SingleInstance::Request SingleInstance::askOwner(int timeoutMs)
{
    const QDeadlineTimer deadline(qMax(1, timeoutMs));
    QLocalSocket socket;
    socket.connectToServer(serverName(m_Folder));
    if (!socket.waitForConnected(qMax(1, int(deadline.remainingTime()))))
        return Request::Unreachable;
    socket.write(kRequest);
    while (!socket.canReadLine()) {
        if (deadline.hasExpired() || !socket.waitForReadyRead(qMax(1, int(deadline.remainingTime()))))
            break;
    }
    if (socket.canReadLine())
        return socket.readLine(kMaxRequestBytes) == kAnswer ? Request::Answered : Request::Silent;
    // Closed without an answer: the owner is ending.
    return socket.state() == QLocalSocket::ConnectedState ? Request::Silent : Request::Unreachable;
}

void SingleInstance::onNewConnection()
{
    while (QLocalSocket *client = m_Server->nextPendingConnection()) {
        connect(client, &QLocalSocket::disconnected, client, &QObject::deleteLater);
        connect(client, &QLocalSocket::readyRead, this, [this, client] { onRequestData(client); });
        if (client->bytesAvailable() > 0)
            onRequestData(client);
    }
}

void SingleInstance::onRequestData(QLocalSocket *client)
{
    if (!client->canReadLine()) {
        if (client->bytesAvailable() > kMaxRequestBytes)
            client->abort();
        return;
    }
    const QByteArray request = client->readLine(kMaxRequestBytes + 1);
    if (request != kRequest) {
        qCWarning(lcApp) << "SingleInstance: unknown request" << request.trimmed().left(kMaxRequestBytes);
        client->abort();
        return;
    }
    client->write(kAnswer);
    client->disconnectFromServer();
    qCDebug(lcApp) << "SingleInstance: a later start asks this instance to come forward";
    emit sig_ActivationRequested();
}

void SingleInstance::failNoAnswer(qint64 holderPid)
{
    m_Outcome = Outcome::NoAnswer;
    m_Error = tr("另一个 talvik-captions（进程 %1）正在使用数据文件夹 %2，但没有应答；不会再启动一个。"
                 "请结束那个进程后再试。")
                  .arg(holderPid > 0 ? QString::number(holderPid) : QStringLiteral("?"),
                       QDir::toNativeSeparators(m_Folder));
    std::fprintf(stderr, "%s\n", m_Error.toLocal8Bit().constData());
    std::fflush(stderr);
}
