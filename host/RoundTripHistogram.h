#pragma once

#include <QtGlobal>
#include <array>

namespace korvel::host {

// Round trips in fixed memory, for runs that last for months: logarithmic bins about 1 % wide
// (bin i holds e^(i/100) - 1 <= us < e^((i+1)/100) - 1), from 1 us to beyond the longest time-out,
// with 64-bit counts. Percentiles are good to half a bin (0.5 %). Every bin edge can be the upper
// bound ("le") of a Prometheus histogram bucket: countAtMost() of an edge is exact.
class RoundTripHistogram {
public:
    void add(qint64 elapsedUs);
    void clear();

    quint64 count() const { return m_count; }
    // The sum of every round trip added, ms (a Prometheus histogram's _sum).
    double sumMs() const { return double(m_sumUs) / 1000.0; }
    // The round trip at percentile p (0..100), ms: the middle of the smallest bin that holds at
    // least p % of them (nearest rank); 0 without any.
    double percentileMs(double p) const;
    // Round trips in the bins whose upper edge is at most `ms`: those under edgeAtMostMs(ms).
    quint64 countAtMost(double ms) const;
    // The greatest bin edge not above `ms` (0 below the first edge): a bucket bound that
    // countAtMost() counts exactly.
    static double edgeAtMostMs(double ms);

private:
    static constexpr int kBins = 2200;  // e^22 us, about 1 h: beyond the longest time-out

    std::array<quint64, kBins> m_bins{};
    quint64 m_count = 0;
    quint64 m_sumUs = 0;
};

}  // namespace korvel::host
