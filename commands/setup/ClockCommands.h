#pragma once

#include "commands/core/CommandTable.h"

namespace korvel::commands::setup {

const std::vector<CommandSpec>& clockRows();

// "Tarih Saat Yaz", "Tarih Saat Oku" and "Saat Kalibrasyon": the terminal's clock.
void installClockCommands(Context& ctx, Binder& binder);

}  // namespace korvel::commands::setup
