#pragma once

#include "commands/core/CommandTable.h"

namespace korvel::commands::setup {

// Their rows, in the window's panel order.
const std::vector<CommandSpec>& settingRows();

// The twenty commands that each write one setting of the terminal from one input control
// ("Adres yaz", "Baud Yaz", "Röle Süresi yaz" ... "kod varyok").
void installSettingCommands(Context& ctx, Binder& binder);

}  // namespace korvel::commands::setup
