#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace korvel::cli {

enum class Format { Text, Json, Csv };

// The options that come before the command.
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

// Reads the options before the command (an option given wins over its KORVEL_* variable in
// `env`) and stops at the command name, so that commands can have options of their own.
// `help` and `commands` as the command are actions too. Does not check whether a port was given:
// only commands that send need one.
CommandLine parseCommandLine(const QStringList& arguments, const QProcessEnvironment& env);

// The option lines of the help text.
QString optionsHelp();

}  // namespace korvel::cli
