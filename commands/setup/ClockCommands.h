#pragma once

#include "commands/core/Context.h"

namespace korvel::commands::setup {

// "Tarih Saat Yaz", "Tarih Saat Oku" and "Saat Kalibrasyon": the terminal's clock.
void installClockCommands(Context& ctx, Binder& binder);

}  // namespace korvel::commands::setup
