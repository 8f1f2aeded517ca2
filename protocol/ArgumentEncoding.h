#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

#include "protocol/Vocabulary.h"

namespace korvel::protocol {

// Text as Windows-1254 bytes, one per character, or nothing when a character has no byte in that
// code page (unlike link::toWire, which sends '?' in its place). Pure.
std::optional<QByteArray> toWireStrict(const QString& text);

// One field's bytes from a typed value, or the reason it cannot be sent.
struct EncodedField {
    QByteArray bytes;
    QString error;  // e.g. "\"3112150\" must be 6 digits"; empty when the value is good
    bool ok() const { return error.isEmpty(); }
};

// Checks `value` against the field's kind and width and encodes it as the terminal expects:
// Choice items by name (sent as their list position), AddressByte 5..254 as one byte,
// LineNumber 1..15 as one upper-case hexadecimal digit, hexadecimal digits in upper case, text
// strictly in Windows-1254 without control characters. A Fixed field ignores `value`. Pure.
EncodedField encodeField(const Field& field, const QString& value);

// The field's kind and width in words, for help texts: "6 digits", "one of: in, out, in-out".
QString describeField(const Field& field);

}  // namespace korvel::protocol
