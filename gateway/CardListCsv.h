#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

namespace korvel::gateway {

// One row of a card list as the central table holds it.
struct CardListRow {
    QString id;
    QString type;
    QString expiry;
    QString asn;
    QString name;
};

// The rows as the CSV text `korvel import-cards` reads: the header `id,type,expiry,asn,name`,
// then a line per row ordered by id (code points), fields quoted as CSV needs. The same rows give
// the same bytes, whatever order they came in. Pure.
QByteArray cardListCsv(QList<CardListRow> rows);

}  // namespace korvel::gateway
