#pragma once

#include <string>

namespace korvel::bench {

// What every section of a run shares: where the programs are, how much to measure, and the
// raw client's figures that later sections compare against.
struct BenchSetup {
    std::string binDir;  // korvel-sim and korvel-console live here
    int transactions = 2000;
    int repetitions = 5;
    int monitorMs = 2000;       // length of one online monitoring run
    double rawRttMedianUs = 0;  // set by the round-trip section

    std::string simProgram() const { return binDir + "/korvel-sim"; }
    std::string consoleProgram() const { return binDir + "/korvel-console"; }
};

// The "Kontrol" request to the default address 150 (code 10), as a byte string.
std::string kontrolRequest(int address = 150);
// The poll of online monitoring (code 11) to address 150.
std::string pollRequest();

}  // namespace korvel::bench
