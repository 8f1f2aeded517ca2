#pragma once

#include "bench/BenchSetup.h"
#include "bench/Report.h"

namespace korvel::bench {

// The console's link without a window against korvel-sim on a pty, next to the raw client on
// the same simulator: round trips, the cost of waiting on a silent terminal, and a line paced
// at 115200.
class LinkBench {
public:
    explicit LinkBench(BenchSetup& setup) : m_setup(setup) {}

    // Round trips of "Kontrol" through SendCommand and through the raw client, alternating;
    // sets setup.rawRttMedianUs. False when the simulator could not be started.
    bool roundTrips(Report& report);
    // The same over tcp:// to korvel-sim --listen, against a raw socket client.
    bool tcpRoundTrips(Report& report);
    // Ten time-outs of 200 ms against a terminal that never answers.
    bool waiting(Report& report);
    // "Kontrol" against a simulator that paces its bytes at 115200 with a 2 ms turnaround.
    bool paced(Report& report);

private:
    BenchSetup& m_setup;
};

}  // namespace korvel::bench
