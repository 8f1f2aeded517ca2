#include "bench/LinkBench.h"

#include <sched.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

#include "bench/HeadlessLink.h"
#include "bench/RawClient.h"
#include "bench/SimProcess.h"
#include "bench/Stats.h"
#include "link/codec/ReplyValidator.h"

namespace korvel::bench {

namespace {

constexpr int kWarmUp = 200;
constexpr int kBlock = 20;  // transactions per turn of one client
constexpr int kSilentWaits = 10;
constexpr int kSilentTimeoutMs = 200;
constexpr int kPacedBaud = 115200;
constexpr int kPacedTurnaroundMs = 2;
constexpr int kPacedTransactions = 300;
constexpr int kFrameBytes = 8;  // the "Kontrol" request and its reply "o" are 8 bytes each

// A simulator and both clients on its line. The raw client opens the line first: the serial
// port takes the device for itself once it is open.
struct Bench {
    SimProcess sim;
    SimProcess rawSim;  // over TCP a server takes one client: the raw client gets its own
    RawClient raw;
    std::unique_ptr<HeadlessLink> console;

    bool start(const BenchSetup& setup, const std::vector<std::string>& args,
               bool ownServers = false) {
        std::string error;
        const bool ok = sim.start(setup.simProgram(), args, &error) &&
                        (!ownServers || rawSim.start(setup.simProgram(), args, &error)) &&
                        raw.open(ownServers ? rawSim.path() : sim.path(), &error);
        if (!ok) {
            std::fprintf(stderr, "korvel-bench: %s\n", error.c_str());
            return false;
        }
        console = std::make_unique<HeadlessLink>(QString::fromStdString(sim.path()));
        return true;
    }
};

// Both clients' figures: per repetition, and the round trips of all repetitions pooled.
struct Comparison {
    std::vector<Batch> raw, link;
    std::vector<double> ratio;  // per repetition
    std::vector<double> rawRtt, linkRtt;

