#include "commands/Commands.h"

#include "commands/card/CardCommands.h"
#include "commands/monitor/MonitorCommands.h"
#include "commands/port/PortCommands.h"
#include "commands/setup/SetupCommands.h"

namespace korvel::commands {

void installAll(Context& ctx, Binder& binder) {
    port::install(ctx, binder);
    port::installAddressSearch(ctx, binder);
    monitor::install(ctx, binder);
    setup::install(ctx, binder);
    card::install(ctx, binder);
}

}  // namespace korvel::commands
