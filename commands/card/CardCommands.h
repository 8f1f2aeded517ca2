#pragma once

#include "commands/core/CommandTable.h"

namespace korvel::commands::card {

// Select and login, blocks, value blocks, keys: the rows of the card panel.
const std::vector<CommandSpec>& cardRows();

// Attaches the handlers of this folder's commands to their buttons.
void install(Context& ctx, Binder& binder);

}  // namespace korvel::commands::card
