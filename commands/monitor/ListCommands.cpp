#include "commands/monitor/ListCommands.h"

#include "commands/core/CommandTable.h"

namespace korvel::commands::monitor {

namespace {

// A count read from the terminal: "z" followed by the count as the terminal writes it.
ResultField countResult(const char* control) {
    return {.control = control,
            .whileWaiting = "WAIT!",
            .replyFrom = 2,
            .onRefused = "ERROR!",
            .linkErrorCode = true};
}

// An operation on a whole list: "o" shows "OK...".
ResultField wipeResult(const char* control) {
    return {.control = control,
            .whileWaiting = "WAIT!",
            .onAccepted = "OK...",
            .onRefused = "ERROR!",
            .linkErrorCode = true};
}

// clang-format off
const std::vector<CommandSpec>& listCommands() {
    static const std::vector<CommandSpec> table = {
        // "Kart Id Yaz": the card record is five fields run together; the unlabelled Text97 is
        // sent but never painted.
        {.button = "Command29", .code = 31,
         .fields = {{"Text49"}, {"Text86"}, {"Text46"}, {"Text97"}, {"Text87"}},
         .painted = {"Text49", "Text86", "Text46", "Text87"}},
        // "Kart Id Sil"
        {.button = "Command36", .code = 33, .fields = {{"Text54"}}, .painted = {"Text54"}},
        // "Tüm Kart Sil": the whole list goes at one click, without a question.
        {.button = "Command30", .code = 32, .fields = {}, .painted = {"Text50"},
         .errors = ErrorTexts::PortNotOpen, .result = wipeResult("Text50")},
        // "Kart Sayı Oku"
        {.button = "Command35", .code = 248, .fields = {}, .painted = {"Text53"},
         .acceptedTag = 'z', .result = countResult("Text53")},
        // "Log Sayı Oku"
        {.button = "Command34", .code = 249, .fields = {}, .painted = {"Text52"},
         .acceptedTag = 'z', .result = countResult("Text52")},
        // "Tüm Log Sil"
        {.button = "Command33", .code = 250, .fields = {fixedData("DEL")}, .painted = {"Text51"},
         .errors = ErrorTexts::PortNotOpen, .result = wipeResult("Text51")},
        // "Yemek Liste Yaz": type, day, meal, on, times, entitlement.
        {.button = "Command19", .code = 34,
         .fields = {{"Text9"}, {"Text10"}, {"Text26"}, {"Text33"}, {"Text40"}, {"Text43"}},
         .painted = {"Text9", "Text10", "Text26", "Text33", "Text40", "Text43"}},
        // "Yemek Liste Oku": the entry selected by type, day and meal; its error texts are
        // written with a blank.
        {.button = "Command41", .code = 247, .fields = {{"Text47"}, {"Text65"}, {"Text67"}},
         .painted = {"Text47", "Text65", "Text67", "Text68"}, .acceptedTag = 't',
         .result = {.control = "Text68", .replyFrom = 2, .onRefused = "ERROR 2001",
                    .onLinkError = "ERROR 2000"}},
    };
    return table;
}
// clang-format on

}  // namespace

void installListCommands(Context& ctx, Binder& binder) {
    bindCommands(ctx, binder, listCommands());
}

}  // namespace korvel::commands::monitor
