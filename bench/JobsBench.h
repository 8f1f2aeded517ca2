#pragma once

#include "bench/BenchSetup.h"
#include "bench/Report.h"

namespace korvel::bench {

// The host jobs against korvel-sim: the scan's cost beyond its time-outs, the monitor's polls
// against the raw client polling the same terminals, and log collection (fsync included)
// against what a paced line allows; resident memory over a long monitor run.
class JobsBench {
public:
    explicit JobsBench(BenchSetup& setup) : m_setup(setup) {}

    // A scan of `scanAddresses` (default 250) addresses at the five speeds, 20 ms time-out.
    bool scan(Report& report);
    bool monitor(Report& report);
    // Resident memory over a monitor run of soakMs: flat, whatever the number of polls.
    bool monitorMemory(Report& report);
    bool collect(Report& report);

    int scanAddresses = 250;
    int soakMs = 60000;

private:
    BenchSetup& m_setup;
};

}  // namespace korvel::bench
