#pragma once

#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringList>

#include "protocol/RequestPlan.h"

namespace korvel::cli {

// One request of an import and the file line it came from.
struct ImportRow {
    int line = 0;
    protocol::PlannedRequest request;
};

struct ImportPlan {
    QList<ImportRow> rows;
    QStringList errors;  // "FILE:LINE: ..." for each fault; nothing is to be sent when any
};

// Checks a whole CSV file whose columns are the fields of `command` (add-card, write-meal),
// named in a header line in any order, and makes one request per row. Each error names the file,
// the line and the column: `cards.csv:7: column "expiry": "311315" is not a date`. Pure.
ImportPlan planImport(const QString& fileName, QByteArrayView bytes, const QString& command);

}  // namespace korvel::cli
