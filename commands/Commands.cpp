#include "commands/Commands.h"

#include "commands/monitor/TerminalCheck.h"
#include "commands/port/PortCommands.h"

namespace korvel::commands {

void installAll(Context& ctx, Binder& binder) {
    port::install(ctx, binder);
    port::installAddressSearch(ctx, binder);
    monitor::installTerminalCheck(ctx, binder);
}

}  // namespace korvel::commands
