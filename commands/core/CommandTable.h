#pragma once

#include <QString>
#include <vector>

#include "commands/core/Context.h"

namespace korvel::commands {

// How one input control enters the payload.
enum class Encoding {
    Text,           // the text as typed, one Windows-1254 byte per character
    ListPosition1,  // the combo's selected index + 1 as decimal text ("0" when typed into)
    ListPosition0,  // the combo's selected index as decimal text ("-1" when typed into)
    AddressByte,    // the text as a whole number 5..254, sent as one byte
    Fixed,          // `fixed` as it stands, whatever the control shows
};

struct PayloadField {
    const char* control;
    Encoding encoding = Encoding::Text;
    const char* fixed = nullptr;  // the bytes of an Encoding::Fixed field
};

// A payload field that always carries the same bytes.
inline PayloadField fixedData(const char* bytes) { return {nullptr, Encoding::Fixed, bytes}; }

// What a command's result field shows at each stage; nullptr leaves the text as it is.
struct ResultField {
    const char* control = nullptr;
    const char* whileWaiting = nullptr;  // e.g. "WAIT!", or "" to empty the field
    const char* onAccepted = nullptr;    // fixed text on acceptance, e.g. "OK..."
    int replyFrom = 0;                   // > 0: on acceptance show ReplyData from this character
                                         // (1-based) on, after `replyPrefix`
    const char* replyPrefix = "";
    const char* onRefused = nullptr;     // e.g. "ERROR!"
    bool linkErrorCode = false;          // on a link failure show "ERROR_" + ResultText
    const char* onLinkError = nullptr;   // or this fixed text
};

// One device command that differs from the others only by data.
struct CommandSpec {
    const char* button;
    quint8 code;
    std::vector<PayloadField> fields;   // payload after the code byte, in order
    std::vector<const char*> painted;   // painted pending, then with the outcome
    char acceptedTag = 'o';             // compared case-sensitively with the reply's first byte
    ErrorTexts errors = ErrorTexts::PortRequested;
    ResultField result = {};
    bool resultTextOnLinkError = true;  // ResultText = decimal ResultCode on a link failure
    bool resultTextOnSuccess = false;   // ResultText = "1000" on acceptance
};

// Runs one command of a table: the handler pattern of every device command.
void runCommand(Context& ctx, const CommandSpec& spec);

// Attaches every command of a table to its button.
void bindCommands(Context& ctx, Binder& binder, const std::vector<CommandSpec>& table);

}  // namespace korvel::commands
