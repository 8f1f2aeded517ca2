#pragma once

#include <QMap>
#include <QString>

#include "gateway/GatewayConfig.h"

class QCommandLineParser;

namespace korvel::gateway {

// The flags of one run that were given, by the setting's long flag ("speed" for -b, --baud and
// --speed), before they are laid over a config file.
using Flags = QMap<QString, QString>;

// Adds an option for every setting that has a flag, named and described as its row says.
void addSettingOptions(QCommandLineParser& parser);

// The setting flags the parser was given.
Flags flagsOf(const QCommandLineParser& parser);

// Lays the flags over `config` (read from --config, or empty): the gateway's own keys are
// replaced (an empty --mqtt, --postgres or --http turns off the file's, and what belongs to it),
// --speed, --addresses and --interval apply to every bus, -p makes the one bus (named "bus1") or
// replaces the port of a file's only bus. Checks everything by the settings' rules, with
// "--flag: what" messages; fills the name from `hostName` when none is given. Returns an error
// text or empty. Pure.
QString applyFlags(GatewayConfig& config, const Flags& flags, const QString& hostName);

// A host name made fit for topics: every character other than [A-Za-z0-9_-] becomes "-".
QString topicNameOf(const QString& hostName);

}  // namespace korvel::gateway
