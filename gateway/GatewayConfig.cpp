#include "gateway/GatewayConfig.h"

#include <QHash>
#include <QRegularExpression>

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

// The bus before `index` whose port is `port`, or -1.
qsizetype busOfPort(const QList<BusConfig>& buses, qsizetype index, const QString& port) {
    for (qsizetype i = 0; i < index; ++i)
        if (buses[i].port == port) return i;
    return -1;
}

}  // namespace

bool validTopicName(const QString& name) {
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9_-]{1,64}$"));
    return pattern.match(name).hasMatch();
}

std::optional<MqttUrl> parseMqttUrl(const QString& text, QString* error) {
    static const QRegularExpression pattern(
        QStringLiteral("^(mqtts?)://([A-Za-z0-9.-]+|\\[[0-9A-Fa-f:.]+\\])(?::([0-9]{1,5}))?/?$"));
    const QRegularExpressionMatch m = pattern.match(text);
    if (!m.hasMatch()) {
        if (error)
            *error =
                QStringLiteral("\"%1\" is not mqtt://HOST[:PORT] or mqtts://HOST[:PORT]").arg(text);
        return std::nullopt;
    }
    MqttUrl url;
    url.tls = m.captured(1) == QLatin1String("mqtts");
    url.host = m.captured(2);
    if (url.host.startsWith(u'[')) url.host = url.host.mid(1, url.host.size() - 2);
    url.port = url.tls ? 8883 : 1883;
    if (m.hasCaptured(3) && !m.captured(3).isEmpty()) {
        url.port = m.captured(3).toInt();
        if (url.port < 1 || url.port > 65535) {
            if (error) *error = QStringLiteral("port %1 is not 1 to 65535").arg(m.captured(3));
            return std::nullopt;
        }
    }
    return url;
}

