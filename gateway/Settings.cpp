/*
 * Defines the table of every gateway setting and the functions that find, describe, check and
 * store its rows. Each row carries a Rule: keepsRule tests a value against it, checkSetting turns
 * a failure into a message, and applySetting stores the value through the row's store function
 * only after that check passes. Group rows write into the bus's last group through groupOf, so a
 * new group's settings land in it only once that group has been appended. ruleText and helpLine
 * build the words of messages and --help from the same rows, and uselessSetting checks a finished
 * config for settings that do nothing.
 */
#include "gateway/Settings.h"

#include <QRegularExpression>
#include <QTimeZone>

#include "gateway/HttpAddress.h"
#include "gateway/PostgresConninfo.h"
#include "host/AddressList.h"
#include "link/codec/LineSettings.h"
#include "link/codec/TextCodec.h"

namespace korvel::gateway {

namespace {

using G = GatewayConfig;
using B = BusConfig;
using V = const QString&;

// Short names for the four scopes, used in the scope column of the rows below.
constexpr Scope kLine = Scope::CommandLine;
constexpr Scope kGateway = Scope::Gateway;
constexpr Scope kBus = Scope::Bus;
constexpr Scope kGroup = Scope::Group;

// The group of a bus's terminals being read: its last (Settings.h); a store into a bus without
// one makes one.
TerminalGroup& groupOf(B& b) {
    // A Group setting stored before any group exists makes the first one, so its store never
    // writes into an empty list.
    if (b.groups.isEmpty()) b.groups << TerminalGroup{};
    return b.groups.last();
}
// The const form makes nothing: QList::value at index -1 gives a default TerminalGroup when the
// bus has no group, so a group value read on such a bus is empty.
TerminalGroup groupOf(const B& b) { return b.groups.value(b.groups.size() - 1); }

// key, scope, flag, short, alias, value name, rule, low, high, default, help, secret, needs,
// empty flag turns off, store, value.
const QList<Setting> kSettings{
    {nullptr, kLine, "config", nullptr, nullptr, "FILE", Rule::Path, 0, 0, nullptr,
     "Read the gateway and its buses from FILE (INI)", false, nullptr, false, nullptr, nullptr},
    {"port", kBus, "port", "p", nullptr, "PORT", Rule::Path, 0, 0, nullptr,
     "The bus's port: a device, tcp://HOST:PORT or rfc2217://HOST:PORT; with a file of one bus "
     "it replaces that bus's port",
     false, nullptr, false, [](G&, B& b, V v) { b.port = v; },
     [](const G&, const B& b) { return b.port; }},
    {"speed", kBus, "speed", "b", "baud", "BAUD", Rule::Speed, 0, 0, "115200",
     "Line speed of every bus; -b and --baud are its other names", false, nullptr, false,
     [](G&, B& b, V v) { b.baud = v.toInt(); },
     [](const G&, const B& b) { return QString::number(b.baud); }},
    {"addresses", kBus, "addresses", nullptr, nullptr, "LIST", Rule::Addresses, 0, 0, nullptr,
     "The terminals of every bus: 150,151 or 5-9,150", false, nullptr, false,
     [](G&, B& b, V v) {
         // The text is kept as given and also parsed; no error is collected here because
         // applySetting stores only a value that keepsRule has already accepted.
         b.addresses = v;
         b.addressList = host::parseAddressList(v, nullptr);
     },
     [](const G&, const B& b) { return b.addresses; }},
    {"interval", kBus, "interval", nullptr, nullptr, "MS", Rule::Number, 0, kMaxIntervalMs, "50",
     "The least time in ms between the starts of two polls of one terminal that had nothing "
     "to report, 0 back to back; every bus",
     false, nullptr, false, [](G&, B& b, V v) { b.intervalMs = v.toInt(); },
     [](const G&, const B& b) { return QString::number(b.intervalMs); }},
    {"timeout", kBus, nullptr, nullptr, nullptr, "MS", Rule::Number, kMinTimeoutMs, kMaxTimeoutMs,
     "1000", "The time-out of each request in ms", false, nullptr, false,
     [](G&, B& b, V v) { b.timeoutMs = v.toInt(); },
     [](const G&, const B& b) { return QString::number(b.timeoutMs); }},
    {"answer", kBus, nullptr, nullptr, nullptr, "fixed|remote MS", Rule::Answer, kMinRemoteMs,
     kMaxRemoteMs, "fixed",
     "Card and keypad answers: fixed at once, or remote: wait up to MS for a decision", false,
     nullptr, false,
     [](G&, B& b, V v) {
         // A remoteMs of 0 stands for fixed: "fixed" stores 0, while "remote 250" takes its last
         // space-separated word, 250. The rule's low bound, kMinRemoteMs, keeps a remote value
         // from being 0.
         b.answer.remoteMs = v == QLatin1String("fixed") ? 0 : v.section(u' ', -1).toInt();
     },
     [](const G&, const B& b) {
         // The reverse of the store: 0 reads back as "fixed" and 250 as "remote 250", so a stored
         // value passes the Answer rule again.
         return b.answer.remoteMs == 0 ? QStringLiteral("fixed")
                                       : QStringLiteral("remote %1").arg(b.answer.remoteMs);
     }},
    {"fallback", kBus, nullptr, nullptr, nullptr, "TEXT", Rule::Text, 0, 0, nullptr,
     "The text shown instead of the fixed answer's, and after a missing remote decision", false,
     nullptr, false, [](G&, B& b, V v) { b.answer.fallbackText = link::toWire(v); },
     [](const G&, const B& b) {
         // The fallback text is kept as link::toWire gives it and turned back with link::fromWire
         // for display; with none set, the value is empty.
         return b.answer.fallbackText ? link::fromWire(*b.answer.fallbackText) : QString();
     }},
    {"cards", kBus, nullptr, nullptr, nullptr, "FILE|postgres:NAME", Rule::CardList, 0, 0, nullptr,
     "The card list every terminal of the bus keeps: a CSV file as korvel import-cards reads, or "
     "the list NAME of the central database's korvel_card_lists",
     false, nullptr, false, [](G&, B& b, V v) { b.cardsFile = v; },
     [](const G&, const B& b) { return b.cardsFile; }},
    {"meals", kBus, nullptr, nullptr, nullptr, "FILE", Rule::Path, 0, 0, nullptr,
     "The meal list every terminal of the bus keeps: a CSV file as korvel import-meals reads",
     false, nullptr, false, [](G&, B& b, V v) { b.mealsFile = v; },
     [](const G&, const B& b) { return b.mealsFile; }},
    {"addresses", kGroup, nullptr, nullptr, nullptr, "LIST", Rule::Addresses, 0, 0, nullptr,
     "The terminals of the group, each one of the bus's and in no other group of it", false,
     nullptr, false,
     [](G&, B& b, V v) {
         // Both stores go through groupOf, so they write to the same last group, and the first
         // call makes that group when the bus has none.
         groupOf(b).addresses = v;
         groupOf(b).addressList = host::parseAddressList(v, nullptr);
     },
     [](const G&, const B& b) { return groupOf(b).addresses; }},
    {"cards", kGroup, nullptr, nullptr, nullptr, "FILE|postgres:NAME", Rule::CardList, 0, 0,
     nullptr, "The card list the group's terminals keep instead of the bus's, as the bus's cards",
     false, nullptr, false, [](G&, B& b, V v) { groupOf(b).cardsFile = v; },
     [](const G&, const B& b) { return groupOf(b).cardsFile; }},
    {"meals", kGroup, nullptr, nullptr, nullptr, "FILE", Rule::Path, 0, 0, nullptr,
     "The meal list the group's terminals keep instead of the bus's, as the bus's meals", false,
     nullptr, false, [](G&, B& b, V v) { groupOf(b).mealsFile = v; },
     [](const G&, const B& b) { return groupOf(b).mealsFile; }},
    {"name", kGateway, "name", nullptr, nullptr, "NAME", Rule::TopicName, 0, 0, nullptr,
     "The gateway's name in the topics, korvel/NAME/...; default: the host name", false, nullptr,
     false, [](G& g, B&, V v) { g.name = v; }, [](const G& g, const B&) { return g.name; }},
    {"data", kGateway, "data", nullptr, nullptr, "DIR", Rule::Path, 0, 0, nullptr,
     "The store's folder (made when missing)", false, nullptr, false,
     [](G& g, B&, V v) { g.dataDir = v; }, [](const G& g, const B&) { return g.dataDir; }},
    {"retention-days", kGateway, "retention-days", nullptr, nullptr, "DAYS", Rule::Number, 0,
     kMaxRetentionDays, "90",
     "Remove items every sink has delivered once they are DAYS old; 0 keeps them for ever", false,
     nullptr, false, [](G& g, B&, V v) { g.retentionDays = v.toInt(); },
     [](const G& g, const B&) { return QString::number(g.retentionDays); }},
    {"mqtt", kGateway, "mqtt", nullptr, nullptr, "URL", Rule::MqttUrl, 0, 0, nullptr,
     "The broker: mqtt://HOST[:PORT] or mqtts://HOST[:PORT]; none: store only, and an empty URL "
     "turns off the file's",
     false, nullptr, true, [](G& g, B&, V v) { g.mqtt = v; },
     [](const G& g, const B&) { return g.mqtt; }},
    {"ca-file", kGateway, nullptr, nullptr, nullptr, "FILE", Rule::Path, 0, 0, nullptr,
     "For an mqtts:// broker: the certificate authority (PEM); default: the system's", false,
     "mqtt", false, [](G& g, B&, V v) { g.caFile = v; },
     [](const G& g, const B&) { return g.caFile; }},
    {"credentials", kGateway, nullptr, nullptr, nullptr, "FILE", Rule::Path, 0, 0, nullptr,
     "A file of the broker's user and password (user = NAME, password = TEXT)", false, "mqtt",
     false, [](G& g, B&, V v) { g.credentialsFile = v; },
     [](const G& g, const B&) { return g.credentialsFile; }},
    {"discovery", kGateway, "discovery", nullptr, nullptr, "KIND", Rule::Discovery, 0, 0, "none",
     "Publish Home Assistant discovery to the broker: homeassistant or none", false, "mqtt", false,
     [](G& g, B&, V v) { g.discovery = v == QLatin1String("none") ? QString() : v; },
     [](const G& g, const B&) {
         // "none" is stored as an empty string, which uselessSetting reads as no discovery, and it
         // reads back as "none".
         return g.discovery.isEmpty() ? QStringLiteral("none") : g.discovery;
     }},
    {"mqtt-requests", kGateway, "mqtt-requests", nullptr, nullptr, "LIST", Rule::Requests, 0, 0,
     "read-only",
     "The requests a client of the broker may run: names of requests and read-only (those that "
     "only read), separated by commas, or none",
     false, "mqtt", false, [](G& g, B&, V v) { g.mqttRequests = v; },
     [](const G& g, const B&) { return g.mqttRequests; }},
    {"postgres", kGateway, "postgres", nullptr, nullptr, "CONNINFO", Rule::Conninfo, 0, 0, nullptr,
     "Also copy every stored item into PostgreSQL: a libpq connection string without a password "
     "(\"host=H port=P dbname=D user=U\" or postgresql://USER@HOST:PORT/DB); an empty one turns "
     "off the file's",
     true, nullptr, true, [](G& g, B&, V v) { g.postgres = v; },
     [](const G& g, const B&) { return g.postgres; }},
    {"postgres-password-file", kGateway, "postgres-password-file", nullptr, nullptr, "FILE",
     Rule::Path, 0, 0, nullptr,
     "The database password: the first line of FILE; default: libpq's PGPASSFILE or ~/.pgpass",
     false, "postgres", false, [](G& g, B&, V v) { g.postgresPasswordFile = v; },
     [](const G& g, const B&) { return g.postgresPasswordFile; }},
    {"http", kGateway, "http", nullptr, nullptr, "[HOST:]PORT", Rule::HttpAddress, 0, 0, nullptr,
     "Serve /metrics, /healthz, /api/status, /live and the status page on HOST:PORT (e.g. "
     "0.0.0.0:8080), or on PORT of 127.0.0.1; nothing listens without it, and an empty one turns "
     "off the file's",
     false, nullptr, true, [](G& g, B&, V v) { g.http = v; },
     [](const G& g, const B&) { return g.http; }},
    {"http-token", kGateway, "http-token", nullptr, nullptr, "FILE", Rule::Path, 0, 0, nullptr,
     "The token the status server wants: the first line of FILE (16 or more characters); "
     "required when HOST is not a loopback address",
     false, "http", false, [](G& g, B&, V v) { g.httpToken = v; },
     [](const G& g, const B&) { return g.httpToken; }},
    {"http-cert", kGateway, "http-cert", nullptr, nullptr, "FILE", Rule::Path, 0, 0, nullptr,
     "Serve over TLS (https://, wss://) with the certificate in FILE (PEM: the server's, then "
     "any intermediate ones); needs http-key",
     false, "http", false, [](G& g, B&, V v) { g.httpCert = v; },
     [](const G& g, const B&) { return g.httpCert; }},
    {"http-key", kGateway, "http-key", nullptr, nullptr, "FILE", Rule::Path, 0, 0, nullptr,
     "The private key of http-cert (PEM, RSA or EC, not encrypted) in a file other users cannot "
     "read",
     false, "http", false, [](G& g, B&, V v) { g.httpKey = v; },
     [](const G& g, const B&) { return g.httpKey; }},
    {"time-zone", kGateway, "time-zone", nullptr, nullptr, "ZONE", Rule::TimeZone, 0, 0, nullptr,
     "The installation's time zone, an IANA name such as Europe/Berlin, which the terminals' "
     "clocks keep; default: the system's",
     false, nullptr, false, [](G& g, B&, V v) { g.timeZone = v; },
     [](const G& g, const B&) { return g.timeZone; }},
    {"clock-check", kGateway, "clock-check", nullptr, nullptr, "S", Rule::Number, 0,
     kMaxClockCheckS, "3600",
     "Seconds between two reads of every terminal's clock, 0 only when it comes online", false,
     nullptr, false, [](G& g, B&, V v) { g.clockCheckS = v.toInt(); },
     [](const G& g, const B&) { return QString::number(g.clockCheckS); }},
    {"clock-threshold", kGateway, "clock-threshold", nullptr, nullptr, "S", Rule::Number, 0,
     kMaxClockThresholdS, "30",
     "A terminal's clock further off than S seconds is set and read back; 0 never sets one",
     false, nullptr, false, [](G& g, B&, V v) { g.clockThresholdS = v.toInt(); },
     [](const G& g, const B&) { return QString::number(g.clockThresholdS); }},
    {"cards-check", kGateway, "cards-check", nullptr, nullptr, "S", Rule::Number, 0,
     kMaxCardsCheckS, "3600",
     "Seconds between two counts of every terminal's card list, 0 only after an apply and when "
     "it comes online",
     false, nullptr, false, [](G& g, B&, V v) { g.cardsCheckS = v.toInt(); },
     [](const G& g, const B&) { return QString::number(g.cardsCheckS); }},
};

// A decimal number in [low, high], nothing else around it.
std::optional<int> number(const QString& text, int low, int high) {
    // One to six ASCII digits and nothing else: a sign, a space or a decimal point fails, and six
    // digits cannot overflow int. Leading zeros pass, so "0050" reads as 50.
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,6}$"));
    if (!digits.match(text).hasMatch()) return std::nullopt;
    const int value = text.toInt();
    // Example: interval takes 0 to 60000, so "60000" passes and "60001" is refused here.
    if (value < low || value > high) return std::nullopt;
    return value;
}

bool answerOk(const Setting& s, const QString& value) {
    // "fixed" is taken whole; anything else must split into exactly "remote" and a number within
    // the setting's low and high, so "remote 250" passes while "remote" alone or "remote 0" fails.
    if (value == QLatin1String("fixed")) return true;
    const QStringList words = value.split(u' ', Qt::SkipEmptyParts);
    return words.size() == 2 && words[0] == QLatin1String("remote") &&
           number(words[1], s.low, s.high);
}

// Whether a value keeps its rule; the rules that say more than "not RULE" return their own text.
bool keepsRule(const Setting& s, const QString& value, QString* own) {
    switch (s.rule) {
        case Rule::Path:
            // An empty path gets its own text, "empty", so the message does not quote an empty
            // string.
            if (value.isEmpty()) *own = QStringLiteral("empty");
            return !value.isEmpty();
        case Rule::Text:
            // Text takes anything, the empty string included.
            return true;
        case Rule::Number:
            return number(value, s.low, s.high).has_value();
        case Rule::Speed: {
            // The number is first bounded by the highest terminal speed, then it must equal one of
            // the listed speeds, so a value between two listed speeds fails.
            const auto baud = number(value, 0, link::terminalSpeeds().last());
            return baud && link::terminalSpeeds().contains(*baud);
        }
        case Rule::TopicName:
            return validTopicName(value);
        case Rule::Discovery:
            return value == QLatin1String("homeassistant") || value == QLatin1String("none");
        case Rule::Answer:
            return answerOk(s, value);
        case Rule::MqttUrl:
            // Here and in the Addresses and Requests rules the parser may write its reason into
            // own, which checkSetting returns in place of the generic text.
            return parseMqttUrl(value, own).has_value();
        case Rule::HttpAddress:
            return parseHttpAddress(value, own).has_value();
        case Rule::Conninfo:
            *own = checkPostgresConninfo(value);
            return own->isEmpty();
        case Rule::Addresses:
            // A list that parses to no addresses fails.
            return !host::parseAddressList(value, own).isEmpty();
        case Rule::Requests:
            return parseRequestNames(value, own).has_value();
        case Rule::TimeZone:
            // The ID must be one the system's time-zone database offers; there is no own text, so
            // the message quotes the value against ruleText.
            return QTimeZone::isTimeZoneIdAvailable(value.toUtf8());
        case Rule::CardList:
            // A value with the central-list prefix must carry a valid list name; any other
            // non-empty value is taken as a file.
            if (value.startsWith(QLatin1String(kCentralListPrefix)))
                return centralListName(value).has_value();
            return !value.isEmpty();
    }
    // Reached only with a Rule value outside the cases above, and such a value fails.
    return false;
}

}  // namespace

