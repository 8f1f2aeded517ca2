#include "commands/card/CardCommands.h"

namespace korvel::commands::card {

namespace {

// A block or value read: the output field is emptied while waiting and, on the read's tag,
// shows the reply after that tag.
ResultField readInto(console::ControlName output) {
    return {.control = output, .whileWaiting = "", .replyFrom = 2};
}

// Every card command but "Key Yaz" and "Sector block Yaz" uses the second pair of error
// texts, and none of them writes ResultText.
CommandSpec row(console::ControlName button, const char16_t* caption, const char* request,
                std::vector<console::ControlName> controls,
                std::vector<console::ControlName> painted, ResultField result = {},
                ErrorTexts errors = ErrorTexts::PortNotOpen) {
    return {.button = button,
            .caption = caption,
            .request = request,
            .controls = std::move(controls),
            .painted = std::move(painted),
            .errors = errors,
            .result = result};
}

}  // namespace

// The table is laid out by hand, a row per button.
// clang-format off
const std::vector<CommandSpec>& cardRows() {
    static const std::vector<CommandSpec> table = {
        // Select and Login: the card at the antenna and one of its sectors.
        {.button = "Command21", .caption = u"Select", .request = "select",
         .painted = {"Text32"}, .errors = ErrorTexts::PortNotOpen,
         .result = {.control = "Text32", .whileWaiting = "WAIT!", .replyFrom = 4,
                    .onRefused = kRefusedText, .linkErrorCode = true}},
        row("Command22", u"Login", "login", {"Text37", "Text34"}, {"Text34", "Text37"}),

        // 16-byte blocks, as hexadecimal digits (sector, block, key fields) or as text.
        row("Command23", u"Read Data Hex", "read-block", {"Text38", "Text74", "Text75"},
            {"Text38", "Text35", "Text74", "Text75"}, readInto("Text35")),
        row("Command24", u"Write Data Hex", "write-block", {"Text72", "Text39", "Text73", "Text36"},
            {"Text36", "Text39", "Text72", "Text73"}),
        row("Command47", u"Read Data Str", "read-text", {"Text48"}, {"Text48", "Text61"},
            readInto("Text61")),
        row("Command48", u"Write Data Str", "write-text", {"Text62", "Text63"},
            {"Text62", "Text63"}),

        // Value blocks. The codes are not in caption order: "Inc Value" is 62, "Dec Value" 63.
        row("Command26", u"Read Value", "read-value", {"Text41", "Text82", "Text83"},
            {"Text41", "Text42", "Text82", "Text83"}, readInto("Text42")),
        row("Command27", u"Write Value", "write-value", {"Text44", "Text80", "Text81", "Text45"},
            {"Text45", "Text44", "Text80", "Text81"}),
        row("Command37", u"Dec Value", "dec-value", {"Text56", "Text76", "Text77", "Text55"},
            {"Text55", "Text56", "Text76", "Text77"}),
        row("Command38", u"Inc Value", "inc-value", {"Text58", "Text78", "Text79", "Text57"},
            {"Text57", "Text58", "Text78", "Text79"}),

        // Keys, key selectors and sector/block choices.
        row("Command42", u"Key Yaz", "set-reading-key", {"Text69"}, {"Text69"}, {},
            ErrorTexts::PortRequested),
        row("Command43", u"Sector block Yaz", "set-sector-block", {"Text88"}, {"Text88"}, {},
            ErrorTexts::PortRequested),
        row("Command45", u"Key_Write", "set-reader-key", {"Text91", "Text90"},
            {"Text91", "Text90"}),
        row("Command46", u"Write_Sektor_Blok", "write-sector-block", {"Text93", "Text92"},
            {"Text93", "Text92"}),
        row("Command54", u"WriteKeys", "write-key", {"Text70", "Text71"}, {"Text70", "Text71"}),
        row("Command55", u"WriteKeys", "write-master-keys", {"Text85", "Text84"},
            {"Text85", "Text84"}),
    };
    return table;
}
// clang-format on

}  // namespace korvel::commands::card
