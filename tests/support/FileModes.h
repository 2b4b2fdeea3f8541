/*
 * Reads and sets a file's permission bits by path, for tests.
 */
#pragma once

#include <QFile>
#include <QString>

#include <sys/stat.h>
#include <sys/types.h>

// The permission bits of a file ("0600"), or "missing".
inline QString modeOf(const QString &path)
{
    struct stat info = {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return QStringLiteral("missing");
    // Type bits are masked off and the rest printed in octal, four digits: 0100600 gives "0600".
    return QStringLiteral("%1").arg(info.st_mode & 07777, 4, 8, QLatin1Char('0'));
}

inline bool setMode(const QString &path, mode_t mode)
{
    return ::chmod(QFile::encodeName(path).constData(), mode) == 0;
}
