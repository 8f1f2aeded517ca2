#include "commands/monitor/ListCommands.h"

namespace korvel::commands::monitor {

namespace {

// A count read from the terminal: "z" followed by the count as the terminal writes it.
ResultField countResult(console::ControlName control) {
    return {.control = control,
            .whileWaiting = "WAIT!",
            .replyFrom = 2,
            .onRefused = "ERROR!",
            .linkErrorCode = true};
}

// An operation on a whole list: "o" shows "OK...".
ResultField wipeResult(console::ControlName control) {
    return {.control = control,
            .whileWaiting = "WAIT!",
            .onAccepted = "OK...",
            .onRefused = "ERROR!",
            .linkErrorCode = true};
}

}  // namespace

// clang-format off
const std::vector<CommandSpec>& listRows() {
    static const std::vector<CommandSpec> table = {
        // The card record is five fields run together; the unlabelled Text97 is sent but never
        // painted.
        {.button = "Command29", .caption = u"Kart Id Yaz", .request = "add-card",
         .controls = {"Text49", "Text86", "Text46", "Text97", "Text87"},
         .painted = {"Text49", "Text86", "Text46", "Text87"}},
        {.button = "Command36", .caption = u"Kart Id Sil", .request = "delete-card",
         .controls = {"Text54"}, .painted = {"Text54"}},
        // The whole list goes at one click, without a question.
        {.button = "Command30", .caption = u"Tüm Kart Sil", .request = "erase-cards",
         .painted = {"Text50"}, .errors = ErrorTexts::PortNotOpen, .result = wipeResult("Text50")},
        {.button = "Command35", .caption = u"Kart Sayı Oku", .request = "card-count",
         .painted = {"Text53"}, .result = countResult("Text53")},
        {.button = "Command34", .caption = u"Log Sayı Oku", .request = "log-count",
         .painted = {"Text52"}, .result = countResult("Text52")},
        {.button = "Command33", .caption = u"Tüm Log Sil", .request = "erase-logs",
         .painted = {"Text51"}, .errors = ErrorTexts::PortNotOpen, .result = wipeResult("Text51")},
        {.button = "Command19", .caption = u"Yemek Liste Yaz", .request = "write-meal",
         .controls = {"Text9", "Text10", "Text26", "Text33", "Text40", "Text43"},
         .painted = {"Text9", "Text10", "Text26", "Text33", "Text40", "Text43"}},
        // The entry selected by type, day and meal; its error texts are written with a blank.
        {.button = "Command41", .caption = u"Yemek Liste Oku", .request = "read-meal",
         .controls = {"Text47", "Text65", "Text67"},
         .painted = {"Text47", "Text65", "Text67", "Text68"},
         .result = {.control = "Text68", .replyFrom = 2, .onRefused = "ERROR 2001",
                    .onLinkError = "ERROR 2000"}},
    };
    return table;
}
// clang-format on

}  // namespace korvel::commands::monitor
