#include "commands/setup/ClockCommands.h"

namespace korvel::commands::setup {

const std::vector<CommandSpec>& clockRows() {
    static const std::vector<CommandSpec> table = {
        // The date and time exactly as typed; the console never builds one.
        {.button = "Command13",
         .caption = u"Tarih Saat Yaz",
         .request = "write-clock",
         .controls = {"Text5"},
         .painted = {"Text5"}},
        // The terminal's answer after its tag, shown unparsed.
        {.button = "Command15",
         .caption = u"Tarih Saat Oku",
         .request = "read-clock",
         .painted = {"Text7"},
         .result = {.control = "Text7",
                    .whileWaiting = "WAIT!",
                    .replyFrom = 2,
                    .replyPrefix = "Tarih-saat: ",
                    .onRefused = "ERROR!",
                    .linkErrorCode = true}},
        // Terminals expect the request's default data; the offset list only shows the outcome.
        {.button = "Command16",
         .caption = u"Saat Kalibrasyon",
         .request = "calibrate-clock",
         .controls = {nullptr},
         .painted = {"Combo6"}},
    };
    return table;
}

}  // namespace korvel::commands::setup
