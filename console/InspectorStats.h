#pragma once

#include <QMap>

#include "host/RoundTripHistogram.h"
#include "link/engine/Request.h"

namespace korvel::console {

// Counters of the inspector's statistics page: transactions, polls per second, failures by
// result code and round-trip percentiles, since start or the last reset. Round trips go into the
// host layer's histogram (host::RoundTripHistogram), so months of traffic take a fixed amount of
// memory; every counter is 64-bit.
class InspectorStats {
public:
    explicit InspectorStats(qint64 nowMs = 0) { reset(nowMs); }

    void reset(qint64 nowMs);
    // Counts one finished transaction; `nowMs` on the same clock as reset().
    void add(const link::Request& request, const link::Outcome& outcome, qint64 nowMs);

    qint64 transactions() const { return m_transactions; }
    qint64 polls() const { return m_polls; }
    // Polls per second between the reset and the last transaction counted.
    double pollsPerSecond() const;
    // Link failures by result code (2000, 2001, ...).
    const QMap<int, qint64>& failures() const { return m_failures; }
    // Round trip of awaited transactions at percentile p (0..100), ms; 0 without any.
    double rttPercentileMs(double p) const;

private:
    qint64 m_startMs = 0;
    qint64 m_lastMs = 0;
    qint64 m_transactions = 0;
    qint64 m_polls = 0;
    QMap<int, qint64> m_failures;
    host::RoundTripHistogram m_rtt;
};

}  // namespace korvel::console
