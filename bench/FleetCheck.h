#pragma once

#include <QString>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace korvel::bench {

// What each gateway's local store holds at the end of a fleet run: its identity and its seqs.
struct FleetStore {
    QString storeId;
    std::set<qint64> seqs;
};

// An item as PostgreSQL or the subscriber has it. `storeId` is empty for the subscriber, whose
// messages name the gateway only.
struct FleetCopy {
    QString gateway;
    QString storeId;
    qint64 seq = 0;
};

// The outcome of comparing the stores with the database's rows and the subscriber's messages.
struct FleetCheckResult {
    qint64 storeItems = 0;
    qint64 pgMissing = 0;    // stored, not in the database
    qint64 pgDoubled = 0;    // extra rows of a (store id, seq) that is there
    qint64 pgUnknown = 0;    // rows of no store's (store id, seq)
    qint64 mqttMissing = 0;  // stored, never at the subscriber
    qint64 mqttRepeats = 0;  // repeats of a (gateway, seq), dropped as a subscriber does
    qint64 mqttUnknown = 0;  // messages of no stored (gateway, seq)
    bool passed() const {
        return pgMissing == 0 && pgDoubled == 0 && pgUnknown == 0 && mqttMissing == 0 &&
               mqttUnknown == 0;
    }
    std::string summary() const;
};

// Every stored item must be in the database exactly once by (store id, seq), and at the
// subscriber at least once by (gateway, seq). `stores` is keyed by the gateway's name.
FleetCheckResult checkFleet(const std::map<QString, FleetStore>& stores,
                            const std::vector<FleetCopy>& pgRows,
                            const std::vector<FleetCopy>& messages);

}  // namespace korvel::bench