ConfigParse parseConfig(QByteArrayView text) {
    ConfigParse result;
    GatewayConfig& c = result.config;
    static const QRegularExpression groupLine(QStringLiteral("^\\[([^\\]]*)\\]\\s*(?:[;#].*)?$"));
    const QList<QByteArray> lines = text.toByteArray().split('\n');
    enum class In { Nothing, Gateway, Bus } in = In::Nothing;
    bool gatewaySeen = false;
    QHash<QString, int> keysSeen;  // of the group, with their lines
    QHash<QString, int> gatewayKeys;
    QList<int> portLines;
    BusConfig noBus;
    for (int i = 0; i < lines.size(); ++i) {
        const int lineNumber = i + 1;
        QByteArray raw = lines[i];
        if (raw.endsWith('\r')) raw.chop(1);
        const QString line = QString::fromUtf8(raw).trimmed();
        if (raw.contains('\0') || line.contains(QChar::ReplacementCharacter))
            return failAt(lineNumber, QStringLiteral("not UTF-8 text"));
        if (line.isEmpty() || line.startsWith(u';') || line.startsWith(u'#')) continue;
        const QRegularExpressionMatch group = groupLine.match(line);
        if (group.hasMatch()) {
            const QString name = group.captured(1).trimmed();
            keysSeen.clear();
            if (name == QLatin1String("gateway")) {
                if (gatewaySeen)
                    return failAt(lineNumber, QStringLiteral("a second [gateway] group"));
                gatewaySeen = true;
                in = In::Gateway;
                continue;
            }
            if (!validTopicName(name))
                return failAt(lineNumber,
                              QStringLiteral("bus name \"%1\" is not 1-64 letters, digits, - or _")
                                  .arg(name));
            for (const BusConfig& b : c.buses)
                if (b.name == name)
                    return failAt(lineNumber, QStringLiteral("a second [%1] group").arg(name));
            BusConfig bus;
            bus.name = name;
            bus.line = lineNumber;
            c.buses << bus;
            portLines << 0;
            in = In::Bus;
            continue;
        }
        const qsizetype equals = line.indexOf(u'=');
        if (equals <= 0)
            return failAt(lineNumber,
                          QStringLiteral("\"%1\" is neither [group] nor key = value").arg(line));
        const QString key = line.left(equals).trimmed();
        QString valueError;
        const auto value = valueOf(line.mid(equals + 1), &valueError);
        if (in == In::Nothing)
            return failAt(lineNumber, QStringLiteral("\"%1\" before the first [group]").arg(key));
        if (!value) return failAt(lineNumber, key + QStringLiteral(": ") + valueError);
        if (keysSeen.contains(key))
            return failAt(lineNumber, QStringLiteral("\"%1\" given twice in this group").arg(key));
        keysSeen.insert(key, lineNumber);
        const Setting* setting = settingOfKey(in == In::Gateway ? Scope::Gateway : Scope::Bus, key);
        if (!setting)
            return failAt(lineNumber, QStringLiteral("unknown key \"%1\" in [%2]")
                                          .arg(key, in == In::Gateway ? QStringLiteral("gateway")
                                                                      : c.buses.last().name));
        BusConfig& bus = in == In::Bus ? c.buses.last() : noBus;
        const QString error = applySetting(*setting, c, bus, *value);
        if (!error.isEmpty()) return failAt(lineNumber, key + QStringLiteral(": ") + error);
        if (in == In::Gateway) gatewayKeys.insert(key, lineNumber);
        if (in != In::Bus || key != QLatin1String("port")) continue;
        portLines.last() = lineNumber;
        const qsizetype other = busOfPort(c.buses, c.buses.size() - 1, bus.port);
        if (other >= 0)
            return failAt(lineNumber,
                          QStringLiteral("port: [%1] and [%2] (line %3) both name \"%4\"; a port "
                                         "is one bus")
                              .arg(bus.name, c.buses[other].name)
                              .arg(portLines[other])
                              .arg(bus.port));
    }
    for (const BusConfig& b : c.buses) {
        if (b.port.isEmpty()) return failAt(b.line, QStringLiteral("[%1] has no port").arg(b.name));
        if (b.addressList.isEmpty())
            return failAt(b.line, QStringLiteral("[%1] has no addresses").arg(b.name));
    }
    const UselessSetting useless = uselessSetting(c);
    if (!useless.key.isEmpty())
        return failAt(gatewayKeys.value(useless.key),
                      useless.key + QStringLiteral(": ") + useless.why);
    return result;
}

QString httpTokenRule(const GatewayConfig& config) {
    if (config.http.isEmpty() || !config.httpToken.isEmpty()) return {};
    const auto address = parseHttpAddress(config.http, nullptr);
    if (!address || address->loopback) return {};
    return QStringLiteral(
               "http: %1 listens beyond this machine: a token file is required "
               "(--http-token FILE or http-token = FILE)")
        .arg(config.http);
}

Credentials parseCredentials(QByteArrayView text) {
    Credentials c;
    const QList<QByteArray> lines = text.toByteArray().split('\n');
    for (int i = 0; i < lines.size(); ++i) {
        QByteArray raw = lines[i];
        if (raw.endsWith('\r')) raw.chop(1);
        const QString line = QString::fromUtf8(raw);
        const QString trimmed = line.trimmed();
        if (trimmed.isEmpty() || trimmed.startsWith(u'#')) continue;
        const qsizetype equals = line.indexOf(u'=');
        const QString key = equals < 0 ? QString() : line.left(equals).trimmed();
        // The password is taken as written after "= ", so it may hold spaces at its ends.
        QString value = equals < 0 ? QString() : line.mid(equals + 1);
        if (value.startsWith(u' ')) value.remove(0, 1);
        if (key == QLatin1String("user")) {
            c.user = value.trimmed();
        } else if (key == QLatin1String("password")) {
            c.password = value;
        } else {
            // The line is not repeated: it may hold the password mistyped.
            c.error =
                QStringLiteral("line %1: not \"user = NAME\" or \"password = TEXT\"").arg(i + 1);
            return c;
        }
    }
    if (c.user.isEmpty() && c.error.isEmpty()) c.error = QStringLiteral("no \"user = NAME\" line");
    return c;
}

}  // namespace korvel::gateway
