#include "commands/card/CardCommands.h"

#include "commands/core/CommandTable.h"

namespace korvel::commands::card {

namespace {

// The tables are laid out by hand, a row per button.
// clang-format off

// A block or value read: the output field is emptied while waiting and, on the read's tag,
// shows the reply after that tag.
ResultField readInto(const char* output) {
    return {.control = output, .whileWaiting = "", .replyFrom = 2};
}

// Select and Login: the card at the antenna and one of its sectors.
const std::vector<CommandSpec>& selectAndLogin() {
    static const std::vector<CommandSpec> table = {
        {.button = "Command21", .code = 52, .fields = {}, .painted = {"Text32"},
         .acceptedTag = 'b', .errors = ErrorTexts::PortNotOpen,
         .result = {.control = "Text32", .whileWaiting = "WAIT!", .replyFrom = 4,
                    .onRefused = "ERROR_2001", .linkErrorCode = true}},
        {.button = "Command22", .code = 54, .fields = {{"Text37"}, {"Text34"}},
         .painted = {"Text34", "Text37"}, .errors = ErrorTexts::PortNotOpen,
         .resultTextOnLinkError = false},
    };
    return table;
}

// 16-byte blocks, as hexadecimal digits (sector, block, key fields) or as text (one address).
const std::vector<CommandSpec>& blocks() {
    static const std::vector<CommandSpec> table = {
        {.button = "Command23", .code = 55, .fields = {{"Text38"}, {"Text74"}, {"Text75"}},
         .painted = {"Text38", "Text35", "Text74", "Text75"}, .acceptedTag = 'g',
         .errors = ErrorTexts::PortNotOpen, .result = readInto("Text35"),
         .resultTextOnLinkError = false},
        {.button = "Command24", .code = 58,
         .fields = {{"Text72"}, {"Text39"}, {"Text73"}, {"Text36"}},
         .painted = {"Text36", "Text39", "Text72", "Text73"}, .errors = ErrorTexts::PortNotOpen,
         .resultTextOnLinkError = false},
        {.button = "Command47", .code = 71, .fields = {{"Text48"}},
         .painted = {"Text48", "Text61"}, .acceptedTag = 'g', .errors = ErrorTexts::PortNotOpen,
         .result = readInto("Text61"), .resultTextOnLinkError = false},
        {.button = "Command48", .code = 70, .fields = {{"Text62"}, {"Text63"}},
         .painted = {"Text62", "Text63"}, .errors = ErrorTexts::PortNotOpen,
         .resultTextOnLinkError = false},
    };
    return table;
}

// Value blocks. The codes are not in caption order: "Inc Value" is 62, "Dec Value" 63.
const std::vector<CommandSpec>& values() {
    static const std::vector<CommandSpec> table = {
        {.button = "Command26", .code = 56, .fields = {{"Text41"}, {"Text82"}, {"Text83"}},
         .painted = {"Text41", "Text42", "Text82", "Text83"}, .acceptedTag = 'i',
         .errors = ErrorTexts::PortNotOpen, .result = readInto("Text42"),
         .resultTextOnLinkError = false},
        {.button = "Command27", .code = 59,
         .fields = {{"Text44"}, {"Text80"}, {"Text81"}, {"Text45"}},
         .painted = {"Text45", "Text44", "Text80", "Text81"}, .errors = ErrorTexts::PortNotOpen,
         .resultTextOnLinkError = false},
        {.button = "Command37", .code = 63,
         .fields = {{"Text56"}, {"Text76"}, {"Text77"}, {"Text55"}},
         .painted = {"Text55", "Text56", "Text76", "Text77"}, .errors = ErrorTexts::PortNotOpen,
         .resultTextOnLinkError = false},
        {.button = "Command38", .code = 62,
         .fields = {{"Text58"}, {"Text78"}, {"Text79"}, {"Text57"}},
         .painted = {"Text57", "Text58", "Text78", "Text79"}, .errors = ErrorTexts::PortNotOpen,
         .resultTextOnLinkError = false},
    };
    return table;
}

// Keys, key selectors and sector/block choices. "Key Yaz" and "Sector block Yaz" keep the
// other pair of error texts.
const std::vector<CommandSpec>& keys() {
    static const std::vector<CommandSpec> table = {
        {.button = "Command42", .code = 120, .fields = {{"Text69"}}, .painted = {"Text69"},
         .errors = ErrorTexts::PortRequested, .resultTextOnLinkError = false},
        {.button = "Command43", .code = 121, .fields = {{"Text88"}}, .painted = {"Text88"},
         .errors = ErrorTexts::PortRequested, .resultTextOnLinkError = false},
        {.button = "Command45", .code = 142, .fields = {{"Text91"}, {"Text90"}},
         .painted = {"Text91", "Text90"}, .errors = ErrorTexts::PortNotOpen,
         .resultTextOnLinkError = false},
        {.button = "Command46", .code = 140, .fields = {{"Text93"}, {"Text92"}},
         .painted = {"Text93", "Text92"}, .errors = ErrorTexts::PortNotOpen,
         .resultTextOnLinkError = false},
        {.button = "Command54", .code = 61, .fields = {{"Text70"}, {"Text71"}},
         .painted = {"Text70", "Text71"}, .errors = ErrorTexts::PortNotOpen,
         .resultTextOnLinkError = false},
        {.button = "Command55", .code = 85, .fields = {{"Text85"}, {"Text84"}},
         .painted = {"Text85", "Text84"}, .errors = ErrorTexts::PortNotOpen,
         .resultTextOnLinkError = false},
    };
    return table;
}

// clang-format on

}  // namespace

void install(Context& ctx, Binder& binder) {
    bindCommands(ctx, binder, selectAndLogin());
    bindCommands(ctx, binder, blocks());
    bindCommands(ctx, binder, values());
    bindCommands(ctx, binder, keys());
}

}  // namespace korvel::commands::card
