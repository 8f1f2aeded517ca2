#pragma once

#include "commands/core/CommandTable.h"

namespace korvel::commands::card {

// Select and login, blocks, value blocks, keys: the rows of the card panel.
const std::vector<CommandSpec>& cardRows();

}  // namespace korvel::commands::card
