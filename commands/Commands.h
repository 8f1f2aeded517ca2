#pragma once

#include "commands/core/CommandTable.h"

namespace korvel::commands {

// Attaches every handler of the console to the window's controls.
void installAll(Context& ctx, Binder& binder);

// Every row of every command table, panel by panel: what the window sends for each button
// that differs from the others only by data.
std::vector<const CommandSpec*> allRows();

}  // namespace korvel::commands
