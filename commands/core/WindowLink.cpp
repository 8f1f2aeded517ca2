/*
 * Reads the "Timeout" field's text as a 32-bit number for the window's link.
 */
#include "commands/core/WindowLink.h"

#include "commands/core/Context.h"
#include "console/NumberConversion.h"

namespace korvel::commands {

int timeoutField(const console::Form& form) { return console::toInt32(form.text(kTimeoutField)); }

}  // namespace korvel::commands
