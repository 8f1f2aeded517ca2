#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace korvel::sim {

class SimulatorBus;

struct ControlResult {
    bool ok = true;
    QStringList lines;  // what to show: "ok", counter lines, or one "error: ..." line
    bool quit = false;  // the line asked the program to stop
};

using ControlAction = std::function<ControlResult(SimulatorBus& bus)>;

// The simulator's control language, one command a line (stdin of korvel-sim, scenario files,
// tests). A line may start with "@ADDRESS" to aim at one terminal; otherwise it aims at the
// lowest address on the bus. "#" starts a comment; an empty line does nothing.
class ControlParser {
public:
    // The action of a line, or nothing with *error for a line that is not a command.
    static std::optional<ControlAction> parse(const QString& line, QString* error);
    // Parses and runs a line; a parse failure is a result with ok false.
    static ControlResult execute(SimulatorBus& bus, const QString& line);
    // One usage line per command.
    static QStringList help();
};

}  // namespace korvel::sim
