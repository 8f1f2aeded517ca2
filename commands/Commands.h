#pragma once

#include "commands/core/Context.h"

namespace korvel::commands {

// Attaches every handler of the console to the window's controls.
void installAll(Context& ctx, Binder& binder);

}  // namespace korvel::commands
