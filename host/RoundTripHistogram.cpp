#include "host/RoundTripHistogram.h"

#include <cmath>

namespace korvel::host {

namespace {

constexpr double kBinsPerE = 100.0;

// The lower edge of bin `bin`, us.
double edgeUs(double bin) { return std::expm1(bin / kBinsPerE); }

}  // namespace

void RoundTripHistogram::add(qint64 elapsedUs) {
    const qint64 us = qMax<qint64>(elapsedUs, 0);
    const int bin = qMin(kBins - 1, int(std::floor(std::log1p(double(us)) * kBinsPerE)));
    ++m_bins[size_t(bin)];
    ++m_count;
    m_sumUs += quint64(us);
}

void RoundTripHistogram::clear() {
    m_bins.fill(0);
    m_count = 0;
    m_sumUs = 0;
}

double RoundTripHistogram::percentileMs(double p) const {
    if (m_count == 0) return 0.0;
    const double wanted = qMax(1.0, std::ceil(qBound(0.0, p, 100.0) / 100.0 * double(m_count)));
    quint64 seen = 0;
    int bin = 0;
    for (; bin < kBins - 1; ++bin) {
        seen += m_bins[size_t(bin)];
        if (double(seen) >= wanted) break;
    }
    return edgeUs(bin + 0.5) / 1000.0;
}

quint64 RoundTripHistogram::countAtMost(double ms) const {
    quint64 n = 0;
    // Bin i lies wholly at or under `ms` when its upper edge (the lower edge of i + 1) does.
    for (int bin = 0; bin < kBins && edgeUs(bin + 1) <= ms * 1000.0 * (1 + 1e-12); ++bin)
        n += m_bins[size_t(bin)];
    return n;
}

double RoundTripHistogram::edgeAtMostMs(double ms) {
    if (ms * 1000.0 < edgeUs(1)) return 0.0;
    const int bin = qMin(kBins, int(std::floor(std::log1p(ms * 1000.0) * kBinsPerE + 1e-9)));
    return edgeUs(bin) / 1000.0;
}

}  // namespace korvel::host
