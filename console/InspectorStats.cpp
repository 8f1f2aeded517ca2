#include "console/InspectorStats.h"

#include <cmath>

#include "protocol/Vocabulary.h"

namespace korvel::console {

namespace {

constexpr double kBinsPerE = 100.0;

}  // namespace

void InspectorStats::reset(qint64 nowMs) {
    m_startMs = m_lastMs = nowMs;
    m_transactions = m_polls = m_timed = 0;
    m_failures.clear();
    m_bins.fill(0);
}

void InspectorStats::add(const link::Request& request, const link::Outcome& outcome, qint64 nowMs) {
    ++m_transactions;
    m_lastMs = nowMs;
    if (!request.payload.isEmpty() && quint8(request.payload[0]) == protocol::code::kPoll)
        ++m_polls;
    if (outcome.resultCode != 0 && !outcome.ok()) ++m_failures[outcome.resultCode];
    if (!request.awaitReply) return;
    const double us = double(qMax<qint64>(outcome.elapsedUs, 0));
    const int bin = qMin(kBins - 1, int(std::lround(std::log1p(us) * kBinsPerE)));
    ++m_bins[size_t(bin)];
    ++m_timed;
}

double InspectorStats::pollsPerSecond() const {
    const double seconds = double(m_lastMs - m_startMs) / 1000.0;
    return seconds > 0 ? m_polls / seconds : 0.0;
}

double InspectorStats::rttPercentileMs(double p) const {
    if (m_timed == 0) return 0.0;
    // The smallest bin that holds at least p % of the round trips.
    const double wanted = std::ceil(qBound(0.0, p, 100.0) / 100.0 * m_timed);
    int seen = 0;
    for (int bin = 0; bin < kBins; ++bin) {
        seen += m_bins[size_t(bin)];
        if (seen >= qMax(1.0, wanted)) return std::expm1(bin / kBinsPerE) / 1000.0;
    }
    return std::expm1((kBins - 1) / kBinsPerE) / 1000.0;
}

}  // namespace korvel::console
