#pragma once

#include <QtGlobal>
#include <array>

namespace korvel::gateway {

// Round trips counted under round bounds (1, 2.5 and 5 times a power of ten, 0.5 ms to 10 s):
// the buckets of the round-trip histogram in /metrics, each count exact for its bound.
class RoundTripBuckets {
public:
    static constexpr std::array<qint64, 14> kBoundsUs = {500,     1000,    2500,    5000,    10000,
                                                         25000,   50000,   100000,  250000,  500000,
                                                         1000000, 2500000, 5000000, 10000000};

    void add(qint64 elapsedUs);
    // Round trips of at most kBoundsUs[bound].
    quint64 countAtMost(size_t bound) const;

private:
    std::array<quint64, kBoundsUs.size()> m_counts{};  // by the smallest bound that holds them
};

}  // namespace korvel::gateway
