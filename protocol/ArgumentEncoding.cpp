/*
 * Turns values typed by the operator into the bytes a terminal request carries and phrases why a
 * value is refused. encodeField dispatches on the field kind: a fixed field returns its constant,
 * a choice becomes its list position offset by firstPosition, numeric kinds are checked for range
 * or width, and text is checked for width and control characters and then encoded through
 * toWireStrict's round trip. describeField supplies the wording that help texts show and that most
 * error messages of encodeField end with, so both speak alike. The helpers in the anonymous
 * namespace hold the shared checks.
 */
#include "protocol/ArgumentEncoding.h"

#include <QStringDecoder>
#include <QStringEncoder>
#include <QStringList>

#include "link/codec/FrameCodec.h"

namespace korvel::protocol {

namespace {

QString busAddressText() {
    return QStringLiteral("a bus address %1..%2").arg(link::kMinAddress).arg(link::kMaxAddress);
}

// The value in quotes for a one-line message: control characters written as \xNN.
QString quoted(const QString& value) {
    // Control characters become \x and two lower-case hexadecimal digits: a tab gives \x09, DEL
    // gives \x7f.
    QString out = QStringLiteral("\"");
    for (QChar c : value)
        out += c.unicode() < 0x20 || c.unicode() == 0x7F
                   ? QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QChar(u'0'))
                   : QString(c);
    return out + u'"';
}

QString widthWords(const Field& field, const char* what) {
    const QString noun = QString::fromLatin1(what);
    // chopped(1) makes the noun singular: "digits" gives "1 digit"; width 6 gives "6 digits",
    // maxWidth 4 "1 to 4 digits".
    if (field.width == 1) return QStringLiteral("1 ") + noun.chopped(1);
    if (field.width > 0) return QStringLiteral("%1 %2").arg(field.width).arg(noun);
    if (field.maxWidth > 0) return QStringLiteral("1 to %1 %2").arg(field.maxWidth).arg(noun);
    return noun;
}

bool allOf(const QString& value, bool (*good)(char16_t)) {
    // An empty value passes; emptiness is left to widthFits.
    for (QChar c : value)
        if (!good(c.unicode())) return false;
    return true;
}

bool isDigit(char16_t c) { return c >= u'0' && c <= u'9'; }
bool isHexDigit(char16_t c) {
    return isDigit(c) || (c >= u'A' && c <= u'F') || (c >= u'a' && c <= u'f');
}

// Digits and hexadecimal digits: at least one, and the field's width.
bool widthFits(const Field& field, qsizetype size, bool allowEmpty) {
    // A fixed width wins over maxWidth; maxWidth 0 or below means no upper limit. E.g. width 6
    // refuses "31121" (5).
    if (field.width > 0) return size == field.width;
    if (size == 0) return allowEmpty;
    return field.maxWidth <= 0 || size <= field.maxWidth;
}

std::optional<int> number(const QString& value, int lowest, int highest) {
    // At most three plain digits, so toInt() cannot overflow and no sign or space slips in; "007"
    // gives 7, "1000" is refused before parsing.
    if (value.isEmpty() || value.size() > 3 || !allOf(value, isDigit)) return std::nullopt;
    const int n = value.toInt();
    if (n < lowest || n > highest) return std::nullopt;
    return n;
}

}  // namespace

std::optional<QByteArray> toWireStrict(const QString& text) {
    QStringEncoder encoder("windows-1254");
    QByteArray bytes = encoder.encode(text);
    // One byte per UTF-16 code unit is required; a character encoded to more or fewer bytes fails
    // here.
    if (encoder.hasError() || bytes.size() != text.size()) return std::nullopt;
    // An encoder may put a substitute byte in place of a character it lacks: only a text that
    // comes back unchanged went over whole.
    QStringDecoder decoder("windows-1254");
    const QString back = decoder.decode(bytes);
    if (decoder.hasError() || back != text) return std::nullopt;
    return bytes;
}

