#include "commands/Commands.h"

#include "commands/card/CardCommands.h"
#include "commands/monitor/ListCommands.h"
#include "commands/monitor/TerminalCheck.h"
#include "commands/setup/ClockCommands.h"
#include "commands/setup/SettingCommands.h"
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

std::vector<const CommandSpec*> allRows() {
    std::vector<const CommandSpec*> rows;
    for (const auto* table : {&monitor::checkRows(), &setup::settingRows(), &setup::clockRows(),
                              &monitor::listRows(), &card::cardRows()}) {
        for (const CommandSpec& spec : *table) rows.push_back(&spec);
    }
    return rows;
}

}  // namespace korvel::commands
