#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

namespace korvel::gateway {

// Values in the text form of PostgreSQL's COPY: one row a line, its fields apart by a tab, a
// backslash escaping what would end a field or a row, \N for NULL. Pure, so the fuzzer and the
// tests link the same code the sink runs.
namespace postgres_copy {

// One field: a null QByteArray is NULL (\N); an empty one is the empty text. Backslash, tab,
// newline and carriage return are escaped; every other byte (UTF-8 included) goes as it is.
QByteArray field(const QByteArray& value);
// A bytea field: its bytes in the hex form (\x0a1b..., the backslash escaped).
QByteArray byteaField(const QByteArray& bytes);
// One row of fields already encoded: joined by tabs, ended by a newline.
void appendRow(QByteArray& out, const QList<QByteArray>& fields);

// The same forms appended to `out` in place, for a sink that writes thousands of rows at once:
// a text field (escaped as field() does, never NULL), NULL, a bytea field.
void appendText(QByteArray& out, QByteArrayView text);
void appendNull(QByteArray& out);
void appendBytea(QByteArray& out, QByteArrayView bytes);

}  // namespace postgres_copy

}  // namespace korvel::gateway
