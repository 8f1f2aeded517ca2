#pragma once

#include "commands/core/Context.h"

namespace korvel::commands::port {

// "Port Ac" (Command3), "Port Kapa" (Command4), the checks of "Adres" (Text3) and of the field
// of "Adres yaz" (Text4), and the reaction to a port that fails while open.
void install(Context& ctx, Binder& binder);

// The address search "Ara" (Command40) over Text59..Text60.
void installAddressSearch(Context& ctx, Binder& binder);

}  // namespace korvel::commands::port
