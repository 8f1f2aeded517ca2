/*
 * Validates and stores the terminal's single-value settings, each found by its command code.
 * kRules pairs each vocabulary command name with a check on its data and an initial value. The
 * constructor loads those initial values, rule() finds a rule by code through a hash built on
 * first use, and write() stores data that passes the check and returns the command's first
 * accepted tag. writeMessageLine() fills one display line selected by its first character.
 */
#include "sim/TerminalSettings.h"

#include <QHash>

#include "protocol/Vocabulary.h"
#include "sim/PayloadText.h"

namespace korvel::sim {

static constexpr QByteArrayView kDigits = "0123456789";
static constexpr QByteArrayView kHex = "0123456789ABCDEFabcdef";

// One character out of `allowed`.
template <char... allowed>
static bool oneOf(QByteArrayView d) {
    // A fold over the template characters: the data must be exactly one byte equal to one of them.
    return d.size() == 1 && ((d[0] == allowed) || ...);
}
template <int minLen, int maxLen>
static bool digits(QByteArrayView d) {
    // For example, digits<1, 4> accepts "0" through "9999", including leading zeros such as
    // "0045".
    return d.size() >= minLen && d.size() <= maxLen && onlyChars(d, kDigits);
}
static bool hexWord(QByteArrayView d) {
    // One to four hex digits in either case, stored exactly as written.
    return d.size() >= 1 && d.size() <= 4 && onlyChars(d, kHex);
}
// A reason: two digits of its number, then up to 21 characters of text.
static bool reason(QByteArrayView d) {
    // Only the first two characters are checked; the text after them may be any bytes.
    return d.size() >= 2 && d.size() <= 23 && onlyChars(d.first(2), kDigits);
}
// A clock calibration offset of -15..+15 seconds a day, sign optional.
static bool calibration(QByteArrayView d) {
    const bool sign = !d.isEmpty() && (d[0] == '+' || d[0] == '-');
    // For example, "+15", "-7" and "3" pass. A second sign, such as "+-3", leaves a non-digit for
    // decimal().
    return decimal(sign ? d.sliced(1) : d, 0, 15).has_value();
}
static bool channel(QByteArrayView d) {
    // Lower-case letters are not accepted.
    return d.size() >= 1 && d.size() <= 2 && onlyChars(d, "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ");
}

// Each rule has a vocabulary name, a check on the data and an initial value. The initial value is
// loaded by the constructor and is not passed through the check.
static const SettingRule kRules[] = {
    {"set-relay-time", oneOf<'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'>, "0"},
    {"set-direction", oneOf<'1', '2', '3'>, "1"},
    {"set-logo", oneOf<'1', '2', '3', '4', '5', '6', '7', '8'>, "1"},
    {"set-baud", oneOf<'1', '2', '3', '4', '5'>, "5"},
    {"calibrate-clock", calibration, "0"},
    {"set-working-type", oneOf<'1', '2', '3'>, "1"},
    {"set-relay-pull", digits<1, 4>, "0"},
    {"set-device-type", oneOf<'1', '2', '3', '4', '5', '6', '7', '8', '9'>, "1"},
    {"set-anti-passback", oneOf<'1', '2', '3'>, "1"},
    {"set-main-door", oneOf<'1', '2'>, "1"},
    {"set-keypad", oneOf<'1', '2'>, "1"},
    {"set-time-control", oneOf<'0', '1'>, "0"},
    {"set-protocol", oneOf<'0', '1'>, "0"},
    {"set-debug-mode", oneOf<'0', '1'>, "0"},
    {"set-data-type", oneOf<'1', '2', '3', '4'>, "1"},
    {"set-open-close", digits<1, 2>, "1"},
    {"set-code-present", digits<1, 2>, "1"},
    {"select-channel", channel, "C1"},
    {"set-time", hexWord, "003C"},
    {"set-reason", reason, "01Vizite"},
};

// Looked up in the vocabulary on every call; the result is not cached.
int SettingRule::code() const { return protocol::commandByName(QLatin1StringView(request))->code; }

char SettingRule::acceptTag() const {
    // A setting is answered with the first of its command's accepted tags.
    return protocol::commandByName(QLatin1StringView(request))->acceptedTags[0];
}

TerminalSettings::TerminalSettings() {
    for (const auto& r : kRules) m_values.insert(r.code(), r.initial);
}

const SettingRule* TerminalSettings::rule(int code) {
    // Built on first use. Each code keys a pointer into kRules, so a later rule with the same code
    // would replace an earlier one.
    static const QHash<int, const SettingRule*> byCode = [] {
        QHash<int, const SettingRule*> h;
        for (const auto& r : kRules) h.insert(r.code(), &r);
        return h;
    }();
    return byCode.value(code, nullptr);
}

std::optional<char> TerminalSettings::write(int code, QByteArrayView data) {
    const SettingRule* r = rule(code);
    if (!r || !r->valid(data)) return std::nullopt;
    // The data is stored as written, with no case or format change.
    m_values.insert(code, data.toByteArray());
    return r->acceptTag();
}

bool TerminalSettings::writeMessageLine(QByteArrayView data) {
    // Up to one selector character followed by up to kMessageLength characters of text.
    if (data.isEmpty() || data.size() > 1 + kMessageLength) return false;
    const int line = QByteArrayView("123456789ABCDEF").indexOf(data[0]) + 1;
    if (line == 0) return false;
    // The text may be empty, which blanks the line.
    m_lines.at(line - 1) = data.sliced(1).toByteArray();
    return true;
}

}  // namespace korvel::sim
