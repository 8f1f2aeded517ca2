#pragma once

#include "bench/BenchSetup.h"
#include "bench/Report.h"

namespace korvel::bench {

// The whole console (window offscreen, serial port, link, handlers) clicked as the operator
// would: online monitoring against a terminal with nothing to report, and a full address search.
class WindowBench {
public:
    explicit WindowBench(BenchSetup& setup) : m_setup(setup) {}

    // "Online Start", stopped by "Online Stop" from a timer after setup.monitorMs, alternating
    // with the raw client polling the same simulator.
    bool monitoring(Report& report);
    // "Ara" over 5..254 with a time-out of 20 ms and the one terminal at 254.
    bool addressSearch(Report& report);

private:
    BenchSetup& m_setup;
};

}  // namespace korvel::bench
