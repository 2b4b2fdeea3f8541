#pragma once

#include <QtGlobal>

// What /proc tells about a running process at one moment: its resident memory, the CPU time all
// its threads have used (its children's not included), and how long its main thread has waited
// for a CPU while ready to run. A field that could not be read (the process has ended) is -1.
struct ProcessSample
{
    qint64 rssKiB = -1;   // VmRSS of /proc/<pid>/status
    qint64 cpuTicks = -1; // utime + stime of /proc/<pid>/stat, in ticksPerSecond() units
    qint64 waitNs = -1;   // the second field of /proc/<pid>/schedstat

    static ProcessSample read(qint64 pid);
    // The unit of cpuTicks: sysconf(_SC_CLK_TCK).
    static long ticksPerSecond();
};
