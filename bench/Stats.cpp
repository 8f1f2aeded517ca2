/*
 * Sorts samples into median, nearest-rank 99th percentile and mean, and turns a Meter's collected
 * round trips, wall time and process CPU into per-transaction figures. The clocks come from
 * steady_clock and getrusage.
 */
#include "bench/Stats.h"

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <numeric>

namespace korvel::bench {

Summary summarize(std::vector<double> samples) {
    Summary s;
    // An empty set returns the zeroed Summary before any indexing.
    if (samples.empty()) return s;
    std::sort(samples.begin(), samples.end());
    const std::size_t n = samples.size();
    s.median = n % 2 ? samples[n / 2] : (samples[n / 2 - 1] + samples[n / 2]) / 2;
    // Nearest rank, ceil(0.99·n) − 1 as an index: n = 10 gives 1089/100 − 1 = 9, the largest; n =
    // 200 gives 19899/100 − 1 = 197.
    s.p99 = samples[std::min(n - 1, (n * 99 + 99) / 100 - 1)];
    s.mean = std::accumulate(samples.begin(), samples.end(), 0.0) / double(n);
    return s;
}

double median(std::vector<double> samples) { return summarize(std::move(samples)).median; }

Batch Meter::result() const {
    Batch b;
    const double n = double(m_rttUs.size());
    // A meter that ran nothing returns a zeroed Batch, before the divisions by n.
    if (n == 0) return b;
    b.rttUs = summarize(m_rttUs);
    b.txPerSecond = n / (m_wallUs / 1e6);
    b.cpuUsPerTx = m_cpuUs / n;
    b.failures = m_failures;
    return b;
}

double wallUs() {
    using namespace std::chrono;
    return duration<double, std::micro>(steady_clock::now().time_since_epoch()).count();
}

double cpuUs() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    const auto us = [](const timeval& t) { return double(t.tv_sec) * 1e6 + double(t.tv_usec); };
    return us(u.ru_utime) + us(u.ru_stime);
}

}  // namespace korvel::bench
