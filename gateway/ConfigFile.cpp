#include "gateway/ConfigFile.h"

#include <QHash>
#include <QRegularExpression>
#include <QSet>

#include "gateway/HttpAddress.h"
#include "gateway/Settings.h"

namespace korvel::gateway {

namespace {

ConfigParse failAt(int line, const QString& error) {
    ConfigParse p;
    p.errorLine = line;
    p.error = error;
    return p;
}

bool blank(QChar c) { return c == u' ' || c == u'\t'; }

// The value after a key's `=`: one in double quotes is taken as written between them; else a `;`
// or `#` at its start or after a space or tab starts a comment. The value, or an error.
std::optional<QString> valueOf(const QString& text, QString* error) {
    const QString value = text.trimmed();
    if (value.startsWith(u'"')) {
        const qsizetype close = value.indexOf(u'"', 1);
        if (close < 0) {
            *error = QStringLiteral("the value's quote is not closed");
            return std::nullopt;
        }
        const QString after = value.mid(close + 1).trimmed();
        if (!after.isEmpty() && !after.startsWith(u';') && !after.startsWith(u'#')) {
            *error = QStringLiteral("\"%1\" after the quoted value").arg(after);
            return std::nullopt;
        }
        return value.mid(1, close - 1);
    }
    for (qsizetype i = 0; i < value.size(); ++i)
        if ((value[i] == u';' || value[i] == u'#') && (i == 0 || blank(value[i - 1])))
            return value.left(i).trimmed();
    return value;
}

// What the reader knows between lines.
struct Reading {
    enum class In { Nothing, Gateway, Bus, Group } in = In::Nothing;
    qsizetype bus = -1;  // the bus of the group being read (the last bus for In::Bus)
    bool gatewaySeen = false;
    QSet<QString> keysSeen;           // of the group
    QHash<QString, int> gatewayKeys;  // with their lines
    QList<int> portLines;             // of each bus, 0 until given
};

// A `[BUS.GROUP]` line: a new group of the terminals of a bus above. An error text, or empty.
QString openTerminalGroup(GatewayConfig& c, Reading& r, const QString& name, int line) {
    const QString busName = name.section(u'.', 0, 0);
    const QString groupName = name.section(u'.', 1);
    if (!validTopicName(groupName))
        return QStringLiteral("group name \"%1\" is not 1-64 letters, digits, - or _")
            .arg(groupName);
    r.bus = -1;
    for (qsizetype i = 0; i < c.buses.size(); ++i)
        if (c.buses[i].name == busName) r.bus = i;
    if (r.bus < 0) return QStringLiteral("[%1]: no bus [%2] above it").arg(name, busName);
    BusConfig& bus = c.buses[r.bus];
    for (const TerminalGroup& g : bus.groups)
        if (g.name == groupName) return QStringLiteral("a second [%1] group").arg(name);
    TerminalGroup group;
    group.name = groupName;
    group.line = line;
    bus.groups << group;
    r.in = Reading::In::Group;
    return {};
}

// The addresses just given to a group: each one of its bus's, and in no other group of the bus.
// An error text, or empty.
QString checkGroupAddresses(const BusConfig& bus) {
    const TerminalGroup& group = bus.groups.last();
    for (const int a : group.addressList) {
        if (!bus.addressList.contains(a))
            return QStringLiteral("addresses: %1 is not one of [%2]'s (%3)")
                .arg(a)
                .arg(bus.name, bus.addresses.isEmpty() ? QStringLiteral("none") : bus.addresses);
        for (qsizetype i = 0; i + 1 < bus.groups.size(); ++i)
            if (bus.groups[i].addressList.contains(a))
                return QStringLiteral(
                           "addresses: %1 is also in [%2.%3] (line %4); a terminal is in one "
                           "group of its bus")
                    .arg(a)
                    .arg(bus.name, bus.groups[i].name)
                    .arg(bus.groups[i].line);
    }
    return {};
}

// A `[name]` line: [gateway] once, a new bus, or a new group of a bus's terminals. An error
// text, or empty.
QString openGroup(GatewayConfig& c, Reading& r, const QString& name, int line) {
    r.keysSeen.clear();
    if (name.contains(u'.')) return openTerminalGroup(c, r, name, line);
    if (name == QLatin1String("gateway")) {
        if (r.gatewaySeen) return QStringLiteral("a second [gateway] group");
        r.gatewaySeen = true;
        r.in = Reading::In::Gateway;
        return {};
    }
    if (!validTopicName(name))
        return QStringLiteral("bus name \"%1\" is not 1-64 letters, digits, - or _").arg(name);
    for (const BusConfig& b : c.buses)
        if (b.name == name) return QStringLiteral("a second [%1] group").arg(name);
    BusConfig bus;
    bus.name = name;
    bus.line = line;
    c.buses << bus;
    r.portLines << 0;
    r.bus = c.buses.size() - 1;
    r.in = Reading::In::Bus;
    return {};
}

// The port just given to the last bus, unless an earlier bus has it. An error text, or empty.
QString checkPortOfLastBus(const GatewayConfig& c, Reading& r, int line) {
    const BusConfig& bus = c.buses.last();
    r.portLines.last() = line;
    for (qsizetype i = 0; i + 1 < c.buses.size(); ++i)
        if (c.buses[i].port == bus.port)
            return QStringLiteral(
                       "port: [%1] and [%2] (line %3) both name \"%4\"; a port is one bus")
                .arg(bus.name, c.buses[i].name)
                .arg(r.portLines[i])
                .arg(bus.port);
    return {};
}

// A `key = value` line of the group being read, by the settings table. An error text, or empty.
QString readKey(GatewayConfig& c, Reading& r, const QString& line, int lineNumber) {
    const qsizetype equals = line.indexOf(u'=');
    if (equals <= 0) return QStringLiteral("\"%1\" is neither [group] nor key = value").arg(line);
    const QString key = line.left(equals).trimmed();
    if (r.in == Reading::In::Nothing)
        return QStringLiteral("\"%1\" before the first [group]").arg(key);
    QString valueError;
    const auto value = valueOf(line.mid(equals + 1), &valueError);
    if (!value) return key + QStringLiteral(": ") + valueError;
    if (r.keysSeen.contains(key))
        return QStringLiteral("\"%1\" given twice in this group").arg(key);
    r.keysSeen.insert(key);
    const Scope scope = r.in == Reading::In::Gateway ? Scope::Gateway
                        : r.in == Reading::In::Bus   ? Scope::Bus
                                                     : Scope::Group;
    const Setting* setting = settingOfKey(scope, key);
    BusConfig noBus;
    BusConfig& bus = scope == Scope::Gateway ? noBus : c.buses[r.bus];
    if (!setting) {
        const QString group = scope == Scope::Gateway ? QStringLiteral("gateway")
                              : scope == Scope::Bus   ? bus.name
                                                      : bus.name + u'.' + bus.groups.last().name;
        return QStringLiteral("unknown key \"%1\" in [%2]").arg(key, group);
    }
    const QString error = applySetting(*setting, c, bus, *value);
    if (!error.isEmpty()) return key + QStringLiteral(": ") + error;
    if (scope == Scope::Gateway) r.gatewayKeys.insert(key, lineNumber);
    if (scope == Scope::Bus && key == QLatin1String("port"))
        return checkPortOfLastBus(c, r, lineNumber);
    if (scope == Scope::Group && key == QLatin1String("addresses")) return checkGroupAddresses(bus);
    return {};
}

}  // namespace

ConfigParse parseConfig(QByteArrayView text) {
    ConfigParse result;
    GatewayConfig& c = result.config;
    static const QRegularExpression groupLine(QStringLiteral("^\\[([^\\]]*)\\]\\s*(?:[;#].*)?$"));
    const QList<QByteArray> lines = text.toByteArray().split('\n');
    Reading reading;
    for (int i = 0; i < lines.size(); ++i) {
        const int lineNumber = i + 1;
        QByteArray raw = lines[i];
        if (raw.endsWith('\r')) raw.chop(1);
        const QString line = QString::fromUtf8(raw).trimmed();
        if (raw.contains('\0') || line.contains(QChar::ReplacementCharacter))
            return failAt(lineNumber, QStringLiteral("not UTF-8 text"));
        if (line.isEmpty() || line.startsWith(u';') || line.startsWith(u'#')) continue;
        const QRegularExpressionMatch group = groupLine.match(line);
        const QString error = group.hasMatch()
                                  ? openGroup(c, reading, group.captured(1).trimmed(), lineNumber)
                                  : readKey(c, reading, line, lineNumber);
        if (!error.isEmpty()) return failAt(lineNumber, error);
    }
    for (const BusConfig& b : c.buses) {
        if (b.port.isEmpty()) return failAt(b.line, QStringLiteral("[%1] has no port").arg(b.name));
        if (b.addressList.isEmpty())
            return failAt(b.line, QStringLiteral("[%1] has no addresses").arg(b.name));
        for (const TerminalGroup& g : b.groups) {
            if (g.addressList.isEmpty())
                return failAt(g.line,
                              QStringLiteral("[%1.%2] has no addresses").arg(b.name, g.name));
            if (g.cardsFile.isEmpty() && g.mealsFile.isEmpty())
                return failAt(
                    g.line,
                    QStringLiteral("[%1.%2] has no list (cards or meals)").arg(b.name, g.name));
        }
    }
    const UselessSetting useless = uselessSetting(c);
    if (!useless.key.isEmpty())
        return failAt(reading.gatewayKeys.value(useless.key),
                      useless.key + QStringLiteral(": ") + useless.why);
    return result;
}

}  // namespace korvel::gateway
