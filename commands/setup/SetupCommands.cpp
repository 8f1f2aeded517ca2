#include "commands/setup/SetupCommands.h"

namespace korvel::commands::setup {

void install(Context&, Binder&) {}

}  // namespace korvel::commands::setup
