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
    bool monitoring(Report& report) { return monitoring(report, false); }
    // The same with the inspector window shown over the link.
    bool monitoringWithInspector(Report& report) { return monitoring(report, true); }
    // "Ara" over 5..254 with a time-out of 20 ms and the one terminal at 254.
    bool addressSearch(Report& report);

private:
    bool monitoring(Report& report, bool inspector);

    BenchSetup& m_setup;
};

}  // namespace korvel::bench