    double rawMedian() const { return median(rawRtt); }
    double linkMedian() const { return median(linkRtt); }
    double ratioMedian() const { return median(ratio); }
    int failures() const {
        int f = 0;
        for (const Batch& b : raw) f += b.failures;
        for (const Batch& b : link) f += b.failures;
        return f;
    }
    // The median over the repetitions of one figure of a batch.
    template <typename F>
    static double figure(const std::vector<Batch>& batches, F&& of) {
        std::vector<double> v;
        for (const Batch& b : batches) v.push_back(of(b));
        return median(v);
    }
};

// `reps` repetitions of both clients. In each, short blocks of the two take turns at going
// first, and the repetition's ratio is the median over neighbouring pairs of blocks of the
// ratio of their median round trips: the machine's state (other load, CPU speed, where the
// simulator runs) changes by the second, and a pair of blocks sees the same state.
Comparison compare(Bench& b, const std::string& request, int n, int reps) {
    const auto rawOnce = [&] { return b.raw.transact(request) == 'o'; };
    const auto linkOnce = [&] { return b.console->kontrol(); };
    runBatch(kWarmUp, rawOnce);
    runBatch(kWarmUp, linkOnce);
    Comparison c;
    const int block = std::max(1, std::min(n, kBlock));
    for (int r = 0; r < reps; ++r) {
        Meter raw, link;
        std::vector<double> pairs;
        for (int done = 0, i = 0; done < n; done += block, ++i) {
            const int size = std::min(block, n - done);
            double rawBlock = 0, linkBlock = 0;
            if ((i + r) % 2 == 0) {
                rawBlock = raw.run(size, rawOnce);
                linkBlock = link.run(size, linkOnce);
            } else {
                linkBlock = link.run(size, linkOnce);
                rawBlock = raw.run(size, rawOnce);
            }
            pairs.push_back(linkBlock / rawBlock);
        }
        c.raw.push_back(raw.result());
        c.link.push_back(link.result());
        c.ratio.push_back(median(pairs));
        c.rawRtt.insert(c.rawRtt.end(), raw.samples().begin(), raw.samples().end());
        c.linkRtt.insert(c.linkRtt.end(), link.samples().begin(), link.samples().end());
    }
    return c;
}

}  // namespace

bool LinkBench::roundTrips(Report& report) {
    Bench b;
    if (!b.start(m_setup, {})) return false;
    const Comparison c = compare(b, kontrolRequest(), m_setup.transactions, m_setup.repetitions);
    const auto of = [&](const std::vector<Batch>& v, auto f) { return Comparison::figure(v, f); };
    const auto tps = [](const Batch& x) { return x.txPerSecond; };
    const auto cpu = [](const Batch& x) { return x.cpuUsPerTx; };
    const Summary raw = summarize(c.rawRtt);
    const Summary link = summarize(c.linkRtt);
    const std::string s = "round trip";
    report.row(s, "raw client median", raw.median, "us");
    report.row(s, "raw client p99", raw.p99, "us");
    report.row(s, "raw client mean", raw.mean, "us");
    report.row(s, "raw client transactions/s", of(c.raw, tps), "1/s");
    report.row(s, "raw client CPU per transaction", of(c.raw, cpu), "us");
    report.row(s, "link median", link.median, "us");
    report.row(s, "link p99", link.p99, "us");
    report.row(s, "link mean", link.mean, "us");
    report.row(s, "link transactions/s", of(c.link, tps), "1/s");
    report.row(s, "link CPU per transaction", of(c.link, cpu), "us");
    report.row(s, "link / raw (median of block ratios)", c.ratioMedian(), "x", "<= 1.3",
               c.ratioMedian() <= 1.3);
    report.row(s, "failed transactions", c.failures(), "", "0", c.failures() == 0);
    report.note("round trip, link / raw by repetition: " + formatValues(c.ratio));
    report.result("link_rtt_ratio", c.ratioMedian());
    report.result("link_rtt_median_us", c.linkMedian());
    report.result("raw_rtt_median_us", c.rawMedian());
    m_setup.rawRttMedianUs = c.rawMedian();
    return true;
}

bool LinkBench::tcpRoundTrips(Report& report) {
    // Each client needs a server of its own (a server takes one client at a time). Two server
    // processes may land on different processors, and a wake-up across processors costs tens of
    // microseconds: everything runs on one processor, so both pairs meet the same scheduling.
    cpu_set_t all, one;
    sched_getaffinity(0, sizeof all, &all);
    CPU_ZERO(&one);
    CPU_SET(0, &one);
    sched_setaffinity(0, sizeof one, &one);
    Bench b;
    const bool started = b.start(m_setup, {"--listen", "tcp://127.0.0.1:0"}, true);
    const Comparison c =
        started ? compare(b, kontrolRequest(), m_setup.transactions, m_setup.repetitions)
                : Comparison{};
    sched_setaffinity(0, sizeof all, &all);
    if (!started) return false;
    const std::string s = "round trip over tcp://";
    report.row(s, "raw socket client median", c.rawMedian(), "us");
    report.row(s, "link median", c.linkMedian(), "us");
    report.row(s, "link / raw (median of block ratios)", c.ratioMedian(), "x", "<= 1.3",
               c.ratioMedian() <= 1.3);
    report.row(s, "failed transactions", c.failures(), "", "0", c.failures() == 0);
    report.note(
        "tcp:// round trip, link / raw by repetition: " + formatValues(c.ratio) +
        "; each client has a korvel-sim --listen of its own (one client a server), all on CPU 0");
    report.result("tcp_rtt_ratio", c.ratioMedian());
    report.result("tcp_link_rtt_median_us", c.linkMedian());
    return true;
}

bool LinkBench::waiting(Report& report) {
    Bench b;
    if (!b.start(m_setup, {})) return false;
    b.console->kontrol();
    if (b.sim.control("fault prob silence 1") != std::vector<std::string>{"ok"}) return false;
    b.console->timeoutMs = kSilentTimeoutMs;
    double shortest = 1e9;
    int timeouts = 0;
    const double cpu0 = cpuUs();
    const double wall0 = wallUs();
    for (int i = 0; i < kSilentWaits; ++i) {
        const double t0 = wallUs();
        b.console->kontrol();
        shortest = std::min(shortest, (wallUs() - t0) / 1000);
        if (b.console->lastResult == link::ResultTimeout) ++timeouts;
    }
    const double cpuPerSecond = (cpuUs() - cpu0) / (wallUs() - wall0);
    const std::string s = "waiting";
    report.row(s, "time-outs of 200 ms (ResultCode 2000)", timeouts, "", "10",
               timeouts == kSilentWaits);
    report.row(s, "shortest time-out", shortest, "ms", ">= 200", shortest >= kSilentTimeoutMs);
    report.row(s, "CPU while waiting", cpuPerSecond, "s/s", "<= 0.002", cpuPerSecond <= 0.002);
    report.result("wait_cpu_per_s", cpuPerSecond);
    return true;
}

bool LinkBench::paced(Report& report) {
    Bench b;
    if (!b.start(m_setup, {"--pace", "--baud", std::to_string(kPacedBaud), "--turnaround",
                           std::to_string(kPacedTurnaroundMs)}))
        return false;
    const Comparison c = compare(b, kontrolRequest(), kPacedTransactions, m_setup.repetitions);
    const double byteUs = 10 * 1e6 / kPacedBaud;
    // On a real line the request and the reply both take their time on the wire.
    const double wireUs = kPacedTurnaroundMs * 1000 + 2 * kFrameBytes * byteUs;
    const double overheadPct = (c.linkMedian() / wireUs - 1) * 100;
    const double rawPct = (c.rawMedian() / wireUs - 1) * 100;
    const std::string s = "paced 115200";
    report.row(s, "turnaround 2 ms + 16 bytes on the wire", wireUs, "us");
    report.row(s, "raw client median", c.rawMedian(), "us");
    report.row(s, "link median", c.linkMedian(), "us");
    report.row(s, "raw client over wire + turnaround", rawPct, "%");
    report.row(s, "link over wire + turnaround", overheadPct, "%", "within 5",
               std::abs(overheadPct) <= 5);
    report.row(s, "link over raw client (median of block ratios)", (c.ratioMedian() - 1) * 100,
               "%");
    report.note("paced line, link / raw by repetition: " + formatValues(c.ratio));
    report.row(s, "failed transactions", c.failures(), "", "0", c.failures() == 0);
    report.note(
        "paced line: the pty hands the request over at once (the simulator paces only "
        "what it sends), and the simulator's pacing runs on a 1 ms timer, so its reply "
        "lands on the next whole millisecond after the turnaround; the raw client row is "
        "what the simulated line gives, the last row the console's own share");
    report.result("paced_overhead_pct", overheadPct);
    return true;
}

}  // namespace korvel::bench
