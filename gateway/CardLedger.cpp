/*
 * Keeps the ledger in two SQLite tables: card_ledger, one row per bus, address and card with the
 * payload hash and time written, and card_counts, one row per terminal with its last count. Single
 * writes go through run, which takes the store's write mutex and refuses on a read-only
 * connection; commit holds that mutex over one transaction that applies a slice's LedgerChanges
 * and inserts its audit rows, rolling everything back on the first failure. Card ids are
 * upper-cased on every write. Reads give an empty list or nullopt when the tables are missing, so
 * a store that never had a ledger reads as empty.
 */
#include "gateway/CardLedger.h"

#include <QMutexLocker>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include "gateway/Store.h"

namespace korvel::gateway {

namespace {

constexpr const char* kSchema[] = {
    "CREATE TABLE IF NOT EXISTS card_ledger(bus TEXT NOT NULL, address INTEGER NOT NULL, card "
    "TEXT NOT NULL, hash BLOB NOT NULL, time_ms INTEGER NOT NULL, PRIMARY KEY(bus, address, card))",
    "CREATE TABLE IF NOT EXISTS card_counts(bus TEXT NOT NULL, address INTEGER NOT NULL, count "
    "INTEGER NOT NULL, time_ms INTEGER NOT NULL, PRIMARY KEY(bus, address))",
};

// An upsert: a card already listed for the terminal gets the new hash and time instead of a second
// row.
const QString kWritten = QStringLiteral(
    "INSERT INTO card_ledger(bus, address, card, hash, time_ms) VALUES (?, ?, ?, ?, ?) ON "
    "CONFLICT(bus, address, card) DO UPDATE SET hash = excluded.hash, time_ms = excluded.time_ms");
const QString kDeleted =
    QStringLiteral("DELETE FROM card_ledger WHERE bus = ? AND address = ? AND card = ?");
const QString kCleared = QStringLiteral("DELETE FROM card_ledger WHERE bus = ? AND address = ?");
// Only the latest count per terminal is kept; each new one overwrites it.
const QString kCounted = QStringLiteral(
    "INSERT INTO card_counts(bus, address, count, time_ms) VALUES (?, ?, ?, ?) ON CONFLICT(bus, "
    "address) DO UPDATE SET count = excluded.count, time_ms = excluded.time_ms");

}  // namespace

// The store's connection with its write mutex; a default-constructed ledger has no mutex and is
// therefore read-only.
CardLedger::CardLedger(Store& store) : m_db(store.database()), m_writeLock(&Store::writeMutex()) {}

CardLedger::~CardLedger() {
    // Only a connection this ledger opened read-only itself is closed; the store's own connection
    // is left to the store.
    if (!m_writeLock && m_db.isValid()) Store::closeReadOnly(m_db);
}

bool CardLedger::openReadOnly(const QString& dir) {
    m_db = Store::openReadOnly(dir, QStringLiteral("korvel-ledger"), &m_error);
    return m_db.isValid();
}

bool CardLedger::create() {
    for (const char* statement : kSchema)
        if (!run(QString::fromLatin1(statement), {})) return false;
    return true;
}

bool CardLedger::run(const QString& sql, const QVariantList& values) {
    if (!m_writeLock) {
        m_error = QStringLiteral("the ledger is open read-only");
        return false;
    }
    // The mutex is held for this one statement only, unlike commit, which holds it for the whole
    // transaction.
    QMutexLocker lock(m_writeLock);
    return exec(sql, values);
}

bool CardLedger::exec(const QString& sql, const QVariantList& values) {
    QSqlQuery q(m_db);
    q.prepare(sql);
    for (const QVariant& v : values) q.addBindValue(v);
    if (q.exec()) return true;
    // Keeps the first three words of the SQL as context, e.g. "DELETE FROM card_ledger" or "INSERT
    // INTO card_ledger(bus,", before the driver's text.
    m_error = QStringLiteral("%1: %2").arg(sql.section(u' ', 0, 2), q.lastError().text());
    return false;
}

// Uses exec without locking because commit already holds the write mutex; a kind not handled gives
// false.
bool CardLedger::apply(const QString& bus, int address, const LedgerChange& c) {
    switch (c.kind) {
        case LedgerChange::Kind::Written:
            return exec(kWritten, {bus, address, c.id.toUpper(), c.hash, c.timeMs});
        case LedgerChange::Kind::Deleted:
            return exec(kDeleted, {bus, address, c.id.toUpper()});
        case LedgerChange::Kind::Cleared:
            return exec(kCleared, {bus, address});
        case LedgerChange::Kind::Counted:
            return exec(kCounted, {bus, address, c.count, c.timeMs});
    }
    return false;
}

bool CardLedger::commit(const QString& bus, int address, const QList<LedgerChange>& changes,
                        ListAudit& audit, QList<AuditRow>& rows) {
    if (!m_writeLock) {
        m_error = QStringLiteral("the ledger is open read-only");
        return false;
    }
    QMutexLocker lock(m_writeLock);
    // Fails before any change is applied, so there is nothing to roll back.
    if (!m_db.transaction()) {
        m_error = QStringLiteral("card ledger: %1").arg(m_db.lastError().text());
        return false;
    }
    bool ok = true;
    // After the first failure the remaining changes are skipped, and ok stays false through to the
    // rollback.
    for (const LedgerChange& change : changes)
        if (ok) ok = apply(bus, address, change);
    // The audit rows go into the same transaction, so a slice's ledger changes and their rows are
    // kept together or not at all.
    if (ok && !audit.insertInTransaction(rows)) {
        m_error = audit.error();
        ok = false;
    }
    if (ok && !m_db.commit()) {
        m_error = QStringLiteral("card ledger: %1").arg(m_db.lastError().text());
        ok = false;
    }
    // Any failure, whether in a change, the audit insert or the commit itself, undoes the whole
    // slice.
    if (!ok) m_db.rollback();
    return ok;
}

bool CardLedger::written(const QString& bus, int address, const QString& id, const QByteArray& hash,
                         qint64 timeMs) {
    // A single statement under the write mutex, outside any transaction that commit opens.
    return run(kWritten, {bus, address, id.toUpper(), hash, timeMs});
}

bool CardLedger::deleted(const QString& bus, int address, const QString& id) {
    return run(kDeleted, {bus, address, id.toUpper()});
}

bool CardLedger::cleared(const QString& bus, int address) { return run(kCleared, {bus, address}); }

bool CardLedger::counted(const QString& bus, int address, int count, qint64 timeMs) {
    return run(kCounted, {bus, address, count, timeMs});
}

bool CardLedger::hasTables() {
    // Both tables must exist; a read-only connection to a store without them reads as empty rather
    // than failing.
    const QStringList tables = m_db.tables();
    return tables.contains(QStringLiteral("card_ledger")) &&
           tables.contains(QStringLiteral("card_counts"));
}

QList<LedgerCard> CardLedger::cards(const QString& bus, int address) {
    QList<LedgerCard> list;
    // Cleared first, so an empty list with an empty error means no cards, and a non-empty error
    // means the query failed.
    m_error.clear();
    if (!hasTables()) return list;
    QSqlQuery q(m_db);
    q.prepare(
        QStringLiteral("SELECT card, hash, time_ms FROM card_ledger WHERE bus = ? AND "
                       "address = ? ORDER BY card"));
    q.addBindValue(bus);
    q.addBindValue(address);
    if (!q.exec()) {
        m_error = q.lastError().text();
        return list;
    }
    while (q.next())
        list << LedgerCard{q.value(0).toString(), q.value(1).toByteArray(),
                           q.value(2).toLongLong()};
    return list;
}

std::optional<CardCount> CardLedger::lastCount(const QString& bus, int address) {
    m_error.clear();
    if (!hasTables()) return std::nullopt;
    QSqlQuery q(m_db);
    q.prepare(
        QStringLiteral("SELECT count, time_ms FROM card_counts WHERE bus = ? AND address = ?"));
    q.addBindValue(bus);
    q.addBindValue(address);
    if (!q.exec()) {
        m_error = q.lastError().text();
        return std::nullopt;
    }
    // No row, missing tables and a failed query all give nullopt; error() tells them apart.
    if (!q.next()) return std::nullopt;
    return CardCount{q.value(0).toInt(), q.value(1).toLongLong()};
}

}  // namespace korvel::gateway
