/*
 * Gathers the panels' command tables and the handlers that are more than a row into one
 * installation step and one list of rows. tables() is the single list both functions walk, so a
 * table added there is both bound and listed.
 */
#include "commands/Commands.h"

#include <array>

#include "commands/card/CardCommands.h"
#include "commands/monitor/ListCommands.h"
#include "commands/monitor/MonitorCommands.h"
#include "commands/monitor/TerminalCheck.h"
#include "commands/port/PortCommands.h"
#include "commands/setup/ClockCommands.h"
#include "commands/setup/SettingCommands.h"
#include "commands/setup/SetupCommands.h"

namespace korvel::commands {

namespace {

// Every table of rows, once: installAll binds them and allRows lists them.
std::array<const std::vector<CommandSpec>*, 5> tables() {
    // This order sets the order of allRows: check, setting, clock, list, then card rows.
    return {&monitor::checkRows(), &setup::settingRows(), &setup::clockRows(), &monitor::listRows(),
            &card::cardRows()};
}

}  // namespace

void installAll(Context& ctx, Binder& binder) {
    // Table rows are bound first, then the port, address-search, monitor and setup installers run
    // in that order.
    for (const std::vector<CommandSpec>* table : tables()) bindCommands(ctx, binder, *table);
    // The handlers that are more than a row.
    port::install(ctx, binder);
    port::installAddressSearch(ctx, binder);
    monitor::install(ctx, binder);
    setup::install(ctx, binder);
}

std::vector<const CommandSpec*> allRows() {
    std::vector<const CommandSpec*> rows;
    for (const std::vector<CommandSpec>* table : tables())
        for (const CommandSpec& spec : *table) rows.push_back(&spec);
    return rows;
}

}  // namespace korvel::commands
