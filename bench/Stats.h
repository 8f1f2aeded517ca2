#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace korvel::bench {

// Median, 99th percentile (nearest rank) and mean of a set of samples; 0 for an empty set.
struct Summary {
    double median = 0;
    double p99 = 0;
    double mean = 0;
};
Summary summarize(std::vector<double> samples);
double median(std::vector<double> samples);

// Monotonic wall clock in microseconds.
double wallUs();
// CPU time (user + system) of this process so far, in microseconds, from getrusage.
double cpuUs();

// One batch of request/reply transactions.
struct Batch {
    Summary rttUs;           // round trip per transaction
    double txPerSecond = 0;  // transactions over the batch's wall time
    double cpuUsPerTx = 0;   // process CPU over the batch, per transaction
    int failures = 0;        // transactions without the expected reply
};

// Times transactions of one client, in as many blocks as the caller likes: blocks of two
// clients taken in turns share whatever else the machine is doing at the time.
class Meter {
public:
    // Runs `n` transactions of `transact` (true: the expected reply came), timing each. Returns
    // the median round trip of these `n`.
    template <typename F>
    double run(int n, F&& transact) {
        const std::size_t first = m_rttUs.size();
        const double cpu0 = cpuUs();
        const double wall0 = wallUs();
        for (int i = 0; i < n; ++i) {
            const double t0 = wallUs();
            if (!transact()) ++m_failures;
            m_rttUs.push_back(wallUs() - t0);
        }
        m_wallUs += wallUs() - wall0;
        m_cpuUs += cpuUs() - cpu0;
        return median(std::vector<double>(m_rttUs.begin() + std::ptrdiff_t(first), m_rttUs.end()));
    }
    Batch result() const;
    const std::vector<double>& samples() const { return m_rttUs; }

private:
    std::vector<double> m_rttUs;
    double m_wallUs = 0;
    double m_cpuUs = 0;
    int m_failures = 0;
};

// `n` transactions in one block.
template <typename F>
Batch runBatch(int n, F&& transact) {
    Meter m;
    m.run(n, transact);
    return m.result();
}

}  // namespace korvel::bench
