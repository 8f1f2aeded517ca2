#pragma once

#include "bench/BenchSetup.h"
#include "bench/Report.h"

namespace korvel::bench {

// korvel-gateway's central store against a throw-away PostgreSQL 15 cluster: the rate at which
// a backlog taken while the database was down goes into it once it is back.
class PostgresBench {
public:
    explicit PostgresBench(BenchSetup& setup) : m_setup(setup) {}
    bool run(Report& report);

private:
    BenchSetup& m_setup;
};

}  // namespace korvel::bench
