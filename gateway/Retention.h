#pragma once

#include <QObject>
#include <QTimer>

#include <memory>

#include "gateway/ListAudit.h"
#include "gateway/Store.h"

namespace korvel::gateway {

class Status;

// Keeps the store from growing for ever: at the start and then every hour, items every sink has
// delivered that are older than the retention's days are removed, in small batches between which
// the buses write (each batch one short transaction), and the freed pages given back. An item
// some sink has not delivered is kept whatever its age. Lives on the gateway's thread with its
// own connection to the store. The rows of the lists' audit trail older than that are removed
// too, once the central database has them (at once when there is none).
class Retention : public QObject {
    Q_OBJECT
public:
    static constexpr int kBatch = 500;
    static constexpr int kEveryMs = 3600 * 1000;

    Retention(QString dataDir, int days, Status* status, QObject* parent = nullptr);

    // Opens the store. False with *error.
    bool open(QString* error);
    // The sink that must have an audit row before it goes (the central database's); empty: none.
    void setAuditSink(const QString& sink) { m_auditSink = sink; }
    // A pass now, then one every hour.
    void start();
    void stop();

signals:
    void note(const QString& line);

private:
    void pass();
    void batch();
    void trimAudit();

    QString m_dataDir;
    int m_days = 0;
    Status* m_status = nullptr;
    Store m_store;
    QTimer m_every;
    QTimer m_next;  // the next batch of a pass, after the event loop's turn
    qint64 m_cutoffMs = 0;
    qint64 m_afterSeq = 0;
    qint64 m_removed = 0;  // in this pass
    bool m_faultSaid = false;
    QString m_auditSink;
    std::unique_ptr<ListAudit> m_audit;
    bool m_auditFaultSaid = false;
};

}  // namespace korvel::gateway
