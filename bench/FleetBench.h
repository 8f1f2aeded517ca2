#pragma once

#include "bench/BenchSetup.h"
#include "bench/Report.h"

namespace korvel::bench {

// A campus of gateways on one broker and one database: N korvel-gateway processes, each with
// two paced buses of eight korvel-sim terminals, cards, keypad codes and log records arriving
// all the time; mid-run the database is stopped, then the broker, then one gateway is killed and
// started again. At the end every stored item must be in PostgreSQL exactly once and at a
// persistent MQTT subscriber. Run only when named (`bench/run fleet`): it takes minutes.
class FleetBench {
public:
    explicit FleetBench(BenchSetup& setup) : m_setup(setup) {}
    bool run(Report& report);

    int gateways = 8;
    int logsPerSecond = 10;  // log records per second per bus, beside a card and a keypad code
    bool quick = false;      // outages of seconds instead of a minute, for a try-out

private:
    BenchSetup& m_setup;
};

}  // namespace korvel::bench
