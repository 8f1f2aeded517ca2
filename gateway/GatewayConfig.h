#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QSet>
#include <QString>
#include <optional>
#include <utility>

namespace korvel::gateway {

// How a bus answers card and keypad events.
struct AnswerPolicy {
    int remoteMs = 0;  // 0: the fixed answer at once; else wait this long for a remote decision
    std::optional<QByteArray> fallbackText;  // shown instead of the fixed texts (wire bytes)
};

// Some terminals of a bus that keep lists of their own ([BUS.GROUP] in the config file): a list
// the group names replaces the bus's for them; one it does not name stays the bus's.
struct TerminalGroup {
    QString name;       // [A-Za-z0-9_-]
    QString addresses;  // as `korvel monitor` takes them; each one of the bus's
    QList<int> addressList;
    QString cardsFile;  // as the bus's; empty: the bus's
    QString mealsFile;  // as the bus's; empty: the bus's
    int line = 0;       // where the group starts in the file, for messages
};

// One bus: a port with its terminals, polled by its own host.
struct BusConfig {
    QString name;  // the group name; part of the topics, [A-Za-z0-9_-]
    QString port;
    int baud = 115200;
    QString addresses;  // as `korvel monitor` takes them
    QList<int> addressList;
    int intervalMs = 50;   // the least time between the starts of two polls of one terminal
    int timeoutMs = 1000;  // per request
    AnswerPolicy answer;
    // The card list its terminals keep: a file (CSV as import-cards reads it), or postgres:NAME
    // for a list of the central database; empty: none.
    QString cardsFile;
    // The meal list its terminals keep (CSV as import-meals reads it); empty: none.
    QString mealsFile;
    QList<TerminalGroup> groups;  // no terminal in two of them
    int line = 0;  // where the group starts in the file, for messages
};

// Which of a terminal's lists.
enum class ListKind { Cards, Meals };

// One list of a bus and the terminals that keep it.
struct KeptList {
    QString source;  // the setting: a file, or postgres:NAME
    QString group;   // the terminal group's name; empty: the bus's own list
    QList<int> addresses;
};

// A bus's lists of `kind`: the bus's own for its terminals in no group with one (left out when
// it has none, or none of its terminals keeps it), then each group's that names one. Pure.
QList<KeptList> keptLists(const BusConfig& bus, ListKind kind);
// Every bus's lists of `kind`, bus by bus, each beside its bus. Pure.
QList<std::pair<BusConfig, KeptList>> keptLists(const QList<BusConfig>& buses, ListKind kind);

// Where the broker is: mqtt://HOST[:PORT] or mqtts://HOST[:PORT].
struct MqttUrl {
    QString host;
    int port = 1883;
    bool tls = false;
};

struct GatewayConfig {
    QString name;             // korvel/<name>/...; the host name when empty
    QString dataDir;          // the store's folder
    int retentionDays = 90;   // delivered items older than this are removed; 0: kept for ever
    QString mqtt;             // the broker's URL; empty: store only
    QString caFile;           // for mqtts://
    QString credentialsFile;  // user and password for the broker
    QString discovery;        // "homeassistant" or empty
    QList<BusConfig> buses;
    QString http;       // HOST:PORT of the status server; empty: nothing listens
    QString httpToken;  // the file whose first line is the server's token
    QString httpCert;   // PEM files of the server's certificate and key: TLS; empty: plain HTTP
    QString httpKey;
    // The central store: a libpq connection string without a password (empty: none), and the
    // file whose first line is the password (empty: libpq's PGPASSFILE or ~/.pgpass).
    QString postgres;
    QString postgresPasswordFile;
    // The requests a client of the broker may run, as the mqtt-requests setting gives them.
    QString mqttRequests = QStringLiteral("read-only");
    // The terminals' clocks: the installation's time zone (an IANA name; empty: the system's),
    // seconds between two reads of every clock (0: only at start and return), and the drift in
    // seconds beyond which a clock is set (0: never set, only shown).
    QString timeZone;
    int clockCheckS = 3600;
    int clockThresholdS = 30;
    // Seconds between two counts of every terminal's card list (0: only after an apply and when
    // a terminal comes online).
    int cardsCheckS = 3600;
};

// The rule for listening beyond loopback: an error naming it when `config.http` is not a loopback
// address and no token file is given; empty otherwise. Pure.
QString httpTokenRule(const GatewayConfig& config);

// How a list setting names a list of the central database: postgres:NAME.
inline constexpr const char* kCentralListPrefix = "postgres:";

// The NAME of a postgres:NAME list setting (1-64 of [A-Za-z0-9_-]); nullopt for anything else
// (a file). Pure.
std::optional<QString> centralListName(const QString& setting);

// The rule for central lists: an error naming the bus (or group) and its `cards` when it names a
// list of the central database and no database is configured (postgres); empty otherwise. Pure.
QString centralListRule(const GatewayConfig& config);

// The rule for TLS: http-cert and http-key go together; an error naming the one missing, empty
// otherwise. Pure.
QString httpTlsRule(const GatewayConfig& config);

// Checks a name used in topics: 1..64 characters of [A-Za-z0-9_-]. Pure.
bool validTopicName(const QString& name);

// Reads the mqtt-requests setting: request names of the vocabulary and the word "read-only"
// (every request that only reads), separated by commas; or "none". The names it allows, or
// nullopt with *error naming the first word that is no request (or is the gateway's own poll or
// ack). Pure.
std::optional<QSet<QString>> parseRequestNames(const QString& text, QString* error);

// Parses mqtt://HOST[:PORT] and mqtts://HOST[:PORT] (8883 by default). Pure.
std::optional<MqttUrl> parseMqttUrl(const QString& text, QString* error);

// The broker's user and password from a credentials file: `user = NAME` and `password = TEXT`
// lines, `#` comments. Pure.
struct Credentials {
    QString user;
    QString password;
    QString error;  // "line N: ..." when the file is not one
};
Credentials parseCredentials(QByteArrayView text);

}  // namespace korvel::gateway
