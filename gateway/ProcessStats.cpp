/*
 * Reads this process's CPU time, memory, open descriptors and start time from Linux /proc and the
 * open-files limit. Pure parsers turn the texts of /proc/self/stat, /proc/self/status and
 * /proc/stat into figures, and sampleThisProcess reads those files and combines them, letting
 * status's kB figures replace stat's where both exist. processStartMs computes the start once and
 * caches it.
 */
#include "gateway/ProcessStats.h"

#include <sys/resource.h>
#include <unistd.h>

#include <QByteArrayList>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <limits>

namespace korvel::gateway {

namespace {

// Places of the fields after the command's name: the line's 3rd field (state) is the first.
constexpr int kUserTime = 14 - 3;
constexpr int kSystemTime = 15 - 3;
constexpr int kStartTime = 22 - 3;
constexpr int kVirtualSize = 23 - 3;
constexpr int kResidentPages = 24 - 3;
constexpr qint64 kKilobyte = 1024;

// One field as a non-negative count; a non-number or a negative gives nothing, which rejects the
// whole stat line.
std::optional<qint64> count(const QByteArray& field) {
    bool ok = false;
    const qint64 n = field.toLongLong(&ok);
    if (!ok || n < 0) return std::nullopt;
    return n;
}

// The number of a "Name:   123 kB" line, bytes; -1 when it is no such line.
qint64 kilobytesOf(const QByteArray& line, QByteArrayView name) {
    if (!line.startsWith(name) || !line.endsWith("kB")) return -1;
    const std::optional<qint64> n = count(line.sliced(name.size()).chopped(2).trimmed());
    // Multiplies by 1024 only when it cannot overflow qint64; otherwise -1, as if the line were
    // missing.
    return n && *n <= std::numeric_limits<qint64>::max() / kKilobyte ? *n * kKilobyte : -1;
}

QByteArray readFile(const QString& path) {
    QFile f(path);
    // Files of /proc say their size is 0: read until the end.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace

std::optional<ProcStat> parseProcStat(QByteArrayView text) {
    const qsizetype open = text.indexOf('(');
    const qsizetype close = text.lastIndexOf(')');
    // Fields are split after the last ')', so spaces or parentheses in the command's name shift
    // nothing: in "12 (a b) S 1 ..." fields[0] is "S". At least a space and one character must
    // follow ')'.
    if (open < 0 || close < open || close + 2 > text.size()) return std::nullopt;
    const QList<QByteArray> fields = text.sliced(close + 1).toByteArray().trimmed().split(' ');
    // The highest index read is kResidentPages (21), so at least 22 fields are needed.
    if (fields.size() <= kResidentPages) return std::nullopt;
    ProcStat s;
    const auto user = count(fields[kUserTime]);
    const auto system = count(fields[kSystemTime]);
    const auto start = count(fields[kStartTime]);
    const auto vsize = count(fields[kVirtualSize]);
    const auto rss = count(fields[kResidentPages]);
    if (!user || !system || !start || !vsize || !rss) return std::nullopt;
    s.userTicks = *user;
    s.systemTicks = *system;
    s.startTicks = *start;
    s.virtualBytes = *vsize;
    s.residentPages = *rss;
    return s;
}

ProcStatus parseProcStatus(QByteArrayView text) {
    ProcStatus s;
    for (const QByteArray& line : text.toByteArray().split('\n')) {
        // A later matching line overwrites an earlier one; a missing line leaves -1.
        if (const qint64 rss = kilobytesOf(line, "VmRSS:"); rss >= 0) s.residentBytes = rss;
        if (const qint64 size = kilobytesOf(line, "VmSize:"); size >= 0) s.virtualBytes = size;
    }
    return s;
}

qint64 parseBootTime(QByteArrayView text) {
    for (const QByteArray& line : text.toByteArray().split('\n'))
        if (line.startsWith("btime ")) return count(line.sliced(6).trimmed()).value_or(-1);
    return -1;
}

ProcessSample sampleThisProcess() {
    ProcessSample s;
    const long ticks = ::sysconf(_SC_CLK_TCK);
    if (const auto stat = parseProcStat(readFile(QStringLiteral("/proc/self/stat")));
        stat && ticks > 0) {
        // For example, 250 user and 50 system ticks at 100 ticks a second give 3.0 s.
        s.cpuSeconds = double(stat->userTicks + stat->systemTicks) / double(ticks);
        s.virtualBytes = stat->virtualBytes;
        const long page = ::sysconf(_SC_PAGESIZE);
        if (page > 0) s.residentBytes = stat->residentPages * page;
    }
    // status counts in kB what stat counts in pages; its figures win where it has them.
    const ProcStatus status = parseProcStatus(readFile(QStringLiteral("/proc/self/status")));
    if (status.residentBytes >= 0) s.residentBytes = status.residentBytes;
    if (status.virtualBytes >= 0) s.virtualBytes = status.virtualBytes;
    const QDir fds(QStringLiteral("/proc/self/fd"));
    if (fds.exists())
        s.openFds = fds.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot).size();
    rlimit limit{};
    // An unlimited limit leaves maxFds at -1.
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        s.maxFds = qint64(limit.rlim_cur);
    s.startSeconds = double(processStartMs()) / 1000.0;
    return s;
}

qint64 processStartMs() {
    // A function-local static, so the lambda runs on the first call only, and every later call
    // returns the same value.
    static const qint64 started = [] {
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        const auto stat = parseProcStat(readFile(QStringLiteral("/proc/self/stat")));
        const qint64 bootSeconds = parseBootTime(readFile(QStringLiteral("/proc/stat")));
        const long ticks = ::sysconf(_SC_CLK_TCK);
        // When any input is missing, the time of the first call stands in.
        if (!stat || bootSeconds <= 0 || ticks <= 0) return now;
        // For example, btime 1000 s and starttime 500 ticks at 100 a second give 1,005,000 ms.
        return bootSeconds * 1000 + stat->startTicks * 1000 / ticks;
    }();
    return started;
}

}  // namespace korvel::gateway
