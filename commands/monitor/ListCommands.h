#pragma once

#include "commands/core/CommandTable.h"

namespace korvel::commands::monitor {

const std::vector<CommandSpec>& listRows();

// The terminal's card list ("Kart Id Yaz", "Kart Id Sil", "Tüm Kart Sil", "Kart Sayı Oku"),
// log memory ("Log Sayı Oku", "Tüm Log Sil") and meal list ("Yemek Liste Yaz", "Yemek Liste Oku").
void installListCommands(Context& ctx, Binder& binder);

}  // namespace korvel::commands::monitor
