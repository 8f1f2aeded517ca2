/*
 * Renders one audit row as a CRLF-ended CSV line or as a compact JSON object, each with the
 * header's ten fields in the same order and the time formatted by host::rfc3339Utc.
 */
#include "gateway/AuditExport.h"

#include <QJsonDocument>
#include <QJsonObject>

#include "host/LogCsv.h"
#include "protocol/CsvParser.h"

namespace korvel::gateway {

QByteArray auditCsvHeader() {
    return QByteArrayLiteral("id,time,bus,address,list,entry,op,outcome,detail,source\r\n");
}

QByteArray auditCsvRow(const AuditRow& row) {
    // The field order here must match auditCsvHeader(); csvLine does the quoting, and the line is
    // encoded as UTF-8 before CRLF is added.
    return protocol::csvLine({QString::number(row.id),
                              QString::fromLatin1(host::rfc3339Utc(row.timeMs)), row.bus,
                              QString::number(row.address), row.list, row.entry, row.op,
                              row.outcome, row.detail, row.source})
               .toUtf8() +
           "\r\n";
}

QByteArray auditJson(const AuditRow& row) {
    const QJsonObject o{{"id", row.id},
                        {"time", QString::fromLatin1(host::rfc3339Utc(row.timeMs))},
                        {"bus", row.bus},
                        {"address", row.address},
                        {"list", row.list},
                        {"entry", row.entry},
                        {"op", row.op},
                        {"outcome", row.outcome},
                        {"detail", row.detail},
                        {"source", row.source}};
    // Compact output has no line breaks inside the object.
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

}  // namespace korvel::gateway
