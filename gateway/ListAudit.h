#pragma once

#include <QList>
#include <QSqlDatabase>
#include <QString>
#include <QVariantList>

class QMutex;

namespace korvel::gateway {

class Store;

// One operation the gateway did to a terminal's list (cards, meals) or its count: when, where,
// which entry, what it did and what became of it.
struct AuditRow {
    qint64 id = 0;  // given by the trail, rising; 0 before it is kept
    qint64 timeMs = 0;
    QString bus;
    int address = 0;
    QString list;     // "cards", "meals"
    QString entry;    // the card id, the meal entry's key; empty for a whole-list operation
    QString op;       // "write", "delete", "delete-all", "count", "read"
    QString outcome;  // "done", "refused" (the terminal said no), "failed" (no answer, port)
    QString detail;   // the terminal's answer or the failure, as said to the operator
    QString source;   // the source the entry comes from ("cards.csv:12"); empty for a delete
    bool operator==(const AuditRow&) const = default;
};

// The audit trail of list operations, a table in the store's SQLite file beside its items: a
// row per operation, kept in the order done. Writers use the store's connection in the store's
// thread and take its write lock; a read-only connection (export, next to a running gateway)
// only reads.
class ListAudit {
public:
    explicit ListAudit(Store& store);
    // Without a connection until openReadOnly.
    ListAudit() = default;
    ~ListAudit();
    ListAudit(const ListAudit&) = delete;
    ListAudit& operator=(const ListAudit&) = delete;

    // Opens the store of `dir` read-only on a connection of its own. False with error().
    bool openReadOnly(const QString& dir);
    QString error() const { return m_error; }

    // Makes the trail's table when missing. False with error().
    bool create();
    // Keeps `rows` in one transaction, in their order; their ids are set. False with error(),
    // and then none is kept.
    bool append(QList<AuditRow>& rows);
    // Keeps `rows` inside a write transaction the caller holds, with the store's write lock,
    // on this trail's connection (CardLedger::commit); their ids are set. False with error().
    bool insertInTransaction(QList<AuditRow>& rows);
    // The rows with an id above `afterId` and done at or after `sinceMs`, oldest first, at most
    // `limit`; none when the table was never made.
    QList<AuditRow> rows(qint64 afterId, qint64 sinceMs, int limit);
    // Forgets the rows done before `beforeMs`. False with error().
    bool removeBefore(qint64 beforeMs);
    // The same for the rows `sink` has already delivered: none when it never delivered any.
    bool removeDeliveredBefore(qint64 beforeMs, const QString& sink);

    // The id of the last row `sink` (the central database) has delivered; 0 when none.
    qint64 deliveredUpTo(const QString& sink);
    // Keeps that `sink` has delivered every row up to `id`. False with error().
    bool markDeliveredUpTo(const QString& sink, qint64 id);

private:
    bool hasTable();
    // Runs one writing statement under the write lock. False with error().
    bool write(const QString& sql, const QVariantList& values);

    QSqlDatabase m_db;
    QMutex* m_writeLock = nullptr;  // none on a read-only connection
    QString m_error;
};

}  // namespace korvel::gateway
