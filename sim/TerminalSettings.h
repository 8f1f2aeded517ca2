#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QMap>
#include <array>
#include <optional>

namespace korvel::sim {

// One single-setting request: its name in the request vocabulary (which gives its code and
// tag of acceptance), the check its data must pass and the terminal's value before anything
// is written.
struct SettingRule {
    const char* request;
    bool (*valid)(QByteArrayView data);
    const char* initial;
    int code() const;
    char acceptTag() const;
};

// The terminal's single settings and its fifteen message lines. A setting stores the request's
// data as sent, once it passes the setting's check.
class TerminalSettings {
public:
    static constexpr int kMessageLines = 15;
    static constexpr int kMessageLength = 21;

    TerminalSettings();

    // The rule of a single-setting code, or nullptr.
    static const SettingRule* rule(int code);

    // Stores `data` under `code` and returns the accept tag, or nothing when the data fails the
    // check (the setting keeps its value). Precondition: rule(code) exists.
    std::optional<char> write(int code, QByteArrayView data);
    QByteArray value(int code) const { return m_values.value(code); }

    // Code 15: a line character "1".."9", "A".."F", then at most 21 characters of text.
    bool writeMessageLine(QByteArrayView data);
    // Line 1..15.
    QByteArray messageLine(int line) const { return m_lines.at(line - 1); }

private:
    QMap<int, QByteArray> m_values;
    std::array<QByteArray, kMessageLines> m_lines;
};

}  // namespace korvel::sim
