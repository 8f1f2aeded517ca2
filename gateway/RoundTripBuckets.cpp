#include "gateway/RoundTripBuckets.h"

#include <algorithm>

namespace korvel::gateway {

void RoundTripBuckets::add(qint64 elapsedUs) {
    const auto bound = std::lower_bound(kBoundsUs.cbegin(), kBoundsUs.cend(), elapsedUs);
    // Beyond the last bound: counted by +Inf alone, which is the histogram's count.
    if (bound != kBoundsUs.cend()) ++m_counts[size_t(bound - kBoundsUs.cbegin())];
}

quint64 RoundTripBuckets::countAtMost(size_t bound) const {
    quint64 n = 0;
    for (size_t i = 0; i <= bound && i < m_counts.size(); ++i) n += m_counts[i];
    return n;
}

}  // namespace korvel::gateway
