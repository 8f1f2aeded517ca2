#include "gateway/GatewayConfig.h"

#include <QRegularExpression>
#include <QSet>

#include "gateway/HttpConfig.h"
#include "gateway/PostgresConninfo.h"
#include "host/AddressList.h"
#include "link/codec/LineSettings.h"
#include "link/codec/TextCodec.h"

namespace korvel::gateway {

namespace {

constexpr int kMaxIntervalMs = 60000;
constexpr int kMaxRemoteMs = 60000;

// A decimal number in [low, high], nothing else around it.
std::optional<int> number(const QString& text, int low, int high) {
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,6}$"));
    if (!digits.match(text).hasMatch()) return std::nullopt;
    const int value = text.toInt();
    if (value < low || value > high) return std::nullopt;
    return value;
}

QString rangeError(const QString& key, const QString& value, int low, int high) {
    return QStringLiteral("%1: \"%2\" is not a number from %3 to %4")
        .arg(key, value)
        .arg(low)
        .arg(high);
}

// Sets one key of the [gateway] group; an error text, or empty.
QString setGatewayKey(GatewayConfig& c, const QString& key, const QString& value) {
    if (key == QLatin1String("name")) {
        if (!validTopicName(value))
            return QStringLiteral("name: \"%1\" is not 1-64 letters, digits, - or _").arg(value);
        c.name = value;
    } else if (key == QLatin1String("data")) {
        c.dataDir = value;
    } else if (key == QLatin1String("mqtt")) {
        QString error;
        if (!parseMqttUrl(value, &error)) return QStringLiteral("mqtt: ") + error;
        c.mqtt = value;
    } else if (key == QLatin1String("ca-file")) {
        c.caFile = value;
    } else if (key == QLatin1String("credentials")) {
        c.credentialsFile = value;
    } else if (key == QLatin1String("discovery")) {
        if (value != QLatin1String("homeassistant") && value != QLatin1String("none"))
            return QStringLiteral("discovery: \"%1\" is not homeassistant or none").arg(value);
        c.discovery = value == QLatin1String("none") ? QString() : value;
    } else if (key == QLatin1String("http")) {
        QString error;
        if (!parseHttpAddress(value, &error)) return QStringLiteral("http: ") + error;
        c.http = value;
    } else if (key == QLatin1String("http-token")) {
        if (value.isEmpty()) return QStringLiteral("http-token: empty");
        c.httpToken = value;
    } else if (key == QLatin1String("postgres")) {
        const QString error = checkPostgresConninfo(value);
        if (!error.isEmpty()) return QStringLiteral("postgres: ") + error;
        c.postgres = value;
    } else if (key == QLatin1String("postgres-password-file")) {
        if (value.isEmpty()) return QStringLiteral("postgres-password-file: empty");
        c.postgresPasswordFile = value;
    } else {
        return QStringLiteral("unknown key \"%1\" in [gateway]").arg(key);
    }
    return {};
}

QString setAnswer(AnswerPolicy& a, const QString& value) {
    if (value == QLatin1String("fixed")) {
        a.remoteMs = 0;
        return {};
    }
    const QStringList words = value.split(u' ', Qt::SkipEmptyParts);
    const auto ms = words.size() == 2 && words[0] == QLatin1String("remote")
                        ? number(words[1], 1, kMaxRemoteMs)
                        : std::nullopt;
    if (!ms)
        return QStringLiteral("answer: \"%1\" is not \"fixed\" or \"remote MS\" (MS 1 to %2)")
            .arg(value)
            .arg(kMaxRemoteMs);
    a.remoteMs = *ms;
    return {};
}

// Sets one key of a bus group; an error text, or empty.
QString setBusKey(BusConfig& b, const QString& key, const QString& value) {
    if (key == QLatin1String("port")) {
        if (value.isEmpty()) return QStringLiteral("port: empty");
        b.port = value;
    } else if (key == QLatin1String("speed")) {
        const auto baud = number(value, 0, 1000000);
        if (!baud || !link::terminalSpeeds().contains(*baud))
            return QStringLiteral("speed: \"%1\" is not %2")
                .arg(value, link::terminalSpeedText(QStringLiteral(" or ")));
        b.baud = *baud;
    } else if (key == QLatin1String("addresses")) {
        QString error;
        const QList<int> list = host::parseAddressList(value, &error);
        if (list.isEmpty()) return QStringLiteral("addresses: ") + error;
        b.addresses = value;
        b.addressList = list;
    } else if (key == QLatin1String("interval")) {
        const auto ms = number(value, 0, kMaxIntervalMs);
        if (!ms) return rangeError(key, value, 0, kMaxIntervalMs);
        b.intervalMs = *ms;
    } else if (key == QLatin1String("timeout")) {
        const auto ms = number(value, 1, 65535);
        if (!ms) return rangeError(key, value, 1, 65535);
        b.timeoutMs = *ms;
    } else if (key == QLatin1String("answer")) {
        return setAnswer(b.answer, value);
    } else if (key == QLatin1String("fallback")) {
        b.answer.fallbackText = link::toWire(value);
    } else {
        return QStringLiteral("unknown key \"%1\" in [%2]").arg(key, b.name);
    }
    return {};
}

ConfigParse failAt(int line, const QString& error) {
    ConfigParse p;
    p.errorLine = line;
    p.error = error;
    return p;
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
    static const QRegularExpression groupLine(QStringLiteral("^\\[([^\\]]*)\\]$"));
    const QList<QByteArray> lines = text.toByteArray().split('\n');
    enum class In { Nothing, Gateway, Bus } in = In::Nothing;
    bool gatewaySeen = false;
    QSet<QString> keysSeen;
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
            in = In::Bus;
            continue;
        }
        const qsizetype equals = line.indexOf(u'=');
        if (equals <= 0)
            return failAt(lineNumber,
                          QStringLiteral("\"%1\" is neither [group] nor key = value").arg(line));
        const QString key = line.left(equals).trimmed();
        const QString value = line.mid(equals + 1).trimmed();
        if (in == In::Nothing)
            return failAt(lineNumber, QStringLiteral("\"%1\" before the first [group]").arg(key));
        if (keysSeen.contains(key))
            return failAt(lineNumber, QStringLiteral("\"%1\" given twice in this group").arg(key));
        keysSeen.insert(key);
        const QString error = in == In::Gateway ? setGatewayKey(c, key, value)
                                                : setBusKey(c.buses.last(), key, value);
        if (!error.isEmpty()) return failAt(lineNumber, error);
    }
    for (const BusConfig& b : c.buses) {
        if (b.port.isEmpty()) return failAt(b.line, QStringLiteral("[%1] has no port").arg(b.name));
        if (b.addressList.isEmpty())
            return failAt(b.line, QStringLiteral("[%1] has no addresses").arg(b.name));
    }
    return result;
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
