/*
 * Compares a checked source list with one terminal's ledger cards and turns the difference into
 * ordered steps, then renders such a plan as text lines or JSON lines. planTerminalCards puts the
 * deletes first, sorted by id, then adds or updates the source's good rows in source order,
 * comparing the SHA-256 of each payload with the hash the ledger holds. cardPlanText and
 * cardPlanJson both read the same TerminalCardPlan, count its steps by op with count(), and add
 * the terminal's last count only when the caller has set plan.counted, which planTerminalCards
 * does not.
 */
#include "gateway/CardPlan.h"

#include <QCryptographicHash>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <algorithm>

#include "host/LogCsv.h"

namespace korvel::gateway {

namespace {

// E.g. plural(1, "card") gives "1 card" and plural(3, "card") gives "3 cards".
QString plural(int n, const char* one) {
    return QStringLiteral("%1 %2%3").arg(n).arg(QLatin1String(one)).arg(n == 1 ? "" : "s");
}

}  // namespace

// The ledger stores this digest of the payload, so any changed byte in a card's payload makes
// planTerminalCards plan an Update.
QByteArray cardHash(const QByteArray& payload) {
    return QCryptographicHash::hash(payload, QCryptographicHash::Sha256);
}

int TerminalCardPlan::count(CardOp op) const {
    return int(std::count_if(steps.cbegin(), steps.cend(),
                             [op](const CardStep& s) { return s.op == op; }));
}

TerminalCardPlan planTerminalCards(const QString& bus, int address,
                                   const protocol::ImportPlan& source,
                                   const QList<LedgerCard>& ledger) {
    TerminalCardPlan plan;
    plan.bus = bus;
    plan.address = address;
    // The ledger's size before the plan, as the summaries report it.
    plan.ledgerCards = int(ledger.size());
    QHash<QString, QByteArray> written;  // id -> hash, as the ledger has them
    for (const LedgerCard& c : ledger) written.insert(c.id, c.hash);
    QSet<QString> named;  // every id the source names, on a good row or a left-out one
    for (const protocol::ImportRow& row : source.rows) named.insert(row.request.key);
    // A row left out for a fault whose id the ledger already has protects that card from deletion
    // and counts as kept, e.g. ledger card A with a bad source row for A gives no delete and kept
    // 1; ids that are empty, also on a good row, or unknown to the ledger count for nothing.
    for (const protocol::LeftOutRow& row : source.leftOut)
        if (!row.key.isEmpty() && !named.contains(row.key) && written.contains(row.key)) {
            named.insert(row.key);
            ++plan.kept;
        }
    QStringList gone;
    for (const LedgerCard& c : ledger)
        if (!named.contains(c.id)) gone << c.id;
    // Sorted so the delete steps come in id order whatever order the ledger list had.
    gone.sort();
    for (const QString& id : gone) plan.steps << CardStep{CardOp::Delete, id, 0, {}};
    for (const protocol::ImportRow& row : source.rows) {
        const auto had = written.constFind(row.request.key);
        // An id unknown to the ledger is added, a known id with a different hash is updated, and
        // one with the same hash is only counted as unchanged.
        if (had == written.cend())
            plan.steps << CardStep{CardOp::Add, row.request.key, row.line, row.request.payload};
        else if (*had != cardHash(row.request.payload))
            plan.steps << CardStep{CardOp::Update, row.request.key, row.line, row.request.payload};
        else
            ++plan.unchanged;
    }
    return plan;
}

QString cardPlanText(const TerminalCardPlan& plan, const QString& sourceName) {
    const QString who = QStringLiteral("%1 %2: ").arg(plan.bus).arg(plan.address);
    QString text;
    for (const CardStep& s : plan.steps) {
        if (s.op == CardOp::Delete) {
            text += who + QStringLiteral("delete %1\n").arg(s.id);
            continue;
        }
        text +=
            who + QStringLiteral("%1 %2 (%3:%4)\n")
                      .arg(s.op == CardOp::Add ? QStringLiteral("add") : QStringLiteral("update"),
                           s.id, sourceName)
                      .arg(s.line);
    }
    // E.g. "2 to add, 0 to update, 1 to delete, 5 unchanged, 1 kept; the ledger has 6 cards", then
    // the count if one is set.
    QString summary = QStringLiteral("%1 to add, %2 to update, %3 to delete, %4 unchanged")
                          .arg(plan.count(CardOp::Add))
                          .arg(plan.count(CardOp::Update))
                          .arg(plan.count(CardOp::Delete))
                          .arg(plan.unchanged);
    if (plan.kept > 0) summary += QStringLiteral(", %1 kept").arg(plan.kept);
    summary += QStringLiteral("; the ledger has %1").arg(plural(plan.ledgerCards, "card"));
    if (plan.counted)
        summary += QStringLiteral(", the terminal counted %1 at %2")
                       .arg(plan.counted->count)
                       .arg(QString::fromLatin1(host::rfc3339Utc(plan.counted->timeMs)));
    return text + who + summary + u'\n';
}

QByteArray cardPlanJson(const TerminalCardPlan& plan) {
    QByteArray out;
    // Every object gets the bus and address and becomes one compact JSON document per line.
    auto line = [&](QJsonObject o) {
        o.insert(QStringLiteral("bus"), plan.bus);
        o.insert(QStringLiteral("address"), plan.address);
        out += QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n';
    };
    for (const CardStep& s : plan.steps) {
        QJsonObject o{{QStringLiteral("card"), s.id}};
        if (s.op == CardOp::Delete) {
            o.insert(QStringLiteral("op"), QStringLiteral("delete"));
        } else {
            // Adds and updates are both "write"; "new" is true only for an Add.
            o.insert(QStringLiteral("op"), QStringLiteral("write"));
            o.insert(QStringLiteral("new"), s.op == CardOp::Add);
            o.insert(QStringLiteral("line"), s.line);
        }
        line(o);
    }
    QJsonObject summary{{QStringLiteral("add"), plan.count(CardOp::Add)},
                        {QStringLiteral("update"), plan.count(CardOp::Update)},
                        {QStringLiteral("delete"), plan.count(CardOp::Delete)},
                        {QStringLiteral("unchanged"), plan.unchanged},
                        {QStringLiteral("kept"), plan.kept},
                        {QStringLiteral("ledger"), plan.ledgerCards}};
    if (plan.counted) {
        summary.insert(QStringLiteral("counted"), plan.counted->count);
        summary.insert(QStringLiteral("counted_at"),
                       QString::fromLatin1(host::rfc3339Utc(plan.counted->timeMs)));
    }
    // The summary always comes last, after every step line.
    line(QJsonObject{{QStringLiteral("summary"), summary}});
    return out;
}

}  // namespace korvel::gateway
