#include "bench/JobsBench.h"

#include <QTemporaryDir>
#include <cstdio>
#include <memory>

#include "bench/HeadlessLink.h"
#include "bench/RawClient.h"
#include "bench/SimProcess.h"
#include "bench/Stats.h"
#include "cli/jobs/BusMonitor.h"
#include "cli/jobs/BusScan.h"
#include "cli/jobs/LogCollector.h"
#include "link/FrameCodec.h"

namespace korvel::bench {

namespace {

constexpr int kScanTimeoutMs = 20;
constexpr int kPacedBaud = 115200;
constexpr int kTurnaroundMs = 2;
constexpr int kMonitorPolls = 600;  // per block of each client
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

std::vector<std::string> paced(std::vector<std::string> args) {
    for (const char* a : {"--pace", "--baud", "115200", "--turnaround", "2"}) args.push_back(a);
    return args;
}

}  // namespace

bool JobsBench::scan(Report& report) {
    SimProcess sim;
    if (!startSim(sim, m_setup, paced(kThree))) return false;
    HeadlessLink console(QString::fromStdString(sim.path()));
    jobs::ScanOptions options;
    for (int a = 5; a < 5 + scanAddresses && a <= 254; ++a) options.addresses << a;
    options.timeoutMs = kScanTimeoutMs;
    jobs::BusScan scan(console.port, console.link, options);
    const double t0 = wallUs();
    const jobs::ScanReport r = scan.run();
    const double ms = (wallUs() - t0) / 1000;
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
    if (!startSim(sim, m_setup, kThree) || !raw.open(sim.path(), &error)) return false;
    HeadlessLink console(QString::fromStdString(sim.path()));
    std::vector<std::string> polls;
    for (int a : {150, 151, 152})
        polls.push_back(link::composeRequest(quint8(a), "\x0B").toStdString());
    std::vector<double> rawRates, jobRates, ratios;
    for (int rep = 0; rep < m_setup.repetitions; ++rep) {
        const double t0 = wallUs();
        int failures = 0;
        for (int i = 0; i < kMonitorPolls; ++i) failures += raw.transact(polls[i % 3]) != 'a';
        const double rawRate = kMonitorPolls / ((wallUs() - t0) / 1e6);
        jobs::MonitorOptions options;
        options.addresses = {150, 151, 152};
        options.maxPolls = kMonitorPolls;
        jobs::BusMonitor monitor(console.port, console.link, options);
        const jobs::MonitorSummary s = monitor.run();
        rawRates.push_back(rawRate);
        jobRates.push_back(s.pollsPerSecond);
        ratios.push_back(s.pollsPerSecond / rawRate);
        if (failures || !s.failuresByCode.isEmpty()) report.note("monitor: failed polls");
    }
    const double ratio = median(ratios);
    const std::string s = "jobs: monitor";
    report.row(s, "raw client polls/s, 3 terminals", median(rawRates), "1/s");
    report.row(s, "monitor polls/s, 3 terminals", median(jobRates), "1/s");
    report.row(s, "monitor / raw client", ratio, "x", ">= 0.8", ratio >= 0.8);
    report.note("monitor / raw by repetition: " + formatValues(ratios));
    report.result("monitor_poll_ratio", ratio);
    return true;
}

bool JobsBench::collect(Report& report) {
    SimProcess sim;
    if (!startSim(sim, m_setup, paced({}))) return false;
    for (int i = 0; i < kCollectRecords; ++i)
        if (sim.control("log " + kRecord.toStdString()) != std::vector<std::string>{"ok"})
            return false;
    HeadlessLink console(QString::fromStdString(sim.path()));
    // In the working directory: a /tmp on tmpfs would make the fsync free.
    QTemporaryDir dir(QStringLiteral("korvel-bench-XXXXXX"));
    jobs::CollectOptions options;
    options.outPath = dir.filePath(QStringLiteral("logs.csv"));
    jobs::LogCollector collector(console.port, console.link, options);
    const double t0 = wallUs();
    const jobs::CollectResult r = collector.run();
    const double seconds = (wallUs() - t0) / 1e6;
    if (r.fileError || r.written != kCollectRecords) return false;
    // Per record: the poll, the reply carrying the record (tag, two digits, record) after the
    // turnaround, and the acknowledgement.
    const double bytes = 2 * kShortRequest + link::kFrameOverhead + 3 + kRecord.size();
    const double wireSeconds = bytes * 10 / kPacedBaud + kTurnaroundMs / 1000.0;
    const double rate = r.written / seconds;
    const double ratio = rate * wireSeconds;
    const std::string s = "jobs: collect-logs, paced 115200";
    report.row(s, "records/s the wire allows", 1 / wireSeconds, "1/s");
    report.row(s, "records/s written, fsync each", rate, "1/s");
    report.row(s, "collected / wire", ratio, "x", ">= 0.8", ratio >= 0.8);
    report.result("collect_rate_ratio", ratio);
    return true;
}

}  // namespace korvel::bench
