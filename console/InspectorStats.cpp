/*
 * Accumulates the inspector's statistics: reset() opens a span on the caller's millisecond clock,
 * add() counts each finished transaction into it, and the getters derive the poll rate and
 * round-trip percentiles from those counts.
 */
#include "console/InspectorStats.h"

#include "protocol/Vocabulary.h"

namespace korvel::console {

void InspectorStats::reset(qint64 nowMs) {
    m_startMs = m_lastMs = nowMs;
    m_transactions = m_polls = 0;
    m_failures.clear();
    m_rtt.clear();
}

void InspectorStats::add(const link::Request& request, const link::Outcome& outcome, qint64 nowMs) {
    ++m_transactions;
    m_lastMs = nowMs;
    if (!request.payload.isEmpty() && quint8(request.payload[0]) == protocol::code::kPoll)
        ++m_polls;
    // Only a nonzero result code that outcome.ok() rejects is tallied; sends with no awaited reply
    // stay out of the round-trip histogram.
    if (outcome.resultCode != 0 && !outcome.ok()) ++m_failures[outcome.resultCode];
    if (!request.awaitReply) return;
    m_rtt.add(outcome.elapsedUs);
}

double InspectorStats::pollsPerSecond() const {
    const double seconds = double(m_lastMs - m_startMs) / 1000.0;
    return seconds > 0 ? double(m_polls) / seconds : 0.0;
}

double InspectorStats::rttPercentileMs(double p) const { return m_rtt.percentileMs(p); }

}  // namespace korvel::console
