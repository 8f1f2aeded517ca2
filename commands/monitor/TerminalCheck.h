#pragma once

#include "commands/core/Context.h"

namespace korvel::commands::monitor {

// "Kontrol", "Kart Oku", "Kart İşlem Yap", "Kod Oku" and "Çıkış".
void installTerminalCheck(Context& ctx, Binder& binder);

}  // namespace korvel::commands::monitor
