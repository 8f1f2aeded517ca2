#pragma once

#include <QDeadlineTimer>
#include <QString>
#include <atomic>

typedef struct pg_conn PGconn;

namespace korvel::gateway {

// The central store's tables, as docs/gateway.md describes them: korvel_schema (the version),
// korvel_items (one row per stored item of every gateway), korvel_card_lists (the card lists
// gateways read, with triggers that notify kCardListChannel) and korvel_list_audit (every
// gateway's audit trail).
struct PostgresSchema {
    static constexpr int kVersion = 3;
    // Where a change of korvel_card_lists is announced, the list's name as the payload (empty:
    // every list).
    static constexpr const char* kCardListChannel = "korvel_card_lists";

    enum class Outcome { Ready, Newer, Failed };
    struct Result {
        Outcome outcome = Outcome::Failed;
        QString error;
    };

    // Creates the tables or upgrades them to kVersion, in one transaction under an advisory
    // lock, so gateways starting at once on an empty database take turns. A database whose
    // version is above kVersion is left as it is (Newer). Each statement waits at most until
    // `deadline`, or less once `*abandon` is true.
    static Result prepare(PGconn* connection, QDeadlineTimer deadline,
                          const std::atomic<bool>* abandon);
};

}  // namespace korvel::gateway
