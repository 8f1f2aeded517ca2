#pragma once

#include <QString>
#include <QStringList>

#include "gateway/GatewayConfig.h"

namespace korvel::gateway {

// The flags of one run, before they are laid over a config file.
struct Flags {
    QString configFile;
    QString port;
    QString baud;
    QString addresses;
    QString interval;
    QString data;
    QString mqtt;
    QString name;
    QString discovery;
    QString http{};  // set after the others, by name
    QString httpToken{};
    QString postgres{};  // set after the others, by name
    QString postgresPasswordFile{};
};

// Lays the flags over `config` (read from --config, or empty): the gateway's own keys are
// replaced, -b, --addresses and --interval apply to every bus, -p makes the one bus (named
// "bus1") or replaces the port of a file's only bus. Checks everything as the file's keys are
// checked; fills the name from `hostName` when none is given. Returns an error text or empty.
// Pure.
QString applyFlags(GatewayConfig& config, const Flags& flags, const QString& hostName);

// A host name made fit for topics: every character other than [A-Za-z0-9_-] becomes "-".
QString topicNameOf(const QString& hostName);

}  // namespace korvel::gateway
