#include "commands/card/CardCommands.h"

namespace korvel::commands::card {

void install(Context&, Binder&) {}

}  // namespace korvel::commands::card