EncodedField encodeField(const Field& field, const QString& value) {
    // Shared opening of every error text, e.g. "\"abc\" must be ...".
    const QString bad = quoted(value) + u' ';
    switch (field.kind) {
        case FieldKind::Fixed:
            return {QByteArray(field.value), {}};
        case FieldKind::Choice:
            // Matched case-insensitively and sent as decimal text: with choices in, out, in-out
            // and firstPosition 1, "OUT" gives "2".
            for (size_t i = 0; i < field.choices.size(); ++i)
                if (value.compare(QLatin1StringView(field.choices[i]), Qt::CaseInsensitive) == 0)
                    return {QByteArray::number(int(i) + field.firstPosition), {}};
            return {{}, bad + QStringLiteral("must be ") + describeField(field)};
        case FieldKind::AddressByte:
            // Sent as one raw byte, not as text: "65" gives the byte 0x41.
            if (const auto n = number(value, link::kMinAddress, link::kMaxAddress))
                return {QByteArray(1, char(*n)), {}};
            return {{}, bad + QStringLiteral("must be ") + busAddressText()};
        case FieldKind::LineNumber:
            // One upper-case hexadecimal digit: 12 gives "C".
            if (const auto n = number(value, 1, 15))
                return {QByteArray::number(*n, 16).toUpper(), {}};
            return {{}, bad + QStringLiteral("must be a line number 1..15")};
        case FieldKind::Digits:
            // Empty is refused; toLatin1() is exact here because only ASCII digits passed.
            if (allOf(value, isDigit) && widthFits(field, value.size(), false))
                return {value.toLatin1(), {}};
            return {{}, bad + QStringLiteral("must be ") + describeField(field)};
        case FieldKind::HexDigits:
            // Lower-case input is accepted and sent upper-case: "3fa" gives "3FA".
            if (allOf(value, isHexDigit) && widthFits(field, value.size(), false))
                return {value.toLatin1().toUpper(), {}};
            return {{}, bad + QStringLiteral("must be ") + describeField(field)};
        case FieldKind::Text:
            // Text is checked after the switch.
            break;
    }
    // Text may be empty unless the field has a fixed width.
    if (!widthFits(field, value.size(), true))
        return {{}, bad + QStringLiteral("must be ") + describeField(field)};
    // A line break or other control character would end up on the terminal's display.
    for (QChar c : value)
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            return {{}, bad + QStringLiteral("holds a control character")};
    // Checked after the control characters so that error, not the code page one, names them.
    const auto bytes = toWireStrict(value);
    if (!bytes) return {{}, bad + QStringLiteral("holds a character the terminal cannot show")};
    return {*bytes, {}};
}

QString describeField(const Field& field) {
    switch (field.kind) {
        case FieldKind::Choice: {
            QStringList items;
            for (const char* item : field.choices) items << QString::fromLatin1(item);
            return QStringLiteral("one of: ") + items.join(QStringLiteral(", "));
        }
        case FieldKind::AddressByte:
            return busAddressText();
        case FieldKind::LineNumber:
            return QStringLiteral("a line number 1..15");
        case FieldKind::Digits:
            return widthWords(field, "digits");
        case FieldKind::HexDigits:
            return widthWords(field, "hexadecimal digits");
        case FieldKind::Fixed:
            // The constant is shown in quotes, the way encodeField sends it regardless of the
            // value.
            return QStringLiteral("always \"%1\"").arg(QLatin1StringView(field.value));
        case FieldKind::Text:
            if (field.width == 1) return QStringLiteral("1 character");
            if (field.width > 0) return QStringLiteral("%1 characters").arg(field.width);
            if (field.maxWidth > 0)
                return QStringLiteral("at most %1 characters").arg(field.maxWidth);
            return QStringLiteral("text");
    }
    // Reached only for a kind outside the enumerators.
    return {};
}

}  // namespace korvel::protocol
