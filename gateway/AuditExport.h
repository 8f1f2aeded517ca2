#pragma once

#include <QByteArray>

#include "gateway/ListAudit.h"

namespace korvel::gateway {

// `export --audit`'s lines: CSV with a header and CRLF lines (RFC 4180 quoting), or a JSON
// object per line, with the same fields: id, time (RFC 3339 UTC), bus, address, list, entry, op,
// outcome, detail, source. Pure.
QByteArray auditCsvHeader();
QByteArray auditCsvRow(const AuditRow& row);
QByteArray auditJson(const AuditRow& row);

}  // namespace korvel::gateway
