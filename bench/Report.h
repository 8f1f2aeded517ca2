#pragma once

#include <optional>
#include <string>
#include <vector>

namespace korvel::bench {

// The figures of one run: a table for people, then one `RESULT name=value` line per figure
// for scripts.
class Report {
public:
    // A table row; `met` empty when the row has no target.
    void row(const std::string& section, const std::string& figure, double value,
             const std::string& unit, const std::string& target = {},
             std::optional<bool> met = std::nullopt);
    void result(const std::string& name, double value);
    void note(const std::string& text) { m_notes.push_back(text); }
    void print() const;

private:
    struct Row {
        std::string section, figure, value, unit, target, verdict;
    };
    std::vector<Row> m_rows;
    std::vector<std::pair<std::string, double>> m_results;
    std::vector<std::string> m_notes;
};

// Numbers separated by blanks, each as formatValue gives it.
std::string formatValues(const std::vector<double>& values);

// A number with as many decimals as its size deserves: none for a whole number, 5 below 0.1,
// 3 below 10, 2 below 100, else 1.
std::string formatValue(double value);

}  // namespace korvel::bench
