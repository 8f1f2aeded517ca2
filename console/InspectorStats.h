#pragma once

#include <QMap>
#include <array>

#include "link/Request.h"

namespace korvel::console {

// Counters of the inspector's statistics page: transactions, polls per second, failures by
// result code and round-trip percentiles, since start or the last reset. Round trips go into
// logarithmic bins (about 1 % wide), so hours of traffic take a fixed amount of memory.
class InspectorStats {
public:
    explicit InspectorStats(qint64 nowMs = 0) { reset(nowMs); }

    void reset(qint64 nowMs);
    // Counts one finished transaction; `nowMs` on the same clock as reset().
    void add(const link::Request& request, const link::Outcome& outcome, qint64 nowMs);

    int transactions() const { return m_transactions; }
    int polls() const { return m_polls; }
    // Polls per second between the reset and the last transaction counted.
    double pollsPerSecond() const;
    // Link failures by result code (2000, 2001, ...).
    const QMap<int, int>& failures() const { return m_failures; }
    // Round trip of awaited transactions at percentile p (0..100), ms; 0 without any.
    double rttPercentileMs(double p) const;

private:
    static constexpr int kBins = 2200;  // e^(2200/100) us: beyond the longest time-out

    qint64 m_startMs = 0;
    qint64 m_lastMs = 0;
    int m_transactions = 0;
    int m_polls = 0;
    int m_timed = 0;
    QMap<int, int> m_failures;
    std::array<int, kBins> m_bins{};
};

}  // namespace korvel::console
