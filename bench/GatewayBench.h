#pragma once

#include <QString>

#include "bench/BenchSetup.h"
#include "bench/Report.h"

namespace korvel::bench {

// Median time of one durable store commit (WAL, synchronous FULL) at `dir`, as each record
// costs before its acknowledgement and each slice of a card list at its end: the disk's share.
double commitMedianMs(const QString& dir);

// korvel-gateway against korvel-sim and a real mosquitto, all as processes, with a subscriber
// in this process: event latency, log records drained on a paced line against what the wire
// allows, CPU per polled terminal, and the store's backlog delivered after a broker outage; and
// the status page's cost to polling (GatewayPageBench), which needs no broker.
class GatewayBench {
public:
    explicit GatewayBench(BenchSetup& setup) : m_setup(setup) {}
    bool run(Report& report);
    // The broker outage's backlog alone, beside mosquitto_pub, with the polls meanwhile.
    bool backlog(Report& report);

private:
    bool latency(Report& report);
    bool drain(Report& report, int intervalMs);
    bool cpu(Report& report);

    BenchSetup& m_setup;
};

}  // namespace korvel::bench
