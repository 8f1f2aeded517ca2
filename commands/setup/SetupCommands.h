#pragma once

#include "commands/core/Context.h"

namespace korvel::commands::setup {

// Attaches the handlers of this folder's commands to their buttons.
void install(Context& ctx, Binder& binder);

}  // namespace korvel::commands::setup
