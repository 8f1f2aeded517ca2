#pragma once

#include <array>

namespace korvel::gateway {

// The lists a terminal keeps, the operations done to them and how they ended, as audit rows name
// them (metric labels).
constexpr std::array<const char*, 2> kListNames{"cards", "meals"};
constexpr std::array<const char*, 5> kListOps{"write", "delete", "delete-all", "count", "read"};
constexpr std::array<const char*, 3> kListOutcomes{"done", "refused", "failed"};
constexpr int kListOperationKinds = int(kListNames.size() * kListOps.size() * kListOutcomes.size());
// The place of (list, op, outcome) in TerminalStatus::listOperations, by their places above.
constexpr int listOperationIndex(int list, int op, int outcome) {
    return (list * int(kListOps.size()) + op) * int(kListOutcomes.size()) + outcome;
}

}  // namespace korvel::gateway
