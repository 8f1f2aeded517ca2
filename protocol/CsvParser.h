#pragma once

#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringList>

namespace korvel::protocol {

// One record of a CSV file and the line it starts on (1-based).
struct CsvRecord {
    int line = 0;
    QStringList fields;
};

struct CsvTable {
    QList<CsvRecord> records;  // blank lines skipped
    QString error;             // the first fault, e.g. "unclosed quote"; empty when none
    int errorLine = 0;
    bool ok() const { return error.isEmpty(); }
};

// Parses RFC 4180 CSV: fields separated by commas, records by CRLF or LF, fields in double
// quotes may hold commas, line breaks and doubled quotes; a UTF-8 byte order mark is skipped.
// Input that is not UTF-8, a quote inside an unquoted field, text after a closing quote and an
// unclosed quote are errors. Pure.
CsvTable parseCsv(QByteArrayView bytes);

// A field as CSV writes it: quoted when it holds a comma, a quote, a line break or blanks at
// either end, or starts with U+FEFF (a reader would take it for a byte order mark).
QString csvField(const QString& value);
// Fields joined into one CSV line, without the line end.
QString csvLine(const QStringList& fields);

}  // namespace korvel::protocol
