#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QMap>
#include <QString>

namespace korvel::host {

// One row of a collected-log file: a log record, card or keypad code a terminal reported.
struct LogRow {
    qint64 receivedMs = 0;  // when it came, ms since the Unix epoch
    int address = 0;
    QByteArray kind;    // "log", "card" or "keypad"
    qint64 seq = 0;     // the file's own running number, 1 upwards
    QByteArray record;  // the record's bytes as the terminal sent them (Windows-1254)
};

// The first line of every collected-log file, with its line end.
inline constexpr char kLogCsvHeader[] = "received,address,kind,seq,record,record_hex\r\n";
// Longest unfinished last line that a restart drops as torn (a row is far shorter).
constexpr qsizetype kMaxTornBytes = 16 * 1024;

// RFC 3339 UTC time with milliseconds: "2024-05-01T12:00:00.123Z".
QByteArray rfc3339Utc(qint64 msSinceEpoch);

// The CSV line of `row`, CRLF-terminated, UTF-8: received, address, kind, seq, the record
// decoded from Windows-1254, the record's bytes as hexadecimal. Fields are quoted as RFC 4180
// asks (a comma, quote, CR or LF inside). Pure.
QByteArray formatLogRow(const LogRow& row);

// What an existing collected-log file holds, read from its bytes.
struct LogCsvTail {
    bool ok = true;
    QString error;            // when !ok: "line N: what is wrong"
    qsizetype keepBytes = 0;  // the length of its complete lines; the rest is a torn line
    bool hasHeader = false;
    qint64 rows = 0;
    qint64 lastSeq = 0;
    QMap<int, QByteArray> lastRecord;  // per address, the bytes of its last row
};

// Reads a collected-log file: the header, then complete rows (LF or CRLF ends, RFC 4180 quoting).
// An unfinished last line (no line end, or an open quote) is a torn write: keepBytes stops
// before it. Not ok for a file that is not a collected-log file (another header, a row that
// does not parse, a torn tail too long to be one row). Pure.
LogCsvTail readLogCsv(QByteArrayView content);

}  // namespace korvel::host
