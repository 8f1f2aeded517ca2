#pragma once

#include "bench/BenchSetup.h"
#include "bench/Report.h"

namespace korvel::bench {

// korvel-console started as the operator starts it, offscreen, until its window has painted
// itself (--exit-when-shown): time from the spawn to the window shown, and peak resident memory.
class StartupBench {
public:
    explicit StartupBench(BenchSetup& setup) : m_setup(setup) {}
    bool run(Report& report);

private:
    // One start: milliseconds to the "shown" line and the child's peak RSS in MB; false when the
    // program did not come up.
    bool startOnce(double* shownMs, double* rssMb);

    BenchSetup& m_setup;
};

}  // namespace korvel::bench
