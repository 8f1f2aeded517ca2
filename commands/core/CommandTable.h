#pragma once

#include <QString>
#include <vector>

#include "commands/core/Context.h"
#include "console/ControlName.h"
#include "protocol/Vocabulary.h"

namespace korvel::commands {

// What a command's result field shows at each stage; nullptr leaves the text as it is.
struct ResultField {
    console::ControlName control;
    const char* whileWaiting = nullptr;  // e.g. "WAIT!", or "" to empty the field
    const char* onAccepted = nullptr;    // fixed text on acceptance, e.g. "OK..."
    int replyFrom = 0;                   // > 0: on acceptance show the reply from this character
                                         // (1-based, the tag being 1) on, after `replyPrefix`
    const char* replyPrefix = "";
    const char* onRefused = nullptr;    // e.g. "ERROR!"
    bool linkErrorCode = false;         // on a link failure show "ERROR_" and the result code
    const char* onLinkError = nullptr;  // or this fixed text
};

// One button of the window that sends one request of the vocabulary and differs from the
// others only by data. The request's code, field encodings and accepted tag come from the
// vocabulary; the row says which controls feed the fields and what the window shows.
struct CommandSpec {
    console::ControlName button;
    const char16_t* caption;  // the button's caption in the window, to find the row by
    const char* request;      // the vocabulary name, e.g. "set-baud"
    // One control per field of the request, in order; nullptr sends the field's fixed or
    // default value whatever the window shows.
    std::vector<console::ControlName> controls = {};
    std::vector<console::ControlName> painted;  // painted pending, then with the outcome
    ErrorTexts errors = ErrorTexts::PortRequested;
    ResultField result = {};

    const protocol::Command& command() const;
};

// Runs one command of a table: the handler pattern of every device command.
void runCommand(Context& ctx, const CommandSpec& spec);

// Attaches every command of a table to its button.
void bindCommands(Context& ctx, Binder& binder, const std::vector<CommandSpec>& table);

}  // namespace korvel::commands
