#include "commands/setup/ClockCommands.h"

#include "commands/core/CommandTable.h"

namespace korvel::commands::setup {

namespace {

const std::vector<CommandSpec>& clockCommands() {
    static const std::vector<CommandSpec> table = {
        // "Tarih Saat Yaz": the date and time exactly as typed; the console never builds one.
        {.button = "Command13", .code = 21, .fields = {{"Text5"}}, .painted = {"Text5"}},
        // "Tarih Saat Oku": the terminal's answer after its tag, shown unparsed.
        {.button = "Command15",
         .code = 22,
         .fields = {},
         .painted = {"Text7"},
         .acceptedTag = 'c',
         .result = {.control = "Text7",
                    .whileWaiting = "WAIT!",
                    .replyFrom = 2,
                    .replyPrefix = "Tarih-saat: ",
                    .onRefused = "ERROR!",
                    .linkErrorCode = true},
         .resultTextOnSuccess = true},
        // "Saat Kalibrasyon": terminals expect the data byte "5"; the offset list only shows
        // the outcome.
        {.button = "Command16", .code = 23, .fields = {fixedData("5")}, .painted = {"Combo6"}},
    };
    return table;
}

}  // namespace

void installClockCommands(Context& ctx, Binder& binder) {
    bindCommands(ctx, binder, clockCommands());
}

}  // namespace korvel::commands::setup
