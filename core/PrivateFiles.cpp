/*
 * Creates folders and files and tightens their permissions; on Windows it only creates. Elsewhere,
 * missing folders are made one at a time with mode 0700 and files are created exclusively with
 * 0600. Existing items lose their group and other bits through a descriptor opened without
 * following links. makeFolder mends a folder that already exists, and mend logs when
 * restrictToOwner changed something.
 */
#include "PrivateFiles.h"

#include "Logging.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#ifndef Q_OS_WIN
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace PrivateFiles {

bool makeFolder(const QString &path)
{
#ifdef Q_OS_WIN
    return QDir().mkpath(path);
#else
    const QString absolute = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    // From the first missing folder on, each is created 0700 (the umask may only take more away).
    QStringList missing;
    // Walks up to the first ancestor that exists. For example, /a/b/c with only /a present gives
    // missing = [/a/b, /a/b/c], created parent first.
    for (QString folder = absolute; !QFileInfo::exists(folder) && folder != QDir::rootPath();
         folder = QFileInfo(folder).path())
        missing.prepend(folder);
    for (const QString &folder : qAsConst(missing)) {
        // EEXIST is accepted because another process may create the folder between the exists
        // check and mkdir; the isDir check below confirms the result.
        if (::mkdir(QFile::encodeName(folder).constData(), 0700) != 0 && errno != EEXIST) {
            qCWarning(lcApp).noquote()
                << "PrivateFiles: cannot create" << folder << ":" << qt_error_string(errno);
            return false;
        }
    }
    if (missing.isEmpty())
        mend(absolute);
    return QFileInfo(absolute).isDir();
#endif
}

bool createFile(const QString &path)
{
#ifdef Q_OS_WIN
    QFile file(path);
    return file.exists() || file.open(QIODevice::WriteOnly);
#else
    // O_EXCL makes creation atomic, so an existing file, or a link at the path, is never opened or
    // changed; EEXIST counts as success.
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
        ::close(fd);
        return true;
    }
    return errno == EEXIST;
#endif
}

bool restrictToOwner(const QString &path)
{
    bool changed = false;
#ifndef Q_OS_WIN
    // Opened without following a link, then changed through the descriptor: what is changed is
    // what was looked at. Non-blocking, so that a FIFO put there does not hold the start up.
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno != ENOENT)
            qCDebug(lcApp).noquote() << "PrivateFiles: cannot look at" << path << ":"
                                     << qt_error_string(errno);
        return false;
    }
    struct stat info = {};
    if (::fstat(fd, &info) == 0 && info.st_uid == ::geteuid() &&
        (S_ISREG(info.st_mode) || S_ISDIR(info.st_mode)) && (info.st_mode & 077) != 0) {
        // The mask keeps the owner bits and the setuid, setgid and sticky bits: 0755 becomes 0700
        // and 04755 becomes 04700.
        changed = ::fchmod(fd, info.st_mode & 07700) == 0;
        if (!changed)
            qCWarning(lcApp).noquote()
                << "PrivateFiles: cannot restrict" << path << ":" << qt_error_string(errno);
    }
    ::close(fd);
#else
    Q_UNUSED(path)
#endif
    return changed;
}

void mend(const QString &path)
{
    if (restrictToOwner(path))
        qCInfo(lcApp).noquote() << "PrivateFiles:" << path
                                << "was readable by others; it is its owner's only now";
}

} // namespace PrivateFiles
