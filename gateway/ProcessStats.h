#pragma once

#include <QByteArrayView>
#include <QtGlobal>
#include <optional>

namespace korvel::gateway {

// The fields of /proc/<pid>/stat the process metrics need, in the kernel's units.
struct ProcStat {
    qint64 userTicks = 0;    // utime, clock ticks
    qint64 systemTicks = 0;  // stime, clock ticks
    qint64 startTicks = 0;   // starttime, clock ticks after boot
    qint64 virtualBytes = 0;
    qint64 residentPages = 0;
};

// The fields of /proc/<pid>/status the process metrics need, bytes; -1 when a line is missing.
struct ProcStatus {
    qint64 residentBytes = -1;  // VmRSS
    qint64 virtualBytes = -1;   // VmSize
};

// A line of /proc/<pid>/stat; nothing when it is not one (fewer fields, a field not a count).
// The command's name, between the first '(' and the last ')', may hold anything. Pure.
std::optional<ProcStat> parseProcStat(QByteArrayView text);
// The VmRSS and VmSize lines of /proc/<pid>/status ("VmRSS:   2192 kB"). Pure.
ProcStatus parseProcStatus(QByteArrayView text);
// The boot time, seconds since the Unix epoch, from the btime line of /proc/stat; -1 without
// one. Pure.
qint64 parseBootTime(QByteArrayView text);

// This process as the process metrics name it; a figure the kernel does not give is -1.
struct ProcessSample {
    double cpuSeconds = -1;
    qint64 residentBytes = -1;
    qint64 virtualBytes = -1;
    qint64 openFds = -1;
    qint64 maxFds = -1;
    double startSeconds = -1;  // since the Unix epoch
};

// Reads /proc/self (and the open-files limit) now.
ProcessSample sampleThisProcess();

// When this process started, ms since the Unix epoch, as the kernel counts it; read once.
qint64 processStartMs();

}  // namespace korvel::gateway
