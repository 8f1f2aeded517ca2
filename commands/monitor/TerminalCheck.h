#pragma once

#include "commands/core/CommandTable.h"

namespace korvel::commands::monitor {

// The rows of "Kontrol" and "Kart İşlem Yap"; the others have handlers of their own.
const std::vector<CommandSpec>& checkRows();

// "Kontrol", "Kart Oku", "Kart İşlem Yap", "Kod Oku" and "Çıkış".
void installTerminalCheck(Context& ctx, Binder& binder);

}  // namespace korvel::commands::monitor
