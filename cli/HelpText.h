#pragma once

#include <QString>

namespace korvel::cli {

// The whole help: usage, options, commands, exit statuses, environment.
QString generalHelp();
// One command's arguments and what they take; empty for an unknown command.
QString commandHelp(const QString& name);
// One line per command: its name, its arguments and its summary.
QString commandList();

}  // namespace korvel::cli
