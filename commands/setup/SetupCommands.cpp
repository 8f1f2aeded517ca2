#include "commands/setup/SetupCommands.h"

#include "commands/setup/ClockCommands.h"
#include "commands/setup/MessageLines.h"
#include "commands/setup/SettingCommands.h"

namespace korvel::commands::setup {

void install(Context& ctx, Binder& binder) {
    installSettingCommands(ctx, binder);
    installMessageLines(ctx, binder);
    installClockCommands(ctx, binder);
}

}  // namespace korvel::commands::setup
