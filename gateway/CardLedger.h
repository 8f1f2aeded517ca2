#pragma once

#include <QList>
#include <QSqlDatabase>
#include <QString>
#include <optional>

#include "gateway/CardPlan.h"

class QMutex;

namespace korvel::gateway {

class Store;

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

    // A terminal's cards by id; none when the ledger's tables were never made.
    QList<LedgerCard> cards(const QString& bus, int address);
    // The last count read from a terminal, if any.
    std::optional<CardCount> lastCount(const QString& bus, int address);

private:
    bool hasTables();
    bool run(const QString& sql, const QVariantList& values);

    QSqlDatabase m_db;
    QMutex* m_writeLock = nullptr;  // none on a read-only connection
    QString m_error;
};

}  // namespace korvel::gateway
