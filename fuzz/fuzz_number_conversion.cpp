// Field texts to numbers: any text either converts or raises a type mismatch or an overflow,
// the 16-bit and 32-bit conversions agree, and a plain decimal text gives the value that
// rounding its decimal reading (halves to even) gives. Input: the text as UTF-8, as field bytes
// and as UTF-16.
#include <QRegularExpression>
#include <QString>
#include <cmath>
#include <limits>
#include <optional>

#include "console/NumberConversion.h"
#include "fuzz/FuzzCheck.h"
#include "link/codec/TextCodec.h"
#include "link/port/RuntimeError.h"

using namespace korvel::link;
using namespace korvel::console;

namespace {

struct Outcome {
    qint64 value = 0;
    int error = 0;
};

template <typename F>
Outcome outcomeOf(F convert, const QString& text) {
    try {
        return {convert(text), 0};
    } catch (const RuntimeError& e) {
        KORVEL_FUZZ_CHECK(e.number() == TypeMismatch || e.number() == Overflow);
        return {0, e.number()};
    }
}

// How a text made only of ASCII blanks, signs, digits and points reads as a number, worked out
// apart from the converter: whether it is one, and its value read as a double and rounded
// halves to even when a double carries its digits exactly enough to round right.
struct Reference {
    bool plain = false;  // only those characters: the reference applies
    bool number = false;
    std::optional<double> value;
};

Reference referenceOf(const QString& text) {
    static const QRegularExpression plain(QStringLiteral("^[ 0-9+.-]*$"));
    static const QRegularExpression shape(
        QStringLiteral("^ *([+-]?) *([0-9]*)(?:\\.([0-9]*))? *$"));
    Reference r;
    r.plain = plain.match(text).hasMatch();
    const QRegularExpressionMatch m = shape.match(text);
    if (!r.plain || !m.hasMatch()) return r;
    QString whole = m.captured(2);
    const QString fraction = m.captured(3);
    r.number = !(whole.isEmpty() && fraction.isEmpty());
    while (whole.startsWith(u'0')) whole.remove(0, 1);
    if (!r.number || whole.size() > 9 || fraction.size() > 6) return r;
    const QString decimal = m.captured(1) + QStringLiteral("0") + whole + u'.' + fraction + u'0';
    r.value = std::nearbyint(decimal.toDouble());
    return r;
}

void checkText(const QString& text) {
    const Outcome small = outcomeOf(toInt16, text);
    const Outcome wide = outcomeOf(toInt32, text);
    KORVEL_FUZZ_CHECK((small.error == TypeMismatch) == (wide.error == TypeMismatch));
    if (small.error == 0) KORVEL_FUZZ_CHECK(wide.error == 0 && wide.value == small.value);
    if (wide.error == 0) {
        const bool fits = wide.value >= std::numeric_limits<qint16>::min() &&
                          wide.value <= std::numeric_limits<qint16>::max();
        KORVEL_FUZZ_CHECK(fits == (small.error == 0));
        KORVEL_FUZZ_CHECK(toInt32(QString::number(wide.value)) == wide.value);
    }
    const Reference reference = referenceOf(text);
    if (!reference.plain) return;
    KORVEL_FUZZ_CHECK(reference.number == (wide.error != TypeMismatch));
    if (!reference.value) return;
    const double v = *reference.value;
    const bool inRange =
        v >= std::numeric_limits<qint32>::min() && v <= std::numeric_limits<qint32>::max();
    KORVEL_FUZZ_CHECK(inRange == (wide.error == 0));
    if (inRange) KORVEL_FUZZ_CHECK(double(wide.value) == v);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArrayView bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    checkText(QString::fromUtf8(bytes));
    checkText(fromWire(bytes));
    checkText(korvel::fuzz::utf16Text(data, size));
    return 0;
}
