/*
 * Compares each gateway's final store with the PostgreSQL rows and the subscriber's messages and
 * counts every kind of mismatch, matching rows by (store id, seq) and messages by (gateway name,
 * seq); summary() puts the counts in one line.
 */
#include "bench/FleetCheck.h"

#include <QStringList>

namespace korvel::bench {

std::string FleetCheckResult::summary() const {
    return QStringLiteral(
               "%1 stored items; PostgreSQL: %2 missing, %3 doubled, %4 of no store; MQTT: %5 "
               "missing, %6 of no store (%7 repeats dropped)")
        .arg(storeItems)
        .arg(pgMissing)
        .arg(pgDoubled)
        .arg(pgUnknown)
        .arg(mqttMissing)
        .arg(mqttUnknown)
        .arg(mqttRepeats)
        .toStdString();
}

// Database rows are tallied per key first, so a key stored three times adds 2 to pgDoubled;
// messages are deduplicated before the stores are walked, so mqttMissing sees each (gateway, seq)
// once.
FleetCheckResult checkFleet(const std::map<QString, FleetStore>& stores,
                            const std::vector<FleetCopy>& pgRows,
                            const std::vector<FleetCopy>& messages) {
    FleetCheckResult r;
    std::map<std::pair<QString, qint64>, int> inDb;
    for (const FleetCopy& row : pgRows) ++inDb[{row.storeId, row.seq}];
    std::set<std::pair<QString, qint64>> atBroker;
    for (const FleetCopy& m : messages) {
        const auto found = stores.find(m.gateway);
        if (found == stores.end() || !found->second.seqs.count(m.seq))
            ++r.mqttUnknown;
        else if (!atBroker.insert({m.gateway, m.seq}).second)
            ++r.mqttRepeats;
    }
    qint64 matchedRows = 0;
    for (const auto& [gateway, store] : stores) {
        r.storeItems += qint64(store.seqs.size());
        for (const qint64 seq : store.seqs) {
            const auto row = inDb.find({store.storeId, seq});
            if (row == inDb.end()) {
                ++r.pgMissing;
            } else {
                r.pgDoubled += row->second - 1;
                matchedRows += row->second;
            }
            if (!atBroker.count({gateway, seq})) ++r.mqttMissing;
        }
    }
    // Rows left after every stored key claims all its copies belong to no store: seqs {1,2} with
    // rows (s,1), (s,1), (s,9) give 1 doubled, 1 missing, 2 matched and 1 unknown.
    r.pgUnknown = qint64(pgRows.size()) - matchedRows;
    return r;
}

}  // namespace korvel::bench