const QList<Setting>& settings() { return kSettings; }

// Rows without a key (the flag-only ones) are skipped, and the scope must match, so "addresses"
// finds the bus row or the group row by scope.
const Setting* settingOfKey(Scope scope, const QString& key) {
    for (const Setting& s : kSettings)
        if (s.scope == scope && s.key && key == QLatin1String(s.key)) return &s;
    return nullptr;
}

// Scope is ignored and the first row whose flag or alias matches wins: "baud" finds speed through
// its alias. Group rows have no flag, so only the bus row answers "addresses". Short flags such as
// "p" are not matched here.
const Setting* settingOfFlag(const QString& flag) {
    for (const Setting& s : kSettings)
        if ((s.flag && flag == QLatin1String(s.flag)) ||
            (s.alias && flag == QLatin1String(s.alias)))
            return &s;
    return nullptr;
}

// Path, CardList and Text describe values in general; checkSetting uses this text only when
// keepsRule left no reason of its own.
QString ruleText(const Setting& s) {
    switch (s.rule) {
        case Rule::Number:
            return QStringLiteral("a number from %1 to %2").arg(s.low).arg(s.high);
        case Rule::Speed:
            return link::terminalSpeedText(QStringLiteral(" or "));
        case Rule::TopicName:
            return QStringLiteral("1-64 letters, digits, - or _");
        case Rule::Discovery:
            return QStringLiteral("homeassistant or none");
        case Rule::Answer:
            return QStringLiteral("\"fixed\" or \"remote MS\" (MS %1 to %2)")
                .arg(s.low)
                .arg(s.high);
        case Rule::MqttUrl:
            return QStringLiteral("mqtt://HOST[:PORT] or mqtts://HOST[:PORT]");
        case Rule::HttpAddress:
            return QStringLiteral("[HOST:]PORT");
        case Rule::Conninfo:
            return QStringLiteral("a connection string without a password");
        case Rule::Addresses:
            return QStringLiteral("a list of addresses from 5 to 254");
        case Rule::Requests:
            return QStringLiteral("request names and read-only, or none");
        case Rule::TimeZone:
            return QStringLiteral("a time zone this system knows (an IANA name: Europe/Berlin)");
        case Rule::Path:
            return QStringLiteral("a file or folder");
        case Rule::CardList:
            return QStringLiteral("a file, or postgres:NAME with NAME 1-64 letters, digits, - or _");
        case Rule::Text:
            return QStringLiteral("any text");
    }
    return {};
}

