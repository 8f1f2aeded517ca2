#pragma once

#include <QString>
#include <optional>

namespace korvel::sim {

// One terminal named on the command line: its bus address and, after "@", a line speed of its
// own ("151@9600"); without one it takes the line's speed.
struct AddressOption {
    int address = 0;
    std::optional<int> baud;
    bool operator==(const AddressOption&) const = default;
};

// Parses "N" or "N@BAUD": N a bus address 5..254, BAUD one of the terminal's five speeds. Nothing
// with *error naming the fault otherwise. Pure.
std::optional<AddressOption> parseAddressOption(const QString& text, QString* error);

}  // namespace korvel::sim
