/*
 * Benchmarks the host jobs, each against a fresh korvel-sim process reached through a HeadlessLink
 * on the simulator's path. Each method times one job against a reference: the scan's summed
 * time-outs, a raw client's poll rate in alternating blocks, the paced line's wire time per
 * record, or resident memory at a tenth of a long monitor run. A method returns false when the
 * simulator or a client cannot start or a measurement cannot be taken; missed thresholds show only
 * as report rows.
 */
#include "bench/JobsBench.h"

#include <fcntl.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <memory>

#include "bench/HeadlessLink.h"
#include "bench/RawClient.h"
#include "bench/SimProcess.h"
#include "bench/Stats.h"
#include "host/BusMonitor.h"
#include "host/BusScan.h"
#include "host/LogCollector.h"
#include "link/codec/FrameCodec.h"

namespace korvel::bench {

namespace {

constexpr int kScanTimeoutMs = 20;
constexpr int kPacedBaud = 115200;
constexpr int kTurnaroundMs = 2;
// With kMonitorBlock, each repetition is six alternating blocks of 100 polls per client.
constexpr int kMonitorPolls = 600;  // per repetition of each client
constexpr int kMonitorBlock = 100;
constexpr int kCollectRecords = 300;
constexpr int kShortRequest = 8;  // a request frame with a code byte alone
const QByteArray kRecord = "10304501280812106ACB68E6000000";  // 30 bytes, as a card's record
const std::vector<std::string> kThree{"--address", "150", "--address", "151", "--address", "152"};

bool startSim(SimProcess& sim, const BenchSetup& setup, std::vector<std::string> args) {
    std::string error;
    if (sim.start(setup.simProgram(), args, &error)) return true;
    std::fprintf(stderr, "korvel-bench: %s\n", error.c_str());
    return false;
}

// These literals must stay equal to kPacedBaud and kTurnaroundMs, which collect uses to compute
// the wire time.
std::vector<std::string> paced(std::vector<std::string> args) {
    for (const char* a : {"--pace", "--baud", "115200", "--turnaround", "2"}) args.push_back(a);
    return args;
}

// Median time of fsync after a small append to a file at `path`, as each collected row costs.
double fsyncMedianMs(const QString& path) {
    const int fd = ::open(path.toLocal8Bit().constData(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (fd < 0) return 0;
    std::vector<double> ms;
    // Each of 100 rounds appends 34 bytes and times the fsync alone; a short write ends the loop
    // early, and the probe file is deleted afterwards.
    for (int i = 0; i < 100; ++i) {
        if (::write(fd, "0123456789abcdef0123456789abcdef\r\n", 34) != 34) break;
        const double t0 = wallUs();
        ::fsync(fd);
        ms.push_back((wallUs() - t0) / 1000);
    }
    ::close(fd);
    ::unlink(path.toLocal8Bit().constData());
    return median(ms);
}

// Resident memory of this process, KiB (VmRSS); -1 when it cannot be read.
qint64 residentKiB() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').first().toLongLong();
    return -1;
}

}  // namespace

bool JobsBench::scan(Report& report) {
    SimProcess sim;
    if (!startSim(sim, m_setup, paced(kThree))) return false;
    HeadlessLink console(QString::fromStdString(sim.path()));
    host::ScanOptions options;
    // Addresses start at 5 and stop at 254; the default 250 covers exactly 5 to 254.
    for (int a = 5; a < 5 + scanAddresses && a <= 254; ++a) options.addresses << a;
    options.timeoutMs = kScanTimeoutMs;
    host::BusScan scan(console.port, console.link, options);
    const double t0 = wallUs();
    const host::ScanReport r = scan.run();
    const double ms = (wallUs() - t0) / 1000;
    // Ideal is every address timing out at all five speeds: 250 x 5 x 20 ms = 25000 ms, and a scan
    // of 26000 ms gives 4 % overhead.
    const double ideal = double(options.addresses.size()) * 5 * kScanTimeoutMs;
    const double overhead = (ms / ideal - 1) * 100;
    const std::string s = "jobs: scan";
    report.row(s, std::to_string(options.addresses.size()) + " addresses x 5 speeds, ideal", ideal,
               "ms");
    report.row(s, "scan time", ms, "ms");
    report.row(s, "terminals found (3 on the line)", r.found, "", "3", r.found == 3);
    report.row(s, "over the time-outs", overhead, "%", "<= 5", overhead <= 5);
    report.result("scan_overhead_pct", overhead);
    return true;
}

bool JobsBench::monitor(Report& report) {
    SimProcess sim;
    RawClient raw;
    std::string error;
    // The raw client opens the simulator's path before the HeadlessLink does; this simulator is
    // unpaced.
    if (!startSim(sim, m_setup, kThree) || !raw.open(sim.path(), &error)) return false;
    HeadlessLink console(QString::fromStdString(sim.path()));
    std::vector<std::string> polls;
    for (int a : {150, 151, 152})
        polls.push_back(link::composeRequest(quint8(a), "\x0B").toStdString());
    // Short blocks of the two clients in turns, as the link's round trips are compared: a pair
    // of neighbouring blocks sees the same load on the machine.
    std::vector<double> rawRates, jobRates, ratios;
    int failures = 0;
    const int blocks = m_setup.repetitions * kMonitorPolls / kMonitorBlock;
    for (int b = 0; b < blocks; ++b) {
        const double t0 = wallUs();
        // A raw poll counts as failed unless its reply tag is 'a'.
        for (int i = 0; i < kMonitorBlock; ++i) failures += raw.transact(polls[i % 3]) != 'a';
        const double rawRate = kMonitorBlock / ((wallUs() - t0) / 1e6);
        // A new monitor per block, capped at kMonitorBlock polls, so it pairs with the raw block
        // just before it.
        host::MonitorOptions options;
        options.addresses = {150, 151, 152};
        options.maxPolls = kMonitorBlock;
        options.quietStart = false;  // the port has been open for a while: the rate is measured
        host::BusMonitor monitor(console.port, console.link, options);
        const host::MonitorSummary s = monitor.run();
        // Failures add the polls not credited to any of the three terminals and the number of
        // distinct failure codes, not their counts.
        failures +=
            int(s.polls - s.terminals[0].polls - s.terminals[1].polls - s.terminals[2].polls) +
            int(s.failuresByCode.size());
        rawRates.push_back(rawRate);
        jobRates.push_back(s.pollsPerSecond);
        // The ratio is taken per pair of neighbouring blocks and its median reported, not the
        // ratio of the two medians.
        ratios.push_back(s.pollsPerSecond / rawRate);
    }
    if (failures) report.note("monitor: failed polls");
    const double ratio = median(ratios);
    const std::string s = "jobs: monitor";
    report.row(s, "raw client polls/s, 3 terminals", median(rawRates), "1/s");
    report.row(s, "monitor polls/s, 3 terminals", median(jobRates), "1/s");
    report.row(s, "monitor / raw client", ratio, "x", ">= 0.8", ratio >= 0.8);
    report.result("monitor_poll_ratio", ratio);
    return true;
}

// A long monitor run against the unpaced simulator, a card and a log record every second:
// resident memory after the first tenth of the run and at its end.
bool JobsBench::monitorMemory(Report& report) {
    SimProcess sim;
    if (!startSim(sim, m_setup, {"--address", "150"})) return false;
    HeadlessLink console(QString::fromStdString(sim.path()));
    host::MonitorOptions options;
    options.durationMs = soakMs;
    host::BusMonitor monitor(console.port, console.link, options);
    qint64 warmKiB = -1;
    qint64 warmPolls = 0;
    QElapsedTimer clock;
    clock.start();
    QTimer tick;
    // The first tick after a tenth of soakMs records the warm memory and poll count; every tick
    // also inserts a card and queues a log record at the simulator.
    QObject::connect(&tick, &QTimer::timeout, [&] {
        if (warmKiB < 0 && clock.elapsed() >= soakMs / 10) {
            warmKiB = residentKiB();
            warmPolls = monitor.summary().polls;
        }
        sim.control("card 6ACB68E6");
        sim.control("log " + kRecord.toStdString());
    });
    tick.start(1000);
    const host::MonitorSummary s = monitor.run();
    const qint64 endKiB = residentKiB();
    // Without a warm sample, or with no polls after it, the per-poll figure cannot be formed.
    if (warmKiB < 0 || s.polls <= warmPolls) return false;
    const double growthKiB = double(endKiB - warmKiB);
    // For example 30 KiB of growth over 100000 polls gives 30 x 1024 / 100000 = about 0.31 B per
    // poll, under the 0.5 B limit.
    const double bytesPerPoll = growthKiB * 1024 / double(s.polls - warmPolls);
    const std::string name = "jobs: monitor memory, " + std::to_string(soakMs / 1000) + " s";
    report.row(name, "polls", double(s.polls), "");
    report.row(name, "resident at a tenth of the run", double(warmKiB), "KiB");
    report.row(name, "resident at the end", double(endKiB), "KiB");
    report.row(name, "growth per poll", bytesPerPoll, "B", "< 0.5", bytesPerPoll < 0.5);
    report.result("monitor_rss_growth_kib", growthKiB);
    report.result("monitor_rss_bytes_per_poll", bytesPerPoll);
    return true;
}

bool JobsBench::collect(Report& report) {
    SimProcess sim;
    if (!startSim(sim, m_setup, paced({}))) return false;
    // All 300 records are queued before the console opens; any reply other than exactly "ok"
    // aborts.
    for (int i = 0; i < kCollectRecords; ++i)
        if (sim.control("log " + kRecord.toStdString()) != std::vector<std::string>{"ok"})
            return false;
    HeadlessLink console(QString::fromStdString(sim.path()));
    // In the working directory: a /tmp on tmpfs would make the fsync free.
    QTemporaryDir dir(QStringLiteral("korvel-bench-XXXXXX"));
    host::CollectOptions options;
    options.outPath = dir.filePath(QStringLiteral("logs.csv"));
    host::LogCollector collector(console.port, console.link, options);
    const double t0 = wallUs();
    const host::CollectResult r = collector.run();
    const double seconds = (wallUs() - t0) / 1e6;
    if (r.fileError || r.written != kCollectRecords) return false;
    // Per record: the poll, the reply carrying the record (tag, two digits, record) after the
    // turnaround, and the acknowledgement.
    const double bytes = 2 * kShortRequest + link::kFrameOverhead + 3 + kRecord.size();
    // At 115200 baud each byte is 10 bits on the wire; if the frames came to 60 bytes, 600 /
    // 115200 = about 5.2 ms plus the 2 ms turnaround gives about 7.2 ms, near 139 records/s.
    const double wireSeconds = bytes * 10 / kPacedBaud + kTurnaroundMs / 1000.0;
    const double rate = r.written / seconds;
    // Rate times wire time is the collected rate over the wire's limit: 1.0 means the line alone
    // sets the pace.
    const double ratio = rate * wireSeconds;
    const double fsyncMs = fsyncMedianMs(dir.filePath(QStringLiteral("probe")));
    const double ownRatio = rate * (wireSeconds + fsyncMs / 1000);
    const std::string s = "jobs: collect-logs, paced 115200";
    report.row(s, "records/s the wire allows", 1 / wireSeconds, "1/s");
    report.row(s, "records/s written, fsync each", rate, "1/s");
    report.row(s, "collected / wire", ratio, "x", ">= 0.8", ratio >= 0.8);
    report.row(s, "fsync of a small append here (median)", fsyncMs, "ms");
    report.row(s, "collected / (wire + fsync)", ownRatio, "x");
    report.result("collect_rate_ratio", ratio);
    return true;
}

}  // namespace korvel::bench
