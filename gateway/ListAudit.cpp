#include "gateway/ListAudit.h"

#include <QMutexLocker>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include "gateway/Store.h"

namespace korvel::gateway {

namespace {

constexpr const char* kTable = "list_audit";
constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS list_audit(id INTEGER PRIMARY KEY, time_ms INTEGER NOT NULL, bus "
    "TEXT NOT NULL, address INTEGER NOT NULL, list TEXT NOT NULL, entry TEXT NOT NULL, op TEXT NOT "
    "NULL, outcome TEXT NOT NULL, detail TEXT NOT NULL, source TEXT NOT NULL)";
constexpr const char* kIndex =
    "CREATE INDEX IF NOT EXISTS list_audit_time ON list_audit(time_ms)";
// How far each sink of the trail (the central database) has delivered it: rows are delivered in
// the order of their ids.
constexpr const char* kDeliveredTable = "list_audit_delivered";
constexpr const char* kDeliveredSchema =
    "CREATE TABLE IF NOT EXISTS list_audit_delivered(sink TEXT PRIMARY KEY, last_id INTEGER NOT "
    "NULL)";

// A text column is never NULL: an empty text (no entry, no source) is kept as "".
QString notNull(const QString& text) { return text.isNull() ? QStringLiteral("") : text; }

}  // namespace

ListAudit::ListAudit(Store& store) : m_db(store.database()), m_writeLock(&Store::writeMutex()) {}

ListAudit::~ListAudit() {
    if (!m_writeLock && m_db.isValid()) Store::closeReadOnly(m_db);
}

bool ListAudit::openReadOnly(const QString& dir) {
    m_db = Store::openReadOnly(dir, QStringLiteral("korvel-audit"), &m_error);
    return m_db.isValid();
}

bool ListAudit::create() {
    if (!m_writeLock) {
        m_error = QStringLiteral("the audit trail is open read-only");
        return false;
    }
    QMutexLocker lock(m_writeLock);
    for (const char* statement : {kSchema, kIndex}) {
        QSqlQuery q(m_db);
        if (!q.exec(QString::fromLatin1(statement))) {
            m_error = QStringLiteral("audit trail: %1").arg(q.lastError().text());
            return false;
        }
    }
    return true;
}

bool ListAudit::append(QList<AuditRow>& rows) {
    if (!m_writeLock) {
        m_error = QStringLiteral("the audit trail is open read-only");
        return false;
    }
    if (rows.isEmpty()) return true;
    QMutexLocker lock(m_writeLock);
    if (!m_db.transaction()) {
        m_error = QStringLiteral("audit trail: %1").arg(m_db.lastError().text());
        return false;
    }
    if (!insertInTransaction(rows)) {
        m_db.rollback();
        return false;
    }
    if (!m_db.commit()) {
        m_error = QStringLiteral("audit trail: %1").arg(m_db.lastError().text());
        m_db.rollback();
        return false;
    }
    return true;
}

bool ListAudit::insertInTransaction(QList<AuditRow>& rows) {
    QSqlQuery q(m_db);
    q.prepare(QStringLiteral("INSERT INTO list_audit(time_ms, bus, address, list, entry, op, "
                             "outcome, detail, source) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)"));
    for (AuditRow& row : rows) {
        const QVariantList values{row.timeMs,           row.bus,
                                  row.address,          row.list,
                                  notNull(row.entry),   row.op,
                                  row.outcome,          notNull(row.detail),
                                  notNull(row.source)};
        for (int i = 0; i < values.size(); ++i) q.bindValue(i, values[i]);
        if (!q.exec()) {
            m_error = QStringLiteral("audit trail: %1").arg(q.lastError().text());
            return false;
        }
        row.id = q.lastInsertId().toLongLong();
    }
    return true;
}

bool ListAudit::hasTable() { return m_db.tables().contains(QLatin1String(kTable)); }

QList<AuditRow> ListAudit::rows(qint64 afterId, qint64 sinceMs, int limit) {
    QList<AuditRow> list;
    m_error.clear();
    if (!hasTable()) return list;
    QSqlQuery q(m_db);
    q.prepare(QStringLiteral("SELECT id, time_ms, bus, address, list, entry, op, outcome, detail, "
                             "source FROM list_audit WHERE id > ? AND time_ms >= ? ORDER BY id "
                             "LIMIT ?"));
    q.addBindValue(afterId);
    q.addBindValue(sinceMs);
    q.addBindValue(limit);
    if (!q.exec()) {
        m_error = QStringLiteral("audit trail: %1").arg(q.lastError().text());
        return list;
    }
    while (q.next()) {
        AuditRow row;
        row.id = q.value(0).toLongLong();
        row.timeMs = q.value(1).toLongLong();
        row.bus = q.value(2).toString();
        row.address = q.value(3).toInt();
        row.list = q.value(4).toString();
        row.entry = q.value(5).toString();
        row.op = q.value(6).toString();
        row.outcome = q.value(7).toString();
        row.detail = q.value(8).toString();
        row.source = q.value(9).toString();
        list << row;
    }
    return list;
}

bool ListAudit::removeBefore(qint64 beforeMs) {
    if (!hasTable()) return true;
    return write(QStringLiteral("DELETE FROM list_audit WHERE time_ms < ?"), {beforeMs});
}

bool ListAudit::removeDeliveredBefore(qint64 beforeMs, const QString& sink) {
    if (!hasTable() || !m_db.tables().contains(QLatin1String(kDeliveredTable))) return true;
    return write(QStringLiteral("DELETE FROM list_audit WHERE time_ms < ? AND id <= (SELECT "
                                "last_id FROM list_audit_delivered WHERE sink = ?)"),
                 {beforeMs, sink});
}

qint64 ListAudit::deliveredUpTo(const QString& sink) {
    m_error.clear();
    if (!m_db.tables().contains(QLatin1String(kDeliveredTable))) return 0;
    QSqlQuery q(m_db);
    q.prepare(QStringLiteral("SELECT last_id FROM list_audit_delivered WHERE sink = ?"));
    q.addBindValue(sink);
    if (!q.exec()) {
        m_error = QStringLiteral("audit trail: %1").arg(q.lastError().text());
        return 0;
    }
    return q.next() ? q.value(0).toLongLong() : 0;
}

bool ListAudit::markDeliveredUpTo(const QString& sink, qint64 id) {
    return write(QString::fromLatin1(kDeliveredSchema), {}) &&
           write(QStringLiteral("INSERT INTO list_audit_delivered(sink, last_id) VALUES (?, ?) ON "
                                "CONFLICT(sink) DO UPDATE SET last_id = max(last_id, "
                                "excluded.last_id)"),
                 {sink, id});
}

bool ListAudit::write(const QString& sql, const QVariantList& values) {
    if (!m_writeLock) {
        m_error = QStringLiteral("the audit trail is open read-only");
        return false;
    }
    QMutexLocker lock(m_writeLock);
    QSqlQuery q(m_db);
    q.prepare(sql);
    for (const QVariant& v : values) q.addBindValue(v);
    if (q.exec()) return true;
    m_error = QStringLiteral("audit trail: %1").arg(q.lastError().text());
    return false;
}

}  // namespace korvel::gateway
