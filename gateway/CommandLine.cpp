/*
 * Lays command-line flags over a configuration already read. Gateway-scope flags go first, then
 * the default name, then the port, then bus-scope flags on every bus. Last, it checks that buses,
 * addresses and a store are named. The Settings table drives both the parser's options and how the
 * flags are applied, keyed by each setting's long flag.
 */
#include "gateway/CommandLine.h"

#include <QCommandLineParser>
#include <QRegularExpression>

#include "gateway/Settings.h"

namespace korvel::gateway {

namespace {

QString flagError(const Setting& s, const QString& error) {
    return QStringLiteral("--%1: %2").arg(QLatin1String(s.flag), error);
}

// Lays one flag over a setting; an empty flag of one that may be turned off turns it off,
// and with it the settings that belong to it.
QString applyFlag(const Setting& s, GatewayConfig& config, BusConfig& bus, const QString& value) {
    // A non-empty value, or an empty one for a setting that cannot be turned off, goes through
    // applySetting. Its error is prefixed with "--flag: ".
    if (!value.isEmpty() || !s.emptyFlagTurnsOff) {
        const QString error = applySetting(s, config, bus, value);
        return error.isEmpty() ? QString() : flagError(s, error);
    }
    s.store(config, bus, QString());
    // Turning a setting off also empties every setting whose needs field names its key.
    for (const Setting& other : settings())
        if (other.needs && QLatin1String(other.needs) == QLatin1String(s.key))
            other.store(config, bus, QString());
    return {};
}

QString placePort(GatewayConfig& config, const Flags& flags) {
    const Setting& port = *settingOfFlag(QStringLiteral("port"));
    if (!flags.contains(QLatin1String(port.flag))) return {};
    // A single -p cannot choose between several buses from a config file.
    if (config.buses.size() > 1)
        return flagError(port, QStringLiteral("the config file has %1 buses; name the port in its "
                                              "group")
                                   .arg(config.buses.size()));
    // Without a config file, -p creates the only bus, named "bus1", so the bus-scope flags that
    // follow have a bus to go on.
    if (config.buses.isEmpty()) {
        BusConfig bus;
        bus.name = QStringLiteral("bus1");
        config.buses << bus;
    }
    return applyFlag(port, config, config.buses[0], flags.value(QLatin1String(port.flag)));
}

}  // namespace

QString topicNameOf(const QString& hostName) {
    // Keeps at most 64 characters and replaces each one outside A-Z, a-z, 0-9, "_" and "-" with
    // "-". For example, "shop.local" becomes "shop-local", and an empty result falls back to
    // "gateway".
    QString name = hostName.left(64);
    static const QRegularExpression bad(QStringLiteral("[^A-Za-z0-9_-]"));
    name.replace(bad, QStringLiteral("-"));
    return name.isEmpty() ? QStringLiteral("gateway") : name;
}

void addSettingOptions(QCommandLineParser& parser) {
    for (const Setting& s : settings()) {
        // Settings without a flag can only come from the config file.
        if (!s.flag) continue;
        QStringList names;
        if (s.shortFlag) names << QLatin1String(s.shortFlag);
        names << QLatin1String(s.flag);
        if (s.alias) names << QLatin1String(s.alias);
        parser.addOption(QCommandLineOption(names, helpLine(s), QLatin1String(s.valueName)));
    }
}

Flags flagsOf(const QCommandLineParser& parser) {
    Flags flags;
    for (const Setting& s : settings())
        if (s.flag && parser.isSet(QLatin1String(s.flag)))
            flags.insert(QLatin1String(s.flag), parser.value(QLatin1String(s.flag)));
    return flags;
}

QString applyFlags(GatewayConfig& config, const Flags& flags, const QString& hostName) {
    BusConfig noBus;
    for (const Setting& s : settings()) {
        if (s.scope != Scope::Gateway || !s.flag || !flags.contains(QLatin1String(s.flag)))
            continue;
        const QString error = applyFlag(s, config, noBus, flags.value(QLatin1String(s.flag)));
        if (!error.isEmpty()) return error;
    }
    // A name set by the config file or by a flag is kept; only a missing name falls back to the
    // host's.
    if (config.name.isEmpty()) config.name = topicNameOf(hostName);
    if (const QString error = placePort(config, flags); !error.isEmpty()) return error;
    for (BusConfig& bus : config.buses) {
        for (const Setting& s : settings()) {
            // The port was placed on the single bus already, so it is skipped here. Every other
            // bus-scope flag applies to each bus alike.
            if (s.scope != Scope::Bus || !s.flag || qstrcmp(s.flag, "port") == 0 ||
                !flags.contains(QLatin1String(s.flag)))
                continue;
            const QString error = applyFlag(s, config, bus, flags.value(QLatin1String(s.flag)));
            if (!error.isEmpty()) return error;
        }
        if (bus.addressList.isEmpty())
            return QStringLiteral("bus %1: no addresses (--addresses LIST)").arg(bus.name);
        // Each group's addresses must also be among its bus's addresses.
        for (const TerminalGroup& group : bus.groups)
            for (const int a : group.addressList)
                if (!bus.addressList.contains(a))
                    return QStringLiteral("--addresses: bus %1 without %2, which [%1.%3] names")
                        .arg(bus.name)
                        .arg(a)
                        .arg(group.name);
    }
    if (config.buses.isEmpty())
        return QStringLiteral("no bus: -p PORT --addresses LIST, or --config FILE");
    if (config.dataDir.isEmpty()) return QStringLiteral("no store: --data DIR");
    const UselessSetting useless = uselessSetting(config);
    if (useless.key.isEmpty()) return {};
    // The useless setting is blamed on its flag when the flags hold it under that key, and
    // otherwise on the config file.
    if (flags.contains(useless.key))
        return QStringLiteral("--%1: %2").arg(useless.key, useless.why);
    return QStringLiteral("--mqtt: the config file's %1 %2").arg(useless.key, useless.why);
}

}  // namespace korvel::gateway
