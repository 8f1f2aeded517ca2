#pragma once

#include "bench/BenchSetup.h"
#include "bench/Report.h"

namespace korvel::bench {

// A card list of 10000 cards loaded into an empty terminal by a running korvel-gateway
// (`cards = FILE`) on a paced 115200 line, while a second terminal of the same bus, holding the
// list already, has cards shown to it: the load's time against `korvel import-cards` writing the
// same file into a fresh terminal of its own, and each shown card's way to the live feed.
// Minutes long: it runs only when named.
class CardsBench {
public:
    explicit CardsBench(BenchSetup& setup) : m_setup(setup) {}
    bool run(Report& report);

private:
    BenchSetup& m_setup;
};

}  // namespace korvel::bench