// Example for interval: the help, then " (0 to 60000; default 50)", then a period. A row with
// neither a range nor a default gets only the period.
QString helpLine(const Setting& s) {
    QStringList notes;
    if (s.rule == Rule::Number) notes << QStringLiteral("%1 to %2").arg(s.low).arg(s.high);
    if (s.rule == Rule::Speed) notes << ruleText(s);
    if (s.defaultValue) notes << QStringLiteral("default %1").arg(QLatin1String(s.defaultValue));
    QString line = QString::fromUtf8(s.help);
    if (!notes.isEmpty()) line += QStringLiteral(" (%1)").arg(notes.join(QStringLiteral("; ")));
    return line + u'.';
}

// The order matters: a reason from keepsRule comes first, then a secret setting gets a message
// without its value, and only after that is the value quoted. For interval "abc" the result is
// "abc" is not a number from 0 to 60000.
QString checkSetting(const Setting& s, const QString& value) {
    QString own;
    if (keepsRule(s, value, &own)) return {};
    if (!own.isEmpty()) return own;
    if (s.secret) return QStringLiteral("is not %1").arg(ruleText(s));
    return QStringLiteral("\"%1\" is not %2").arg(value, ruleText(s));
}

QString applySetting(const Setting& s, GatewayConfig& config, BusConfig& bus,
                     const QString& value) {
    const QString error = checkSetting(s, value);
    // Nothing is stored when the check fails, and the config row, whose store is nullptr, is only
    // checked.
    if (error.isEmpty() && s.store) s.store(config, bus, value);
    return error;
}

// ca-file is checked before discovery, and only the first useless setting found is returned.
UselessSetting uselessSetting(const GatewayConfig& config) {
    if (!config.caFile.isEmpty()) {
        // When no URL parses, the message says there is no broker.
        const auto url = parseMqttUrl(config.mqtt, nullptr);
        if (!url)
            return {QStringLiteral("ca-file"),
                    QStringLiteral("is for an mqtts:// broker, and there is no broker (mqtt)")};
        if (!url->tls)
            return {
                QStringLiteral("ca-file"),
                QStringLiteral("is for an mqtts:// broker, and %1 is not one").arg(config.mqtt)};
    }
    // Discovery with no mqtt at all does nothing; an mqtt URL of either kind is enough here.
    if (!config.discovery.isEmpty() && config.mqtt.isEmpty())
        return {QStringLiteral("discovery"),
                QStringLiteral("%1 is published to the broker, and there is no broker (mqtt)")
                    .arg(config.discovery)};
    return {};
}

}  // namespace korvel::gateway
