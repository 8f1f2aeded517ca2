/*
 * Renders card rows as CSV bytes whose content depends only on the set of rows, not on their input
 * order.
 */
#include "gateway/CardListCsv.h"

#include <algorithm>

#include "protocol/CsvParser.h"

namespace korvel::gateway {

QByteArray cardListCsv(QList<CardListRow> rows) {
    // The stable sort keeps rows that share an id in the order they came in.
    std::stable_sort(rows.begin(), rows.end(),
                     [](const CardListRow& a, const CardListRow& b) { return a.id < b.id; });
    QString text = QStringLiteral("id,type,expiry,asn,name\n");
    for (const CardListRow& r : rows)
        text += protocol::csvLine({r.id, r.type, r.expiry, r.asn, r.name}) + u'\n';
    return text.toUtf8();
}

}  // namespace korvel::gateway
