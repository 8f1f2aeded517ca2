/*
 * Writes and reads the rows of a collected-log file as CSV. formatLogRow builds one CRLF-ended
 * line, with quoted() guarding the text fields. readLogCsv walks existing bytes line by line with
 * parseLine, checks the first line against kLogCsvHeader and each later line with rowError, and
 * collects the row count, the highest seq and each address's last record bytes. Where the bytes
 * stop inside a line, keepBytes marks the end of the last complete one so the caller can drop the
 * torn rest.
 */
#include "host/LogCsv.h"

#include <QDateTime>
#include <QList>
#include <cctype>

#include "link/codec/FrameCodec.h"
#include "link/codec/TextCodec.h"

namespace korvel::host {

namespace {

constexpr int kColumns = 6;

// Leaves a field bare unless it holds a comma, quote, CR or LF; otherwise doubles every quote and
// wraps the field in quotes, so a"b becomes "a""b".
QByteArray quoted(const QByteArray& field) {
    if (!field.contains(',') && !field.contains('"') && !field.contains('\r') &&
        !field.contains('\n'))
        return field;
    QByteArray out = field;
    out.replace('"', "\"\"");
    return '"' + out + '"';
}

// One parsed line: its fields, and where the next line starts (-1: the line is unfinished).
struct CsvLine {
    QList<QByteArray> fields;
    qsizetype next = -1;
};

// Reads one line starting at `at`. A field may open with a quote, and inside the quotes "" is one
// quote while commas and line ends are data; unquoted text runs to the next comma or LF. For
// x,"a""b"\r\n it yields the fields x and a"b, with next just past the LF. Any field that reaches
// the end of the input leaves next at -1.
CsvLine parseLine(QByteArrayView in, qsizetype at) {
    CsvLine line;
    QByteArray field;
    const qsizetype n = in.size();
    for (;;) {
        if (at < n && in[at] == '"') {
            ++at;
            for (;;) {
                if (at >= n) return line;  // an open quote: unfinished
                if (in[at] == '"') {
                    if (at + 1 < n && in[at + 1] == '"') {
                        field += '"';
                        at += 2;
                        continue;
                    }
                    ++at;
                    break;
                }
                field += in[at++];
            }
        }
        while (at < n && in[at] != ',' && in[at] != '\n') field += in[at++];
        if (at >= n) return line;  // no line end yet: unfinished
        const bool end = in[at] == '\n';
        // A CR just before the LF belongs to a CRLF line end, not to the last field.
        if (end && field.endsWith('\r')) field.chop(1);
        line.fields << field;
        field.clear();
        ++at;
        if (end) {
            line.next = at;
            return line;
        }
    }
}

// Only digits, and at most 15 of them, so toLongLong cannot overflow, and signs or spaces are
// refused.
bool wholeNumber(const QByteArray& text, qint64* value) {
    if (text.isEmpty() || text.size() > 15) return false;
    for (const char c : text)
        if (c < '0' || c > '9') return false;
    *value = text.toLongLong();
    return true;
}

// Why `fields` is not a row; empty when it is one.
QString rowError(const QList<QByteArray>& fields, int* address, qint64* seq, QByteArray* record) {
    if (fields.size() != kColumns)
        return QStringLiteral("%1 fields, not %2").arg(fields.size()).arg(kColumns);
    if (!QDateTime::fromString(QString::fromLatin1(fields[0]), Qt::ISODateWithMs).isValid())
        return QStringLiteral("column \"received\": \"%1\" is not a time")
            .arg(QString::fromUtf8(fields[0].left(40)));
    qint64 value = 0;
    if (!wholeNumber(fields[1], &value) || !link::isBusAddress(int(value)))
        return QStringLiteral("column \"address\": \"%1\" is not a bus address")
            .arg(QString::fromUtf8(fields[1].left(40)));
    *address = int(value);
    if (fields[2] != "log" && fields[2] != "card" && fields[2] != "keypad")
        return QStringLiteral("column \"kind\": \"%1\" is not log, card or keypad")
            .arg(QString::fromUtf8(fields[2].left(40)));
    if (!wholeNumber(fields[3], seq) || *seq < 1)
        return QStringLiteral("column \"seq\": \"%1\" is not a number from 1")
            .arg(QString::fromUtf8(fields[3].left(40)));
    // The decoded text column, fields[4], is not checked; the record bytes come from the hex
    // column alone.
    const QByteArray& hex = fields[5];
    for (const char c : hex)
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return QStringLiteral("column \"record_hex\" is not hexadecimal");
    if (hex.size() % 2 != 0) return QStringLiteral("column \"record_hex\" has an odd length");
    *record = QByteArray::fromHex(hex);
    return {};
}

LogCsvTail failure(qsizetype lineNumber, const QString& why) {
    LogCsvTail tail;
    tail.ok = false;
    tail.error = QStringLiteral("line %1: %2").arg(lineNumber).arg(why);
    return tail;
}

}  // namespace

QByteArray rfc3339Utc(qint64 msSinceEpoch) {
    return QDateTime::fromMSecsSinceEpoch(msSinceEpoch, Qt::UTC)
        .toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ"))
        .toLatin1();
}

QByteArray formatLogRow(const LogRow& row) {
    QByteArray line = rfc3339Utc(row.receivedMs);
    line += ',' + QByteArray::number(row.address);
    line += ',' + quoted(row.kind);
    line += ',' + QByteArray::number(row.seq);
    line += ',' + quoted(link::fromWire(row.record).toUtf8());
    line += ',' + row.record.toHex().toUpper();
    line += "\r\n";
    return line;
}

LogCsvTail readLogCsv(QByteArrayView content) {
    LogCsvTail tail;
    // The header without its CRLF, because the line text compared below has its line end removed.
    const QByteArrayView header = QByteArrayView(kLogCsvHeader).chopped(2);
    qsizetype at = 0;
    qsizetype lineNumber = 1;
    while (at < content.size()) {
        const CsvLine line = parseLine(content, at);
        if (line.next < 0) break;
        if (!tail.hasHeader) {
            // The line's raw bytes without the LF, compared as they stand rather than as parsed
            // fields.
            QByteArrayView text = content.sliced(at, line.next - at - 1);
            if (text.endsWith('\r')) text.chop(1);
            if (text != header)
                return failure(lineNumber,
                               QStringLiteral("not the header of a collected-log file"));
            tail.hasHeader = true;
        } else {
            int address = 0;
            qint64 seq = 0;
            QByteArray record;
            const QString why = rowError(line.fields, &address, &seq, &record);
            if (!why.isEmpty()) return failure(lineNumber, why);
            ++tail.rows;
            // lastSeq is the highest seq seen, not the last row's, so the next row written
            // continues past every seq already used.
            tail.lastSeq = qMax(tail.lastSeq, seq);
            // A later row for the same address replaces an earlier one, leaving each terminal's
            // last record.
            tail.lastRecord[address] = record;
        }
        // Counts every LF inside the line, because a quoted field can span lines and error
        // messages name the physical line.
        lineNumber += content.sliced(at, line.next - at).count('\n');
        at = line.next;
    }
    tail.keepBytes = at;
    const QByteArrayView torn = content.sliced(at);
    // Dropping the torn tail must never cut away what is not ours: before the header only a
    // piece of the header, after it only what one row could be.
    if (!tail.hasHeader && !torn.isEmpty() && !QByteArrayView(kLogCsvHeader).startsWith(torn))
        return failure(lineNumber, QStringLiteral("not the header of a collected-log file"));
    // A longer unfinished tail is not taken as a torn row, and the whole read fails instead.
    if (torn.size() > kMaxTornBytes)
        return failure(lineNumber,
                       QStringLiteral("an unfinished line of %1 bytes").arg(torn.size()));
    return tail;
}

}  // namespace korvel::host
