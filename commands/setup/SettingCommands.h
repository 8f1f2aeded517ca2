#pragma once

#include "commands/core/CommandTable.h"

namespace korvel::commands::setup {

// Their rows, in the window's panel order.
const std::vector<CommandSpec>& settingRows();

}  // namespace korvel::commands::setup
