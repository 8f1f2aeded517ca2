#include "sim/TerminalSettings.h"

#include <algorithm>

#include "sim/PayloadText.h"

namespace korvel::sim {

static constexpr QByteArrayView kDigits = "0123456789";
static constexpr QByteArrayView kHex = "0123456789ABCDEFabcdef";

// One character out of `allowed`.
template <char... allowed>
static bool oneOf(QByteArrayView d) {
    return d.size() == 1 && ((d[0] == allowed) || ...);
}
template <int minLen, int maxLen>
static bool digits(QByteArrayView d) {
    return d.size() >= minLen && d.size() <= maxLen && onlyChars(d, kDigits);
}
static bool hexWord(QByteArrayView d) {
    return d.size() >= 1 && d.size() <= 4 && onlyChars(d, kHex);
}
// A reason: two digits of its number, then up to 21 characters of text.
static bool reason(QByteArrayView d) {
    return d.size() >= 2 && d.size() <= 23 && onlyChars(d.first(2), kDigits);
}
// A clock calibration offset of -15..+15 seconds a day, sign optional.
static bool calibration(QByteArrayView d) {
    const bool sign = !d.isEmpty() && (d[0] == '+' || d[0] == '-');
    return decimal(sign ? d.sliced(1) : d, 0, 15).has_value();
}
static bool channel(QByteArrayView d) {
    return d.size() >= 1 && d.size() <= 2 && onlyChars(d, "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ");
}

static const SettingRule kRules[] = {
    {12, "relay time", oneOf<'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'>, 'o', "0"},
    {13, "direction", oneOf<'1', '2', '3'>, 'o', "1"},
    {14, "logo", oneOf<'1', '2', '3', '4', '5', '6', '7', '8'>, 'o', "1"},
    {19, "line speed", oneOf<'1', '2', '3', '4', '5'>, 'o', "5"},
    {23, "clock calibration", calibration, 'o', "0"},
    {24, "working type", oneOf<'1', '2', '3'>, 'o', "1"},
    {44, "relay pull/release", digits<1, 4>, 'o', "0"},
    {96, "device type", oneOf<'1', '2', '3', '4', '5', '6', '7', '8', '9'>, 'o', "1"},
    {97, "anti-passback", oneOf<'1', '2', '3'>, 'o', "1"},
    {98, "main door", oneOf<'1', '2'>, 'o', "1"},
    {99, "keypad", oneOf<'1', '2'>, 'o', "1"},
    {100, "time control", oneOf<'0', '1'>, 'o', "0"},
    {101, "protocol", oneOf<'0', '1'>, 'o', "0"},
    {102, "debug mode", oneOf<'0', '1'>, 'o', "0"},
    {103, "data type", oneOf<'1', '2', '3', '4'>, 'o', "1"},
    {104, "open/close", digits<1, 2>, 'o', "1"},
    {105, "code present", digits<1, 2>, 'o', "1"},
    {130, "channel", channel, 'C', "C1"},
    {200, "time", hexWord, 'o', "003C"},
    {227, "reason", reason, 'o', "01Vizite"},
};

TerminalSettings::TerminalSettings() {
    for (const auto& r : kRules) m_values.insert(r.code, r.initial);
}

const SettingRule* TerminalSettings::rule(int code) {
    const auto it = std::find_if(std::begin(kRules), std::end(kRules),
                                 [code](const SettingRule& r) { return r.code == code; });
    return it == std::end(kRules) ? nullptr : it;
}

QList<SettingRule> TerminalSettings::rules() {
    return QList<SettingRule>(std::begin(kRules), std::end(kRules));
}

std::optional<char> TerminalSettings::write(int code, QByteArrayView data) {
    const SettingRule* r = rule(code);
    if (!r || !r->valid(data)) return std::nullopt;
    m_values.insert(code, data.toByteArray());
    return r->acceptTag;
}

bool TerminalSettings::writeMessageLine(QByteArrayView data) {
    if (data.isEmpty() || data.size() > 1 + kMessageLength) return false;
    const int line = QByteArrayView("123456789ABCDEF").indexOf(data[0]) + 1;
    if (line == 0) return false;
    m_lines.at(line - 1) = data.sliced(1).toByteArray();
    return true;
}

}  // namespace korvel::sim
