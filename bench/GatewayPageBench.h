#pragma once

#include "bench/BenchSetup.h"
#include "bench/Report.h"

namespace korvel::bench {

// The status page's cost to polling: korvel-gateway with --http polling korvel-sim terminals on
// a paced 115200 line back to back, as processes; polls per second counted by the terminals with a
// page connected and updating (the /live WebSocket, and GET /api/status twice a second standing in
// for the browser) over polls per second without, in alternating phases of one run.
bool gatewayPagePollRatio(const BenchSetup& setup, Report& report);

}  // namespace korvel::bench
