#pragma once

#include <QDeadlineTimer>
#include <QString>
#include <atomic>

#include "gateway/ListAudit.h"

typedef struct pg_conn PGconn;

namespace korvel::gateway {

class Store;

// Copies the store's audit trail of list operations into the central database's
// korvel_list_audit, in the order of the rows' ids, a batch at a time (one INSERT ... ON
// CONFLICT DO NOTHING, keyed by the store's identity and the row's id), then keeps how far it
// got in the store. A crash between the two only repeats rows the key makes harmless. Runs
// beside the items in the PostgreSQL sink's thread, on its connections.
class CentralAudit {
public:
    static constexpr int kBatch = 500;
    enum class Outcome { Sent, Refused, Lost };

    CentralAudit(Store& store, QString gateway, QString storeId);

    // Sends the next batch of rows the database lacks; *more when there may be others after
    // it. Refused (the database answered with an error) or Lost (no answer) with *why; a store
    // that cannot read or keep its mark now is Sent, and the rows go again later.
    Outcome deliver(PGconn* connection, QDeadlineTimer deadline, const std::atomic<bool>* abandon,
                    bool* more, QString* why);

    // The name of the database in the store's marks.
    static QString sinkName() { return QStringLiteral("postgres"); }

private:
    ListAudit m_trail;
    QString m_gateway;
    QString m_storeId;
};

}  // namespace korvel::gateway
