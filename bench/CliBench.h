#pragma once

#include <string>
#include <vector>

#include "bench/BenchSetup.h"
#include "bench/Report.h"

namespace korvel::bench {

// korvel started as a script starts it, against korvel-sim on a pty: the wall time of one
// `korvel check` from the spawn to the exit, in turns with a short pyserial script and a raw C
// client doing the same request; and the cost of one request inside `batch` next to the raw
// client's round trip on the same simulator.
class CliBench {
public:
    explicit CliBench(BenchSetup& setup) : m_setup(setup) {}
    bool run(Report& report);
    // Runs `program` with `args` (output to /dev/null) and returns its wall time in ms from the
    // spawn to the exit, or -1 when it did not exit with status 0.
    static double spawnOnce(const std::string& program, const std::vector<std::string>& args);

private:
    // Runs korvel with `args` the same way.
    double runOnce(const std::vector<std::string>& args);
    // korvel check, the pyserial script and the raw client in turns on `port`.
    void compareCheck(const std::string& port, Report& report);

    BenchSetup& m_setup;
};

}  // namespace korvel::bench
