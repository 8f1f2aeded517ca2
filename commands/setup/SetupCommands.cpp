/*
 * Wires this folder's commands by installing the message-line handlers on the given binder.
 */
#include "commands/setup/SetupCommands.h"

#include "commands/setup/MessageLines.h"

namespace korvel::commands::setup {

void install(Context& ctx, Binder& binder) { installMessageLines(ctx, binder); }

}  // namespace korvel::commands::setup
