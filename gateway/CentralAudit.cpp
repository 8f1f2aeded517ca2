/*
 * Copies the store's audit rows to the central database in batches. insertOf builds one multi-row
 * INSERT in which every row shares parameters $1 and $2 and adds ten of its own. deliver reads the
 * delivered mark of the "postgres" sink, fetches up to kBatch rows after it, and runs the
 * statement. Only after the database accepts it does deliver move the mark to the batch's last id.
 */
#include "gateway/CentralAudit.h"

#include <libpq-fe.h>

#include <QDateTime>
#include <QTimeZone>

#include "gateway/PostgresStatement.h"

namespace korvel::gateway {

namespace {

// Columns of korvel_list_audit a row fills, after $1 gateway and $2 store_id.
constexpr int kColumns = 10;

// PostgreSQL's text holds no NUL.
QByteArray textOf(const QString& text) {
    // Any NUL is replaced before UTF-8 encoding, since a text parameter holding one would be
    // refused.
    QString copy = text;
    copy.replace(QChar(0), QChar::ReplacementCharacter);
    return copy.toUtf8();
}

PostgresStatement insertOf(const QList<AuditRow>& rows, const QString& gateway,
                           const QString& storeId) {
    PostgresStatement b(
        "INSERT INTO korvel_list_audit(gateway, store_id, audit_id, done, bus, address, list, "
        "entry, op, outcome, detail, source) VALUES ");
    b.addText(gateway.toUtf8());
    b.addText(storeId.toLatin1());
    for (qsizetype i = 0; i < rows.size(); ++i) {
        const AuditRow& row = rows[i];
        // Row i's own parameters start at 3 + 10·i. Row 0 uses $3 to $12 and row 1 uses $13 to
        // $22, in the order of the addText calls below.
        const int p = 3 + kColumns * int(i);
        b.sql() += (i ? ",(" : "(") + QByteArray("$1,$2");
        for (int c = 0; c < kColumns; ++c) b.sql() += ",$" + QByteArray::number(p + c);
        b.sql() += ')';
        b.addText(QByteArray::number(row.id));
        // The time is sent as UTC ISO text with milliseconds.
        b.addText(QDateTime::fromMSecsSinceEpoch(row.timeMs, QTimeZone::utc())
                      .toString(Qt::ISODateWithMs)
                      .toLatin1());
        b.addText(textOf(row.bus));
        b.addText(QByteArray::number(row.address));
        for (const QString* text :
             {&row.list, &row.entry, &row.op, &row.outcome, &row.detail, &row.source})
            b.addText(textOf(*text));
    }
    b.sql() += " ON CONFLICT DO NOTHING";
    return b;
}

}  // namespace

CentralAudit::CentralAudit(Store& store, QString gateway, QString storeId)
    : m_trail(store), m_gateway(std::move(gateway)), m_storeId(std::move(storeId)) {}

CentralAudit::Outcome CentralAudit::deliver(PGconn* connection, QDeadlineTimer deadline,
                                            const std::atomic<bool>* abandon, bool* more,
                                            QString* why) {
    *more = false;
    const qint64 after = m_trail.deliveredUpTo(sinkName());
    // If the mark cannot be read, nothing is sent and Sent is returned; the rows go on a later
    // call.
    if (!m_trail.error().isEmpty()) return Outcome::Sent;
    const QList<AuditRow> rows = m_trail.rows(after, 0, kBatch);
    if (rows.isEmpty()) return Outcome::Sent;
    PGresult* r = insertOf(rows, m_gateway, m_storeId).run(connection, deadline, abandon, why);
    // A null result means no answer came back, so the rows count as lost.
    if (!r) return Outcome::Lost;
    const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
    if (!ok) *why = QString::fromUtf8(PQresultErrorMessage(r)).simplified();
    PQclear(r);
    // If the connection is still up, the database answered with an error, which is Refused.
    // Otherwise the link itself failed, which is Lost.
    if (!ok) return PQstatus(connection) == CONNECTION_OK ? Outcome::Refused : Outcome::Lost;
    // If the mark cannot be kept, the rows stay undelivered and are sent again later, where ON
    // CONFLICT DO NOTHING skips them.
    if (!m_trail.markDeliveredUpTo(sinkName(), rows.last().id)) return Outcome::Sent;
    *more = rows.size() == kBatch;
    return Outcome::Sent;
}

}  // namespace korvel::gateway
