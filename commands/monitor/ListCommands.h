/*
 * Exposes the card, log and meal list command rows as a table.
 */
#pragma once

#include "commands/core/CommandTable.h"

namespace korvel::commands::monitor {

const std::vector<CommandSpec>& listRows();

}  // namespace korvel::commands::monitor
