#pragma once

#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringList>

#include "protocol/RequestPlan.h"

namespace korvel::protocol {

// One request of an import and the file line it came from.
struct ImportRow {
    int line = 0;
    PlannedRequest request;
};

// A row left out for a fault, and its key when the key's own columns read well (empty when not).
struct LeftOutRow {
    int line = 0;
    QString key;
};

struct ImportPlan {
    QList<ImportRow> rows;  // the good rows, in file order
    QStringList errors;     // "FILE:LINE: ..." for each fault
    // False when the file as a whole is no table of these rows (not CSV, no or a bad header):
    // then no row is known, not even which entries the file names.
    bool readable = true;
    QList<LeftOutRow> leftOut;  // the rows with a fault, in file order
};

// Checks a whole CSV file whose columns are the fields of `command` (add-card, write-meal),
// named in a header line in any order, and makes one request per good row; a row with a fault is
// left out with an error. Each error names the file, the line and the column:
// `cards.csv:7: column "expiry": "311315" is not a date`. A key named twice gives two rows (the
// later one wins on the terminal). The command line sends nothing when there is any error. Pure.
ImportPlan planImport(const QString& fileName, QByteArrayView bytes, const QString& command);

// As planImport, where every key must be named once: of two rows with one key (a card's id; a
// meal's type, day and meal) the first is kept and the second left out, with an error naming
// both lines. The gateway's reading of a list it keeps on terminals. Pure.
ImportPlan planImportOnce(const QString& fileName, QByteArrayView bytes, const QString& command);

}  // namespace korvel::protocol
