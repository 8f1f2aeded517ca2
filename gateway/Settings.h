#pragma once

#include <QList>
#include <QString>

#include "gateway/GatewayConfig.h"

namespace korvel::gateway {

// The limits of the settings' numbers.
inline constexpr int kMaxIntervalMs = 60000;
inline constexpr int kMaxRetentionDays = 36500;
inline constexpr int kMinTimeoutMs = 1;
inline constexpr int kMaxTimeoutMs = 65535;
inline constexpr int kMinRemoteMs = 1;
inline constexpr int kMaxRemoteMs = 60000;
inline constexpr int kMaxClockCheckS = 86400;
inline constexpr int kMaxClockThresholdS = 3600;
inline constexpr int kMaxCardsCheckS = 86400;

// Where a setting is given: on the command line only, in [gateway], in a bus's group, or in a
// group of a bus's terminals ([BUS.GROUP]).
enum class Scope { CommandLine, Gateway, Bus, Group };

// What a setting's value must be.
enum class Rule {
    Path,         // a file or folder, not empty
    Text,         // anything
    Number,       // a decimal number from `low` to `high`
    Speed,        // one of the terminals' line speeds
    TopicName,    // 1-64 of [A-Za-z0-9_-]
    Discovery,    // homeassistant or none
    Answer,       // fixed, or remote MS with MS from `low` to `high`
    MqttUrl,      // mqtt://HOST[:PORT] or mqtts://HOST[:PORT]
    HttpAddress,  // [HOST:]PORT
    Conninfo,     // a libpq connection string without a password
    Addresses,    // as `korvel monitor` takes them
    Requests,     // request names and read-only, or none
    TimeZone,     // an IANA time zone name the system knows
    CardList,     // a file, or postgres:NAME (a list of the central database)
};

// One setting of korvel-gateway: its key in the config file, its flag, its rule, its default and
// its help, and how it is kept in GatewayConfig or BusConfig. The reader, the flags, --help and
// the documents' table all follow these rows. A Group setting is kept in the bus's last group,
// the one being read: `store` and `value` take the group's bus.
struct Setting {
    const char* key;  // in the config file; nullptr for a flag only
    Scope scope;
    const char* flag;       // the long flag without "--"; nullptr for the file only
    const char* shortFlag;  // nullptr when none
    const char* alias;      // another long flag taken for the same; nullptr when none
    const char* valueName;  // in --help
    Rule rule;
    int low;
    int high;
    const char* defaultValue;  // as the reader keeps it when left out; nullptr when none
    const char* help;          // one line, without the range and the default
    bool secret;               // never quoted in a message or a log
    const char* needs;         // the setting it belongs to: an empty flag of that one drops it
    bool emptyFlagTurnsOff;    // `--flag ""` switches off what the file names
    void (*store)(GatewayConfig&, BusConfig&, const QString&);
    QString (*value)(const GatewayConfig&, const BusConfig&);
};

// Every setting, in the order of --help.
const QList<Setting>& settings();

// The setting of `key` in a group of `scope`, or nullptr.
const Setting* settingOfKey(Scope scope, const QString& key);

// The setting of a long flag (its name or its alias, without "--"), or nullptr.
const Setting* settingOfFlag(const QString& flag);

// What a value must be, in words ("a number from 0 to 60000"). Pure.
QString ruleText(const Setting& setting);

// The line of --help: the help, then the range and the default. Pure.
QString helpLine(const Setting& setting);

// Checks `value` by the setting's rule: empty when good, else what is wrong (without the key or
// the flag, which the caller puts in front); a secret value is never quoted. Pure.
QString checkSetting(const Setting& setting, const QString& value);

// Checks and stores a value in `config` or `bus`; the error of checkSetting, or empty. Pure.
QString applySetting(const Setting& setting, GatewayConfig& config, BusConfig& bus,
                     const QString& value);

// A setting given that would do nothing next to the others: its key and why; key empty when
// there is none (ca-file without an mqtts:// broker, discovery without a broker). Pure.
struct UselessSetting {
    QString key;
    QString why;
};
UselessSetting uselessSetting(const GatewayConfig& config);

}  // namespace korvel::gateway
