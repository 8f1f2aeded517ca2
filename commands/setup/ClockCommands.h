/*
 * Exposes the clock rows: write, read and calibrate the terminal clock.
 */
#pragma once

#include "commands/core/CommandTable.h"

namespace korvel::commands::setup {

const std::vector<CommandSpec>& clockRows();

}  // namespace korvel::commands::setup
