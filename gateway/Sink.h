#pragma once

#include <QObject>
#include <QString>
#include <atomic>

#include "gateway/StoredItem.h"

namespace korvel::gateway {

// One output of the store's outbox. Every stored item has a pending outbox row per sink name; a
// sink takes its pending items from the store oldest first, delivers them, and marks them sent
// once the far end has them, so what it has not confirmed is delivered again after a lost
// connection or a restart. The gateway treats every sink alike: it registers the name with the
// store and the status, offers it every item a bus has stored, shows its connection,
// backlog and delivered count, and stops it after the buses and before the goodbye. A sink may
// do its work in a thread of its own; its public functions are called on the gateway's thread.
class Sink : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // The sink's name in the outbox, the status and the metrics ("mqtt", "postgres").
    virtual QString name() const = 0;
    // Before any bus starts: opens what the sink needs, such as its own connection to the store
    // in `dataDir`. False with *error when it cannot.
    virtual bool open(const QString& dataDir, QString* error) = 0;
    // Begins delivering whatever is pending, now and whenever the far end is reachable.
    virtual void start() = 0;
    // After the buses have ended: delivers what it still can within the sink's own bound, then
    // stopped(). Called once.
    virtual void stop() = 0;
    // Items delivered and marked sent since the start; from any thread.
    qint64 deliveredCount() const { return m_delivered.load(); }

public slots:
    // New items may be pending.
    virtual void kick() = 0;
    // `item` has just been committed with its outbox rows: new items are pending. A sink may
    // deliver it from memory instead of reading it back; by default it is a kick.
    virtual void offer(const korvel::gateway::StoredItem& item) {
        Q_UNUSED(item);
        kick();
    }

signals:
    void connectionChanged(bool connected);
    void note(const QString& line);
    // Why the sink fails in a way that will not mend by itself (a refused login); empty once it
    // works again. The status server's health shows it.
    void failing(const QString& why);
    // The local store failed: the gateway cannot go on.
    void failed(const QString& error);
    void stopped();

protected:
    // `count` more items are marked sent in the store.
    void countDelivered(qsizetype count) { m_delivered += count; }

private:
    std::atomic<qint64> m_delivered{0};
};

}  // namespace korvel::gateway
