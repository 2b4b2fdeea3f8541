#include "ProcessSample.h"

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>

#include <unistd.h>

ProcessSample ProcessSample::read(qint64 pid)
{
    ProcessSample sample;
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (status.open(QIODevice::ReadOnly)) {
        const QList<QByteArray> lines = status.readAll().split('\n');
        for (const QByteArray &line : lines) {
            if (line.startsWith("VmRSS:"))
                sample.rssKiB = line.mid(6).trimmed().split(' ').value(0).toLongLong();
        }
    }
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (stat.open(QIODevice::ReadOnly)) {
        const QByteArray all = stat.readAll();
        // The fields after the command name, which is in parentheses and may hold blanks: the
        // state is field 3, utime field 14, stime field 15.
        const QList<QByteArray> fields = all.mid(all.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 12)
            sample.cpuTicks = fields.at(11).toLongLong() + fields.at(12).toLongLong();
    }
    // The process's own entry is its main thread.
    QFile schedstat(QStringLiteral("/proc/%1/schedstat").arg(pid));
    if (schedstat.open(QIODevice::ReadOnly))
        sample.waitNs = schedstat.readAll().split(' ').value(1).toLongLong();
    return sample;
}

long ProcessSample::ticksPerSecond()
{
    return ::sysconf(_SC_CLK_TCK);
}
