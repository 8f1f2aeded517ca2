#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace korvel::cli {

enum class Format { Text, Json, Csv };

// The global options.
struct Settings {
    QString port;
    int baud = 115200;
    int address = 150;
    int timeoutMs = 1000;
    int retries = 0;
    Format format = Format::Text;
    bool trace = false;
    bool traceKeys = false;
    bool quiet = false;
    QString capturePath;  // every frame of the run into this pcap file; empty: none
};

struct CommandLine {
    enum class Action { Run, Help, Commands, Version };
    Action action = Action::Run;
    Settings settings;
    QStringList words;  // the command and its own arguments and options
    QString error;      // a usage error, one line; empty when good
};

// Reads the global options, before or after the command name (an option given wins over its
// KORVEL_* variable in `env`; given twice, the last one wins); a command's own options of the
// same name (scan's --timeout) stay the command's, and `--` ends the global options. `help` and
// `commands` as the command are actions too, and neither they nor --version check the settings.
// Does not check whether a port was given: only commands that send need one.
CommandLine parseCommandLine(const QStringList& arguments, const QProcessEnvironment& env);

// The option lines of the help text.
QString optionsHelp();

}  // namespace korvel::cli
