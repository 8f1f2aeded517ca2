#pragma once

#include <QList>
#include <QSqlDatabase>
#include <QString>
#include <optional>

#include "gateway/CardPlan.h"
#include "gateway/ListAudit.h"

class QMutex;

namespace korvel::gateway {

class Store;
class ListAudit;

// One change of a terminal's ledger, as a slice of an apply keeps it.
struct LedgerChange {
    enum class Kind { Written, Deleted, Cleared, Counted };
    Kind kind = Kind::Written;
    QString id;       // Written, Deleted
    QByteArray hash;  // Written
    int count = 0;    // Counted
    qint64 timeMs = 0;
};

// What the gateway wrote to each terminal's card list, kept in the store's SQLite file beside
// its items: per terminal (bus, address) and card id, the written fields' hash and the time
// written, and the last card count read. The terminals cannot list their cards, so this is what
// a plan compares the source with.
class CardLedger {
public:
    // On the store's connection, in the store's thread; writes take the store's write lock.
    explicit CardLedger(Store& store);
    // Without a connection until openReadOnly.
    CardLedger() = default;
    ~CardLedger();
    CardLedger(const CardLedger&) = delete;
    CardLedger& operator=(const CardLedger&) = delete;

    // Opens the store of `dir` read-only on a connection of its own: no table is made, nothing
    // written and no lock taken, so it reads next to a running gateway. False with error() when
    // there is no store there or it cannot be read.
    bool openReadOnly(const QString& dir);
    QString error() const { return m_error; }

    // Makes the ledger's tables when missing. False with error().
    bool create();

    // A card written to a terminal (added or replaced), with its fields' cardHash.
    bool written(const QString& bus, int address, const QString& id, const QByteArray& hash,
                 qint64 timeMs);
    // A card deleted from a terminal.
    bool deleted(const QString& bus, int address, const QString& id);
    // Every card of a terminal deleted at once.
    bool cleared(const QString& bus, int address);
    // The card count a terminal reported.
    bool counted(const QString& bus, int address, int count, qint64 timeMs);

    // `changes` of one terminal and the audit rows that tell them, in one transaction: a slice
    // of an apply costs one write to disk, not one per card. False with error(); then nothing
    // of it is kept.
    bool commit(const QString& bus, int address, const QList<LedgerChange>& changes,
                ListAudit& audit, QList<AuditRow>& rows);

    // A terminal's cards by id; none when the ledger's tables were never made.
    QList<LedgerCard> cards(const QString& bus, int address);
    // The last count read from a terminal, if any.
    std::optional<CardCount> lastCount(const QString& bus, int address);

private:
    bool hasTables();
    bool run(const QString& sql, const QVariantList& values);
    bool exec(const QString& sql, const QVariantList& values);  // the lock already taken
    bool apply(const QString& bus, int address, const LedgerChange& change);

    QSqlDatabase m_db;
    QMutex* m_writeLock = nullptr;  // none on a read-only connection
    QString m_error;
};

}  // namespace korvel::gateway
