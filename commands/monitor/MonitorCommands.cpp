/*
 * Installs the monitor group's handlers, the terminal checks first and then the online monitor's
 * buttons.
 */
#include "commands/monitor/MonitorCommands.h"

#include "commands/monitor/OnlineMonitor.h"
#include "commands/monitor/TerminalCheck.h"

namespace korvel::commands::monitor {

void install(Context& ctx, Binder& binder) {
    installTerminalCheck(ctx, binder);
    installOnlineMonitor(ctx, binder);
}

}  // namespace korvel::commands::monitor
