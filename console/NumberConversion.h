#pragma once

#include <QString>
#include <QtGlobal>

namespace korvel::console {

// Field text to a whole number: decimal digits with optional surrounding blanks, an optional
// sign and an optional fraction, which is rounded to the nearest integer with halves to even.
// Throws RuntimeError(TypeMismatch) for a text that is not such a number (the empty text
// included) and RuntimeError(Overflow) for a value outside the target type.
qint16 toInt16(const QString& text);
qint32 toInt32(const QString& text);

}  // namespace korvel::console
