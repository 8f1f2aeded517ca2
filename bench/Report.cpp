/*
 * Formats numbers and renders the collected rows as a Markdown table, followed by any notes and
 * then one RESULT line per figure. row() stores each value already formatted, with a verdict taken
 * from its optional flag. print() sizes each column to its widest cell, header included.
 */
#include "bench/Report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace korvel::bench {

std::string formatValue(double value) {
    const double a = std::fabs(value);
    // A value counts as whole only below 1e6: 2.0 prints "2", while 1234567.0 prints "1234567.0".
    // Likewise 0.05 prints "0.05000" and 12.5 prints "12.50".
    const bool whole = a < 1e6 && value == std::round(value);
    const int decimals = whole ? 0 : a < 0.1 ? 5 : a < 10 ? 3 : a < 100 ? 2 : 1;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, value);
    return buf;
}

std::string formatValues(const std::vector<double>& values) {
    std::string out;
    for (double v : values) {
        if (!out.empty()) out += ' ';
        out += formatValue(v);
    }
    return out;
}

void Report::row(const std::string& section, const std::string& figure, double value,
                 const std::string& unit, const std::string& target, std::optional<bool> met) {
    // No flag gives an empty verdict; true gives "met" and false gives "MISSED".
    const std::string verdict = !met ? "" : *met ? "met" : "MISSED";
    m_rows.push_back({section, figure, formatValue(value), unit, target, verdict});
}

void Report::result(const std::string& name, double value) { m_results.emplace_back(name, value); }

void Report::print() const {
    const Row head{"section", "figure", "value", "unit", "target", "verdict"};
    const auto cells = [](const Row& r) {
        return std::vector<std::string>{r.section, r.figure, r.value, r.unit, r.target, r.verdict};
    };
    std::vector<std::size_t> width;
    for (const std::string& c : cells(head)) width.push_back(c.size());
    for (const Row& r : m_rows) {
        const auto c = cells(r);
        for (std::size_t i = 0; i < c.size(); ++i) width[i] = std::max(width[i], c[i].size());
    }
    // Values right-aligned, everything else left-aligned: a Markdown table as it stands.
    const auto line = [&](const std::vector<std::string>& c) {
        // Column 2 is the value column, padded on the left so that numbers line up on the right.
        for (std::size_t i = 0; i < c.size(); ++i)
            std::printf(i == 2 ? "| %*s " : "| %-*s ", int(width[i]), c[i].c_str());
        std::printf("|\n");
    };
    line(cells(head));
    // The separator row ends the value column with ':', which Markdown reads as right alignment.
    for (std::size_t i = 0; i < width.size(); ++i)
        std::printf("|%s%s", std::string(width[i] + 1, '-').c_str(), i == 2 ? ":" : "-");
    std::printf("|\n");
    for (const Row& r : m_rows) line(cells(r));
    for (const std::string& n : m_notes) std::printf("\nnote: %s", n.c_str());
    // When notes are present, an extra newline separates them from the RESULT lines.
    std::printf(m_notes.empty() ? "\n" : "\n\n");
    for (const auto& [name, value] : m_results)
        std::printf("RESULT %s=%s\n", name.c_str(), formatValue(value).c_str());
    std::fflush(stdout);
}

}  // namespace korvel::bench
