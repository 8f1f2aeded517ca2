#include "console/NumberConversion.h"

#include <limits>

#include "link/port/RuntimeError.h"

namespace korvel::console {

using link::Overflow;
using link::RuntimeError;
using link::TypeMismatch;

// Parses and rounds; the magnitude is capped well above the 32-bit range so that a long run of
// digits reports an overflow, not a wrapped value.
static qint64 parseRounded(const QString& text) {
    const QString t = text.trimmed();
    qsizetype i = 0;
    bool negative = false;
    if (i < t.size() && (t[i] == u'+' || t[i] == u'-')) {
        negative = t[i] == u'-';
        ++i;
        while (i < t.size() && t[i] == u' ') ++i;
    }
    constexpr qint64 kCap = qint64(1) << 40;
    qint64 whole = 0;
    bool capped = false;
    int digits = 0;
    for (; i < t.size() && t[i].isDigit() && t[i].unicode() < 128; ++i, ++digits) {
        whole = whole * 10 + (t[i].unicode() - '0');
        if (whole > kCap) {
            whole = kCap;
            capped = true;
        }
    }
    // Rounding needs the first fraction digit and whether any later digit is non-zero.
    int firstFraction = -1;
    bool restNonZero = false;
    if (i < t.size() && t[i] == u'.') {
        ++i;
        for (; i < t.size() && t[i].isDigit() && t[i].unicode() < 128; ++i, ++digits) {
            const int d = t[i].unicode() - '0';
            if (firstFraction < 0)
                firstFraction = d;
            else if (d != 0)
                restNonZero = true;
        }
    }
    if (digits == 0 || i != t.size()) throw RuntimeError(TypeMismatch);
    if (capped) throw RuntimeError(Overflow);
    if (firstFraction > 5 || (firstFraction == 5 && (restNonZero || whole % 2 == 1))) ++whole;
    return negative ? -whole : whole;
}

template <typename T>
static T convert(const QString& text) {
    const qint64 v = parseRounded(text);
    if (v < std::numeric_limits<T>::min() || v > std::numeric_limits<T>::max())
        throw RuntimeError(Overflow);
    return T(v);
}

qint16 toInt16(const QString& text) { return convert<qint16>(text); }
qint32 toInt32(const QString& text) { return convert<qint32>(text); }

}  // namespace korvel::console
