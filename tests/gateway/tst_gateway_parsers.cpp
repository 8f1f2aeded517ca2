/*
 * Table-driven Qt Test cases for the gateway's pure functions: reading the config file and laying
 * command-line flags over it, credentials, PostgreSQL connection strings, password files, COPY
 * text and error texts, MQTT requests and decisions, `--since`, item JSON in each view, discovery
 * payloads, HTTP addresses, tokens, cookies and origins, and /proc text. Each `X_data` slot adds
 * named rows with `QTest::newRow`, and QtTest then runs slot `X` once per row, where `QFETCH`
 * reads that row's columns. The cases call the gateway's functions directly, with no process,
 * broker or socket. Only `sampleConfig` reads the environment (`KORVEL_SOURCE_DIR`), and only
 * `localTimeAcrossOffsetChange` changes it (`TZ`) and puts it back.
 */
#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <QTimeZone>
#include <limits>

#include "gateway/CommandLine.h"
#include "gateway/ConfigFile.h"
#include "gateway/DiscoveryMessages.h"
#include "gateway/GatewayConfig.h"
#include "gateway/HttpAddress.h"
#include "gateway/HttpAuth.h"
#include "gateway/ItemJson.h"
#include "gateway/ListTopic.h"
#include "gateway/PostgresConninfo.h"
#include "gateway/PostgresCopy.h"
#include "gateway/PostgresError.h"
#include "gateway/ProcessStats.h"
#include "gateway/RemoteInput.h"
#include "gateway/ResponseJson.h"
#include "gateway/Settings.h"

using namespace korvel::gateway;

// Registers `StoredItem` with Qt's meta-type system so it can be a QTest column type:
// `itemJsonAsDocument_data` calls `addColumn<StoredItem>` and `itemJsonAsDocument` reads it with
// `QFETCH`, and neither compiles for an unregistered type.
Q_DECLARE_METATYPE(StoredItem)

using HeaderList = QList<QPair<QByteArray, QByteArray>>;

// The gateway's readers of outside input (config file, credentials, MQTT payloads, --since) and
// the JSON it publishes, by tables.
class TestGatewayParsers : public QObject {
    Q_OBJECT
private slots:
    // QtTest runs the slots in the order they are declared here, not the order of their
    // definitions below, so `listTopics`, which is defined last, runs first. A slot named `X_data`
    // is never run as a case of its own; it only feeds rows to `X`.
    void listTopics_data();
    void listTopics();
    // A slot without a `_data` partner, such as `sampleConfig` or `terminalGroups`, runs once,
    // with no rows.
    void sampleConfig();
    void goodConfig();
    void badConfig_data();
    void badConfig();
    void terminalGroups();
    void valueForms_data();
    void valueForms();
    void flags_data();
    void flags();
    void flagsTurnOff_data();
    void flagsTurnOff();
    void credentials();
    void postgresConninfo_data();
    void postgresConninfo();
    void postgresPasswordFile();
    void copyFields_data();
    void copyFields();
    void copyRows();
    void requests_data();
    void requests();
    void requestExpires_data();
    void requestExpires();
    void refusalNamesRequest();
    void shortQuotes_data();
    void shortQuotes();
    void responseKeepsTransaction();
    void requestNames_data();
    void requestNames();
    void decisions_data();
    void decisions();
    void since();
    void itemJson_data();
    void itemJson();
    void itemJsonAsDocument_data();
    void itemJsonAsDocument();
    void localTimeAcrossOffsetChange();
    void itemKinds();
    void discovery();
    void ownDiscovery_data();
    void ownDiscovery();
    void httpAddress_data();
    void httpAddress();
    void httpSettings_data();
    void httpSettings();
    void tokenFile_data();
    void tokenFile();
    void offeredToken_data();
    void offeredToken();
    void formAndSecret();
    void origin_data();
    void origin();
    void procStat_data();
    void procStat();
    void procStatusAndBootTime();
    void postgresError_data();
    void postgresError();
};

// The commented sample in config/ parses as it is shipped.
void TestGatewayParsers::sampleConfig() {
    // The path is the source tree named by `KORVEL_SOURCE_DIR`. When the variable is unset,
    // `qEnvironmentVariable` returns an empty string and the path starts at /config.
    QFile f(qEnvironmentVariable("KORVEL_SOURCE_DIR") + QStringLiteral("/config/gateway.ini"));
    QVERIFY(f.open(QIODevice::ReadOnly));
    const ConfigParse p = parseConfig(f.readAll());
    // On failure the message names the line the parser blamed, from `errorLine`, before its words,
    // so a broken sample points straight at the line to change.
    QVERIFY2(p.ok(), qPrintable(QStringLiteral("line %1: %2").arg(p.errorLine).arg(p.error)));
    QVERIFY(!p.config.buses.isEmpty());
    // Ties the test to the sample's content: the `data` key must stay /var/lib/korvel, and at
    // least one bus must remain in it.
    QCOMPARE(p.config.dataDir, QStringLiteral("/var/lib/korvel"));
}

// One file that uses every accepted form at once, checked value by value along with the defaults
// that fill the keys it leaves out.
void TestGatewayParsers::goodConfig() {
    // The text mixes CRLF and LF line ends, `;` and `#` comment lines, a blank line, `data=/tmp/x`
    // with no spaces around `=`, and a range in `addresses`. The parser has to take all of these
    // in a single file.
    const ConfigParse p = parseConfig(
        "; comment\r\n[gateway]\r\nname = hall-a\ndata=/tmp/x\nmqtt = mqtts://broker.lan\n"
        "credentials = /etc/korvel/mqtt.cred\ndiscovery = homeassistant\n\n[north]\nport = "
        "/dev/ttyUSB0\nspeed = 9600\n"
        "addresses = 5-7,150\ninterval = 0\n# comment\n[south]\nport = tcp://10.0.0.5:4001\n"
        "addresses = 160\nanswer = remote 300\nfallback = BEKLEYIN\ntimeout = 250\n");
    QVERIFY2(p.ok(), qPrintable(p.error));
    const GatewayConfig& c = p.config;
    QCOMPARE(c.name, QStringLiteral("hall-a"));
    QCOMPARE(c.dataDir, QStringLiteral("/tmp/x"));
    QCOMPARE(c.credentialsFile, QStringLiteral("/etc/korvel/mqtt.cred"));
    QCOMPARE(c.discovery, QStringLiteral("homeassistant"));
    QCOMPARE(c.buses.size(), 2);
    QCOMPARE(c.buses[0].baud, 9600);
    // The range 5-7 is expanded and the single address is appended after it, giving 5, 6, 7, 150
    // in the order they were written.
    QCOMPARE(c.buses[0].addressList, (QList<int>{5, 6, 7, 150}));
    // An explicit `interval = 0` is kept as 0. By contrast, `badConfig` shows that -1 is refused.
    QCOMPARE(c.buses[0].intervalMs, 0);
    // A bus with no `answer` key gets a `remoteMs` of 0. The south bus's `answer = remote 300`
    // gives 300.
    QCOMPARE(c.buses[0].answer.remoteMs, 0);
    // The south bus sets no `speed` or `interval`, so the defaults apply: 115200 baud and 50 ms.
    QCOMPARE(c.buses[1].baud, 115200);
    QCOMPARE(c.buses[1].intervalMs, 50);
    QCOMPARE(c.buses[1].answer.remoteMs, 300);
    // `fallbackText` is optional; `value_or("")` turns an unset fallback into an empty text, so
    // the comparison would fail rather than crash if the key were lost.
    QCOMPARE(c.buses[1].answer.fallbackText.value_or(""), QByteArray("BEKLEYIN"));
    QCOMPARE(c.buses[1].timeoutMs, 250);
    const auto url = parseMqttUrl(c.mqtt, nullptr);
    QVERIFY(url && url->tls && url->port == 8883 && url->host == QLatin1String("broker.lan"));
}

void TestGatewayParsers::badConfig_data() {
    // Columns: the text of the file, the 1-based line the parser must blame, and a piece of text
    // the error message must contain.
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("line");
    QTest::addColumn<QString>("words");
    const QByteArray bus = "[b]\nport = /dev/x\naddresses = 150\n";
    QTest::newRow("key before group") << QByteArray("name = x\n") << 1 << "before the first";
    QTest::newRow("unknown gateway key") << QByteArray("[gateway]\n\nnmae = x\n") << 3 << "nmae";
    QTest::newRow("unknown bus key") << bus + "sped = 9600\n" << 4 << "sped";
    // 9600 is accepted in `goodConfig` but 9601 is refused, so `speed` takes only certain values,
    // not any number.
    QTest::newRow("bad speed") << bus + "speed = 9601\n" << 4 << "9601";
    // `4-9` is refused with the key named, while `5-7` passes in `goodConfig`. A request for
    // address 4 is refused too, in `requests_data`.
    QTest::newRow("bad addresses")
        << QByteArray("[b]\nport = /dev/x\naddresses = 4-9\n") << 3 << "addresses";
    QTest::newRow("bad interval") << bus + "interval = -1\n" << 4 << "interval";
    QTest::newRow("bad answer") << bus + "answer = remote\n" << 4 << "answer";
    // `remote 300` passes and `remote 60001` is refused, so the remote wait has an upper bound.
    QTest::newRow("answer too long") << bus + "answer = remote 60001\n" << 4 << "answer";
    QTest::newRow("bad mqtt") << QByteArray("[gateway]\nmqtt = http://x\n") << 2 << "mqtt";
    QTest::newRow("bad discovery")
        << QByteArray("[gateway]\ndiscovery = yes\n") << 2 << "discovery";
    QTest::newRow("bad name") << QByteArray("[gateway]\nname = a/b\n") << 2 << "name";
    QTest::newRow("empty password file")
        << QByteArray("[gateway]\npostgres-password-file =\n") << 2 << "postgres-password-file";
    QTest::newRow("bad bus name") << QByteArray("[a b]\n") << 1 << "bus name";
    QTest::newRow("second gateway") << QByteArray("[gateway]\n[gateway]\n") << 2 << "second";
    QTest::newRow("second bus") << bus + bus << 4 << "second";
    QTest::newRow("key twice") << bus + "port = /dev/y\n" << 4 << "twice";
    QTest::newRow("no port") << QByteArray("\n[b]\naddresses = 150\n") << 2 << "no port";
    QTest::newRow("no addresses") << QByteArray("[b]\nport = /dev/x\n") << 1 << "no addresses";
    QTest::newRow("no equals") << bus + "speed 9600\n" << 4 << "key = value";
    // The two bytes are not valid UTF-8. The explicit length of 7 keeps the byte array's length
    // exact instead of relying on where the literal ends.
    QTest::newRow("not text") << QByteArray("[b]\n\xff\xfe\n", 7) << 2 << "UTF-8";
    QTest::newRow("bad http") << QByteArray("[gateway]\nhttp = 127.0.0.1\n") << 2 << "http:";
    QTest::newRow("empty http-token")
        << QByteArray("[gateway]\nhttp-token =\n") << 2 << "http-token: empty";
    QTest::newRow("quote not closed")
        << QByteArray("[gateway]\nname = \"hall-a\n") << 2 << "name: the value's quote";
    QTest::newRow("text after the quote")
        << QByteArray("[gateway]\nname = \"hall\" a\n") << 2 << "\"a\" after the quoted";
    // The `;` follows a space, so it starts a comment and leaves an empty value, and an empty name
    // is refused. In `valueForms`, an empty quoted fallback is accepted.
    QTest::newRow("comment leaves nothing")
        << QByteArray("[gateway]\nname = ; hall-a\n") << 2 << "name: \"\" is not";
    QTest::newRow("two buses, one port") << bus + "[c]\n\nport = /dev/x\naddresses = 151\n"
                                         << 6 << "port: [c] and [b] (line 2) both name \"/dev/x\"";
    QTest::newRow("one port quoted and with a comment")
        << QByteArray(
               "[a]\nport = \"/dev/x\"\naddresses = 5\n[b]\naddresses = 6\n"
               "port = /dev/x ; again\n")
        << 6 << "[b] and [a] (line 2)";
    QTest::newRow("ca-file, mqtt:// broker")
        << QByteArray("[gateway]\nmqtt = mqtt://h\nca-file = /ca.pem\n") << 3
        << "ca-file: is for an mqtts:// broker, and mqtt://h is not one";
    QTest::newRow("ca-file, no broker")
        << QByteArray("[gateway]\nca-file = /ca.pem\n") << 2 << "ca-file: is for an mqtts://";
    QTest::newRow("discovery, no broker")
        << QByteArray("[gateway]\n\ndiscovery = homeassistant\n") << 3
        << "discovery: homeassistant is published to the broker, and there is no broker";
    // Groups of a bus's terminals, [BUS.GROUP].
    const QByteArray two = "[b]\nport = /dev/x\naddresses = 150,151\n";
    QTest::newRow("group of no bus") << bus + "[c.g]\naddresses = 150\ncards = g.csv\n"
                                     << 4 << "[c.g]: no bus [c] above it";
    QTest::newRow("group before its bus")
        << "[b.g]\naddresses = 150\ncards = g.csv\n" + bus << 1 << "[b.g]: no bus [b] above it";
    QTest::newRow("bad group name") << bus + "[b.a b]\n" << 4 << "group name \"a b\" is not";
    QTest::newRow("second group") << bus + "[b.g]\naddresses = 150\ncards = g.csv\n[b.g]\n"
                                  << 7 << "a second [b.g] group";
    // The group's addresses must be addresses of its bus. The error quotes the bus's list, here
    // just 150, and is blamed on the `addresses` line, which is 6 because `cards` comes first.
    QTest::newRow("address not on the bus") << bus + "[b.g]\ncards = g.csv\naddresses = 150,151\n"
                                            << 6 << "addresses: 151 is not one of [b]'s (150)";
    QTest::newRow("terminal in two groups")
        << two + "[b.g]\naddresses = 150\ncards = g.csv\n[b.h]\naddresses = 151,150\n"
        << 8 << "addresses: 150 is also in [b.g] (line 4); a terminal is in one group of its bus";
    QTest::newRow("group without a list")
        << two + "[b.g]\naddresses = 150\n[b.h]\naddresses = 151\nmeals = m.csv\n"
        << 4 << "[b.g] has no list (cards or meals)";
    QTest::newRow("group without addresses") << bus + "[b.g]\ncards = g.csv\n"
                                             << 4 << "[b.g] has no addresses";
    // A group takes only group keys, so a bus key such as `port` is refused by name.
    QTest::newRow("bus key in a group") << bus + "[b.g]\naddresses = 150\nport = /dev/y\n"
                                        << 6 << "unknown key \"port\" in [b.g]";
    // A group's list value is checked like a bus's. The refused value is quoted in the error.
    QTest::newRow("bad group list") << bus + "[b.g]\naddresses = 150\ncards = postgres:a/b\n"
                                    << 6 << "cards: \"postgres:a/b\"";
}

// Groups of a bus's terminals: a list a group names replaces the bus's for its terminals, one it
// does not name stays the bus's; a bus whose terminals are all in groups with cards keeps no
// card list of its own; a group's postgres: list needs the database as a bus's does.
void TestGatewayParsers::terminalGroups() {
    // Hall has cards and meals for 150–153. Staff takes 151 and 153 for cards, with its header
    // carrying a comment, and kitchen takes 152 for meals, with a quoted file name that contains a
    // space. Yard's own cards are overridden for both its terminals by `gate`'s `postgres:` list.
    const ConfigParse p = parseConfig(
        "[hall]\nport = /dev/x\naddresses = 150-153\ncards = cards.csv\nmeals = meals.csv\n"
        "[yard]\nport = /dev/y\naddresses = 7,8\ncards = yard.csv\n"
        "[hall.staff] ; the staff doors\naddresses = 153,151\ncards = staff.csv\n"
        "[hall.kitchen]\naddresses = 152\nmeals = \"kitchen meals.csv\"\n"
        "[yard.gate]\naddresses = 7-8\ncards = postgres:gate\n");
    QVERIFY2(p.ok(), qPrintable(QStringLiteral("line %1: %2").arg(p.errorLine).arg(p.error)));
    // Turns each list that `keptLists` returns into "bus.group source addresses". A bus's own list
    // has an empty group, so its text ends the bus name with a bare dot, as in "hall.".
    const auto lists = [&](ListKind kind) {
        QStringList out;  // "bus.group source addresses"
        for (const auto& [bus, list] : keptLists(p.config.buses, kind)) {
            QStringList addresses;
            for (const int a : list.addresses) addresses << QString::number(a);
            out << bus.name + u'.' + list.group + u' ' + list.source + u' ' + addresses.join(u',');
        }
        return out;
    };
    // Worked case: hall's cards lose staff's 151 and 153 and keep 150 and 152. Staff's addresses
    // come out ascending even though they were written 153,151. Yard keeps no card list of its
    // own, because `gate` covers both of its terminals.
    QCOMPARE(lists(ListKind::Cards),
             (QStringList{"hall. cards.csv 150,152", "hall.staff staff.csv 151,153",
                          "yard.gate postgres:gate 7,8"}));
    // Staff names no meals, so 151 and 153 keep hall's meals, and only kitchen's 152 is taken
    // away. The result is 150, 151, 153 for the bus and 152 for kitchen.
    QCOMPARE(lists(ListKind::Meals),
             (QStringList{"hall. meals.csv 150,151,153", "hall.kitchen kitchen meals.csv 152"}));
    QCOMPARE(p.config.buses[0].groups[0].line, 10);
    GatewayConfig config = p.config;
    // The check runs on a copy, because `p` is const and the next step sets `postgres`. With no
    // database it names the group, its key and its value. Once a connection string is set, it
    // returns an empty string.
    QCOMPARE(centralListRule(config),
             QStringLiteral("group [yard.gate]: cards = postgres:gate is a list of the central "
                            "database, and there is none (postgres)"));
    config.postgres = QStringLiteral("host=db dbname=k");
    QCOMPARE(centralListRule(config), QString());
}

// A bad file names its line and what is wrong.
void TestGatewayParsers::badConfig() {
    // Every row must fail. Both the blamed line and the words are checked, so a message that is
    // right but points at the wrong line still fails.
    QFETCH(QByteArray, text);
    QFETCH(int, line);
    QFETCH(QString, words);
    const ConfigParse p = parseConfig(text);
    QVERIFY(!p.ok());
    QCOMPARE(p.errorLine, line);
    QVERIFY2(p.error.contains(words), qPrintable(p.error));
}

// How a value is written in the file: in double quotes as written between them, else up to a
// comment that starts it or follows a space or tab.
void TestGatewayParsers::valueForms_data() {
    // `group` chooses where the line goes: `gateway` means the `[gateway]` group, anything else
    // means the bus `[b]`.
    QTest::addColumn<QByteArray>("group");
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QString>("value");  // as kept, by the setting's row
    QTest::newRow("plain") << QByteArray("gateway") << QByteArray("name = hall-a") << "hall-a";
    QTest::newRow("quoted") << QByteArray("gateway") << QByteArray("name = \"hall-a\"") << "hall-a";
    QTest::newRow("quoted, comment")
        << QByteArray("gateway") << QByteArray("name = \"hall-a\"  # the hall") << "hall-a";
    QTest::newRow("semicolon comment")
        << QByteArray("b") << QByteArray("port = /dev/ttyS0 ; main") << "/dev/ttyS0";
    QTest::newRow("hash comment after a tab")
        << QByteArray("b") << QByteArray("port = /dev/ttyS0\t# main") << "/dev/ttyS0";
    // `#` and `;` start a comment only at the start of the value or after a space or tab. Inside a
    // word they are ordinary text.
    QTest::newRow("hash inside a word")
        << QByteArray("b") << QByteArray("fallback = KAPI#2;A") << "KAPI#2;A";
    QTest::newRow("comment signs quoted")
        << QByteArray("b") << QByteArray("fallback = \"KAPI #2 ; A\" ; note") << "KAPI #2 ; A";
    QTest::newRow("spaces kept in quotes")
        << QByteArray("b") << QByteArray("fallback = \"  IYI  \"") << "  IYI  ";
    // A quote inside a word is kept as text. Only a value that begins with a quote is read in the
    // quoted form.
    QTest::newRow("quote inside a word")
        << QByteArray("b") << QByteArray("fallback = A\"B\"") << "A\"B\"";
    QTest::newRow("number with comment")
        << QByteArray("b") << QByteArray("interval = 20 ; fast") << "20";
    QTest::newRow("quoted number") << QByteArray("b") << QByteArray("speed = \"9600\"") << "9600";
    // An empty quoted value is kept as empty for `fallback`. The same emptiness is refused for
    // `name` in `badConfig`.
    QTest::newRow("quoted empty fallback")
        << QByteArray("b") << QByteArray("fallback = \"\"") << "";
}

// Each row's line is placed into a complete minimal file. Its value is then read back through the
// setting's own descriptor, the same way the gateway shows it.
void TestGatewayParsers::valueForms() {
    QFETCH(QByteArray, group);
    QFETCH(QByteArray, line);
    QFETCH(QString, value);
    // The key is the text before `=`, trimmed. For `port = /dev/ttyS0 ; main`, that gives `port`.
    const QString key = QString::fromUtf8(line.left(line.indexOf('='))).trimmed();
    // The bus header carries its own trailing comment, which checks that comments after group
    // headers are dropped too. `port` is added only when the row does not set it itself, because a
    // second `port` would be refused as a key given twice.
    QByteArray bus = "[b] ; the bus\naddresses = 150\n";
    if (key != u"port") bus += "port = /dev/x\n";
    // A gateway row goes before the bus. A bus row is appended after the bus's lines, so it falls
    // inside `[b]`.
    const QByteArray text =
        group == "gateway" ? "[gateway]\n" + line + "\n" + bus : bus + line + "\n";
    const ConfigParse p = parseConfig(text);
    QVERIFY2(p.ok(), qPrintable(QStringLiteral("line %1: %2").arg(p.errorLine).arg(p.error)));
    // `settingOfKey` finds the setting by scope and key, and `value` renders the kept value from
    // the whole config and the first bus. `buses.value(0)` returns a default bus rather than
    // failing if none exists.
    const Setting* s = settingOfKey(group == "gateway" ? Scope::Gateway : Scope::Bus, key);
    QVERIFY(s);
    QCOMPARE(s->value(p.config, p.config.buses.value(0)), value);
    // The bus name must be `b`, which shows that the comment after `[b]` did not become part of
    // the name.
    QCOMPARE(p.config.buses.value(0).name, QStringLiteral("b"));
}

// Flags are given by position, in the order of the comment on the flags column, and an empty
// string means the flag is not given at all. The summary is empty for rows that must fail.
void TestGatewayParsers::flags_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QStringList>("flags");  // port, speed, addresses, interval, data, mqtt, name
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("summary");  // name|data|bus:port:baud:addresses:interval ...
    // With no file, the flags alone build one bus named `bus1`, with the defaults of 115200 baud
    // and 50 ms.
    QTest::newRow("flags only") << QByteArray()
                                << QStringList{"/dev/a", "", "150", "", "/d", "", "n1"} << ""
                                << "n1|/d|bus1:/dev/a:115200:150:50";
    // The flags replace the file's single bus's port, speed, addresses and interval. Name and data
    // come from the file because those flags are empty. `7-8` is expanded to 7,8.
    QTest::newRow("flags over a file")
        << QByteArray("[gateway]\nname = f\ndata = /f\n[x]\nport = /dev/x\naddresses = 5\n")
        << QStringList{"/dev/b", "9600", "7-8", "100", "", "", ""} << ""
        << "f|/f|x:/dev/b:9600:7,8:100";
    // `--port` cannot choose between two buses of the file, so it is refused with the count.
    QTest::newRow("port with two buses")
        << QByteArray("[x]\nport = /dev/x\naddresses = 5\n[y]\nport = /dev/y\naddresses = 6\n")
        << QStringList{"/dev/b", "", "", "", "/d", "", "n"} << "2 buses"
        << "";
    QTest::newRow("no addresses") << QByteArray()
                                  << QStringList{"/dev/a", "", "", "", "/d", "", "n"}
                                  << "no addresses"
                                  << "";
    QTest::newRow("no data") << QByteArray() << QStringList{"/dev/a", "", "150", "", "", "", "n"}
                             << "--data"
                             << "";
    QTest::newRow("no bus") << QByteArray() << QStringList{"", "", "", "", "/d", "", "n"}
                            << "no bus"
                            << "";
    QTest::newRow("bad baud") << QByteArray()
                              << QStringList{"/dev/a", "1200", "150", "", "/d", "", "n"}
                              << "--speed: \"1200\""
                              << "";
    QTest::newRow("bad mqtt") << QByteArray()
                              << QStringList{"/dev/a", "", "150", "", "/d", "x", "n"} << "--mqtt"
                              << "";
    // `--addresses` drops 6, but the file's group `[x.g]` still names 6. Flags are held to the
    // same rules as the file's keys.
    QTest::newRow("addresses without a group's")
        << QByteArray("[x]\nport = /dev/x\naddresses = 5-7\n[x.g]\naddresses = 6\nmeals = m.csv\n")
        << QStringList{"", "", "5,7", "", "/d", "", "n"}
        << "--addresses: bus x without 6, which [x.g] names"
        << "";
    // Neither the file nor a flag names the gateway, so the host name passed to `applyFlags`
    // becomes the name with its dots turned into dashes: my.host.lan gives my-host-lan.
    QTest::newRow("host name") << QByteArray() << QStringList{"/dev/a", "", "150", "", "/d", "", ""}
                               << ""
                               << "my-host-lan|/d|bus1:/dev/a:115200:150:50";
}

// Flags override the file, and are checked as its keys are.
void TestGatewayParsers::flags() {
    QFETCH(QByteArray, file);
    QFETCH(QStringList, flags);
    QFETCH(QString, error);
    QFETCH(QString, summary);
    // The parse result's config is used without checking `ok()`. Each row gives either a valid
    // file or an empty one, and the empty one gives an empty config.
    GatewayConfig config = parseConfig(file).config;
    Flags f;
    const QStringList names{"port", "speed", "addresses", "interval", "data", "mqtt", "name"};
    for (qsizetype i = 0; i < names.size(); ++i)
        if (!flags[i].isEmpty()) f.insert(names[i], flags[i]);
    // `applyFlags` changes `config` in place and returns an error text, which is empty on success.
    // The third argument is the host name it falls back to for the gateway's name.
    const QString got = applyFlags(config, f, QStringLiteral("my.host.lan"));
    if (!error.isEmpty()) {
        QVERIFY2(got.contains(error), qPrintable(got));
        return;
    }
    QVERIFY2(got.isEmpty(), qPrintable(got));
    QStringList parts{config.name, config.dataDir};
    for (const BusConfig& b : config.buses) {
        QStringList addresses;
        for (const int a : b.addressList) addresses << QString::number(a);
        // `arg(b.name, b.port)` fills %1 and %2 together. Each chained `arg` after it fills the
        // lowest placeholder still open: baud, then addresses, then interval.
        parts << QStringLiteral("%1:%2:%3:%4:%5")
                     .arg(b.name, b.port)
                     .arg(b.baud)
                     .arg(addresses.join(u','))
                     .arg(b.intervalMs);
    }
    QCOMPARE(parts.join(u'|'), summary);
}

// An empty --mqtt, --postgres or --http turns off what the file names, and what belongs to it;
// a setting that would do nothing after the flags is refused by the flag's name.
void TestGatewayParsers::flagsTurnOff_data() {
    QTest::addColumn<Flags>("flags");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("summary");  // mqtt|ca-file|credentials|discovery|postgres|...
    // The file's own values in the summary's order, used when no flag clears them.
    const QString all = "mqtts://b.lan|/ca.pem|/cred|homeassistant|host=db|/pw|0.0.0.0:80|/tok";
    QTest::newRow("the file's") << Flags{} << "" << all;
    // An empty `--mqtt` clears the broker and everything that belongs to it: `ca-file`,
    // credentials and discovery. The database and HTTP settings are left alone.
    QTest::newRow("no broker") << Flags{{"mqtt", ""}} << ""
                               << "||||host=db|/pw|0.0.0.0:80|/tok";
    // An empty `--postgres` also clears the password file that only the database uses.
    QTest::newRow("no database") << Flags{{"postgres", ""}} << ""
                                 << "mqtts://b.lan|/ca.pem|/cred|homeassistant|||0.0.0.0:80|/tok";
    // An empty `--http` also clears the token file of the server.
    QTest::newRow("no server") << Flags{{"http", ""}} << ""
                               << "mqtts://b.lan|/ca.pem|/cred|homeassistant|host=db|/pw||";
    // A `--discovery` flag given together with an empty `--mqtt` would do nothing, so it is
    // refused by the flag's name rather than dropped quietly.
    QTest::newRow("no broker, discovery by flag")
        << Flags{{"mqtt", ""}, {"discovery", "homeassistant"}}
        << "--discovery: homeassistant is published to the broker"
        << "";
    QTest::newRow("mqtt:// by flag, the file's ca-file")
        << Flags{{"mqtt", "mqtt://b.lan"}}
        << "--mqtt: the config file's ca-file is for an mqtts:// broker"
        << "";
    QTest::newRow("empty name") << Flags{{"name", ""}} << "--name: \"\" is not"
                                << "";
    QTest::newRow("empty data") << Flags{{"data", ""}} << "--data: empty"
                                << "";
    QTest::newRow("empty token file") << Flags{{"http-token", ""}} << "--http-token: empty"
                                      << "";
    // A bus-level flag leaves the gateway's settings as the file gave them. Its own effect is
    // checked separately, on the bus's baud.
    QTest::newRow("speed by flag") << Flags{{"speed", "19200"}} << "" << all;
}

void TestGatewayParsers::flagsTurnOff() {
    QFETCH(Flags, flags);
    QFETCH(QString, error);
    QFETCH(QString, summary);
    const ConfigParse p = parseConfig(
        "[gateway]\ndata = /d\nmqtt = mqtts://b.lan\nca-file = /ca.pem\ncredentials = /cred\n"
        "discovery = homeassistant\npostgres = host=db\npostgres-password-file = /pw\n"
        "http = 0.0.0.0:80\nhttp-token = /tok\n[b]\nport = /dev/x\naddresses = 150\n");
    QVERIFY2(p.ok(), qPrintable(p.error));
    GatewayConfig c = p.config;
    // `startsWith` requires the flag's name to open the message, not just to appear somewhere in
    // it.
    const QString got = applyFlags(c, flags, QStringLiteral("h"));
    if (!error.isEmpty()) {
        QVERIFY2(got.startsWith(error), qPrintable(got));
        return;
    }
    QVERIFY2(got.isEmpty(), qPrintable(got));
    const QStringList parts{c.mqtt,      c.caFile,   c.credentialsFile,
                            c.discovery, c.postgres, c.postgresPasswordFile,
                            c.http,      c.httpToken};
    QCOMPARE(parts.join(u'|'), summary);
    // Only the row that gives `--speed` may change the bus's baud, from 115200 to 19200.
    QCOMPARE(c.buses[0].baud, flags.contains("speed") ? 19200 : 115200);
}

// A credentials file: `key = value` lines and `#` comments, with the password kept including its
// inner spaces.
void TestGatewayParsers::credentials() {
    const Credentials good =
        parseCredentials("# broker\nuser = korvel\npassword = s3cret with space\n");
    QVERIFY(good.error.isEmpty());
    QCOMPARE(good.user, QStringLiteral("korvel"));
    QCOMPARE(good.password, QStringLiteral("s3cret with space"));
    // A line without `=` is reported by its number, and the line's text, which could be part of a
    // secret, is never quoted.
    const Credentials bad = parseCredentials("user = korvel\ns3cret\n");
    QVERIFY(bad.error.contains(QStringLiteral("line 2")));
    QVERIFY(!bad.error.contains(QStringLiteral("s3cret")));  // never repeated in a message
    // A password without a user is an error.
    QVERIFY(!parseCredentials("password = x\n").error.isEmpty());
}

// Each row either passes, when `words` is empty, or must be refused with those words. The refused
// rows each carry a password somewhere in the string.
void TestGatewayParsers::postgresConninfo_data() {
    QTest::addColumn<QString>("conninfo");
    QTest::addColumn<QString>("words");  // of the error; empty when it is good
    QTest::newRow("key and value") << "host=127.0.0.1 port=5432 dbname=korvel user=gw"
                                   << "";
    QTest::newRow("quoted, ssl") << "host='db lan' sslmode=verify-full dbname=k"
                                 << "";
    QTest::newRow("URL") << "postgresql://gw@db.lan:5432/korvel?sslmode=require"
                         << "";
    QTest::newRow("libpq's password file") << "host=h passfile=/etc/korvel/pgpass"
                                           << "";
    QTest::newRow("password key") << "host=h password=Sekrit1 dbname=k"
                                  << "holds a password";
    QTest::newRow("quoted password") << "host=h password='Sek rit1'"
                                     << "holds a password";
    QTest::newRow("empty password") << "host=h password="
                                    << "holds a password";
    QTest::newRow("client key's password") << "host=h sslkey=/k sslpassword=Sekrit1"
                                           << "holds a password";
    QTest::newRow("user:pass@") << "postgresql://gw:Sekrit1@h/k"
                                << "holds a password";
    QTest::newRow("password in the query") << "postgres://h/k?password=Sekrit1"
                                           << "holds a password";
    // These four texts cannot be read far enough to find out where a password sits. They are
    // refused with words saying the text is not repeated, so no part of it shows up in the error.
    QTest::newRow("unreadable URL") << "postgresql://gw:Sek%zzrit1@h/k"
                                    << "not repeated";
    QTest::newRow("word without a key") << "host=h Sekrit1"
                                        << "not repeated";
    QTest::newRow("unknown key") << "host=h passwd=Sekrit1"
                                 << "not repeated";
    QTest::newRow("unterminated quote") << "host=h dbname='Sekrit1"
                                        << "not repeated";
    // Whitespace alone counts as empty and is refused.
    QTest::newRow("empty") << "  "
                           << "empty";
}

// The connection string through its three doors (the check, the config key, the flag): one with
// a password is refused, and no refusal repeats the text.
void TestGatewayParsers::postgresConninfo() {
    QFETCH(QString, conninfo);
    QFETCH(QString, words);
    const QString error = checkPostgresConninfo(conninfo);
    const ConfigParse p = parseConfig("[gateway]\npostgres = " + conninfo.toUtf8() + '\n');
    GatewayConfig config;
    // The other flags make a complete config, so that only `--postgres` can fail.
    const Flags flags{
        {"port", "/dev/x"}, {"addresses", "150"}, {"data", "/d"}, {"postgres", conninfo}};
    const QString flagError = applyFlags(config, flags, QStringLiteral("h"));
    if (words.isEmpty()) {
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QVERIFY2(p.ok(), qPrintable(p.error));
        QCOMPARE(p.config.postgres, conninfo);
        QVERIFY2(flagError.isEmpty(), qPrintable(flagError));
        QCOMPARE(config.postgres, conninfo);
        return;
    }
    QVERIFY2(error.contains(words), qPrintable(error));
    QCOMPARE(p.errorLine, 2);
    QVERIFY2(p.error.startsWith(QStringLiteral("postgres: ")), qPrintable(p.error));
    QVERIFY2(flagError.startsWith(QStringLiteral("--postgres: ")), qPrintable(flagError));
    // None of the three messages may contain the prefix that all the rows' password texts share.
    for (const QString& text : {error, p.error, flagError})
        QVERIFY2(!text.contains(QStringLiteral("Sek")), qPrintable(text));
}

// The first line as written, whatever follows it; an empty first line is no password.
// COPY's text form: what would end a field or a row is escaped, NULL differs from the empty text,
// and every other byte (UTF-8's included) goes as it is.
void TestGatewayParsers::copyFields_data() {
    // `value` is the raw bytes, and `field` is their text in COPY's text format.
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QByteArray>("field");
    QTest::newRow("plain") << QByteArray("0A0B0C0D") << QByteArray("0A0B0C0D");
    // A null `QByteArray()` becomes `\N`, while the empty but non-null `""` becomes an empty
    // field. The code relies on Qt keeping null and empty apart.
    QTest::newRow("null") << QByteArray() << QByteArray("\\N");
    QTest::newRow("empty") << QByteArray("") << QByteArray("");
    // The literal text `\N` has its backslash doubled, so it cannot be read back as NULL.
    QTest::newRow("the text \\N") << QByteArray("\\N") << QByteArray("\\\\N");
    QTest::newRow("tab") << QByteArray("a\tb") << QByteArray("a\\tb");
    QTest::newRow("newline, return") << QByteArray("a\r\nb\n") << QByteArray("a\\r\\nb\\n");
    // Each backslash is doubled: `C:\yol\\` becomes `C:\\yol\\\\`.
    QTest::newRow("backslashes") << QByteArray("C:\\yol\\\\") << QByteArray("C:\\\\yol\\\\\\\\");
    QTest::newRow("turkish") << QStringLiteral("ÇAĞRI ŞİŞLİ ığüö").toUtf8()
                             << QStringLiteral("ÇAĞRI ŞİŞLİ ığüö").toUtf8();
    QTest::newRow("all at once") << QStringLiteral("İ\t\\\nş").toUtf8()
                                 << QStringLiteral("İ\\t\\\\\\nş").toUtf8();
}

// Each row compares the escaped field with the expected bytes exactly.
void TestGatewayParsers::copyFields() {
    QFETCH(QByteArray, value);
    QFETCH(QByteArray, field);
    QCOMPARE(postgres_copy::field(value), field);
}

// A row: fields apart by tabs, a newline at its end; a record as bytea's hex form.
void TestGatewayParsers::copyRows() {
    // `out` starts with a line of its own, to show that `appendRow` appends to what is already
    // there rather than replacing it.
    QByteArray out = "x\n";
    // Worked row: "1", then null as `\N`, then the 4 bytes 00 09 5c ff as bytea hex, whose leading
    // backslash is itself escaped to `\\x00095cff`, then an empty text. The second row holds only
    // an empty bytea, written `\\x`.
    postgres_copy::appendRow(out, {postgres_copy::field("1"), postgres_copy::field({}),
                                   postgres_copy::byteaField(QByteArray("\x00\t\\\xff", 4)),
                                   postgres_copy::field("")});
    postgres_copy::appendRow(out, {postgres_copy::byteaField("")});
    QCOMPARE(out, QByteArray("x\n1\t\\N\t\\\\x00095cff\t\n\\\\x\n"));
}

void TestGatewayParsers::postgresPasswordFile() {
    // Each pair is the file's bytes and the password expected from them: the first line up to `\n`
    // or `\r\n`, with spaces and UTF-8 kept. An empty first line, an empty file or a NUL byte
    // gives no password.
    const QList<QPair<QByteArray, QByteArray>> cases{
        {"Sekrit1\n", "Sekrit1"},
        {"Sekrit1", "Sekrit1"},
        {"Sekrit1\r\nnext\n", "Sekrit1"},
        {" two words \n", " two words "},
        {"p\xc3\xa4ss\n", "p\xc3\xa4ss"},
        {"\nSekrit1\n", ""},
        {"", ""},
        {QByteArray("Sek\0rit1\n", 9), ""},
    };
    for (const auto& [text, password] : cases) {
        QString error;
        QCOMPARE(passwordOfFile(text, &error), password);
        // An error is set exactly when no password comes out, so a failure can never pass silently
        // as an empty password.
        QCOMPARE(error.isEmpty(), !password.isEmpty());
        // No error may quote the password text.
        QVERIFY(!error.contains(QStringLiteral("Sek")));
    }
}

// `transaction` is the raw JSON text of the request's transaction, quotes included, or "null" when
// none could be read. `words` is the command and its arguments joined by "|", or, when the row
// must fail, a piece of the error.
void TestGatewayParsers::requests_data() {
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QString>("words");  // joined by "|", or the error's words
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("transaction");
    QTest::newRow("good")
        << QByteArray(
               R"({"transaction":"t1","bus":"b","address":150,"command":"set-relay-time","args":["5"]})")
        << "set-relay-time|5" << true << "\"t1\"";
    // Numeric arguments become text, so 5 becomes "5", and a numeric transaction is kept as its
    // digits.
    QTest::newRow("number args")
        << QByteArray(R"({"transaction":7,"address":150,"command":"x","args":[5,"a"]})") << "x|5|a"
        << true << "7";
    QTest::newRow("no transaction") << QByteArray(R"({"address":150,"command":"check"})")
                                    << "transaction: missing" << false << "null";
    // 20 digits are more than a double holds exactly. Getting the same digits back shows that the
    // transaction is kept as the text it was written as, not as a converted number.
    QTest::newRow("a number beyond a double's digits, kept")
        << QByteArray(R"({"transaction":12345678901234567890,"address":150,"command":"check"})")
        << "check" << true << "12345678901234567890";
    QTest::newRow("a string as written")
        << QByteArray(R"({"transaction" : "a\u0041\"" ,"address":150,"command":"check"})")
        << "check" << true << R"("a\u0041\"")";
    QTest::newRow("a negative number")
        << QByteArray(R"({"transaction":-7,"address":150,"command":"check"})") << "check" << true
        << "-7";
    // A transaction must be an integer or a string. A fraction, an exponent or null is refused,
    // and the transaction is not kept.
    QTest::newRow("transaction fraction")
        << QByteArray(R"({"transaction":1.5,"address":150,"command":"check"})") << "transaction"
        << false << "null";
    QTest::newRow("transaction exponent")
        << QByteArray(R"({"transaction":1e3,"address":150,"command":"check"})") << "transaction"
        << false << "null";
    QTest::newRow("transaction null")
        << QByteArray(R"({"transaction":null,"address":150,"command":"check"})") << "transaction"
        << false << "null";
    QTest::newRow("transaction empty")
        << QByteArray(R"({"transaction":"","address":150,"command":"check"})")
        << "transaction: empty" << false << "null";
    // Worked length: 200 letters plus the two quotes make 202 characters of JSON text. An
    // over-long transaction is not kept either.
    QTest::newRow("transaction too long")
        << QByteArray(R"({"transaction":")" + QByteArray(200, 't') +
                      R"(","address":150,"command":"check"})")
        << "transaction: 202 characters" << false << "null";
    // The transaction was read before the fault was found, so the refusal still carries "t".
    QTest::newRow("unknown key")
        << QByteArray(R"({"transaction":"t","address":150,"command":"check","adress":151})")
        << "unknown key \"adress\"" << false << "\"t\"";
    QTest::newRow("key twice")
        << QByteArray(R"({"transaction":"t","address":150,"address":151,"command":"check"})")
        << "key \"address\" given twice" << false << "\"t\"";
    QTest::newRow("address missing") << QByteArray(R"({"transaction":"t","command":"check"})")
                                     << "address: missing" << false << "\"t\"";
    // More than 8192 bytes is refused before the JSON is read, so even the transaction is unknown.
    QTest::newRow("payload too big")
        << QByteArray(R"({"transaction":"t","address":150,"command":"check","args":[")" +
                      QByteArray(9000, 'A') + R"("]})")
        << "bytes, more than 8192" << false << "null";
    // A 300-character argument is quoted in the error only as its first 64 characters plus "...",
    // followed by its length, in the same form that `withShortQuotes` produces.
    QTest::newRow("an argument longer than a frame")
        << QByteArray(R"({"transaction":"t","address":150,"command":"x","args":[")" +
                      QByteArray(300, 'A') + R"("]})")
        << "args[0]: \"" + QString(64, u'A') + "...\" (300 characters)" << false << "\"t\"";
    QTest::newRow("not json") << QByteArray("{") << "not JSON" << false << "null";
    QTest::newRow("array") << QByteArray("[]") << "object" << false << "null";
    QTest::newRow("bad transaction")
        << QByteArray(R"({"transaction":{},"address":150,"command":"check"})") << "transaction"
        << false << "null";
    // Address 4 is refused, and so are an address given as text, -1e300 and 150.5.
    QTest::newRow("address low") << QByteArray(R"({"transaction":1,"address":4,"command":"check"})")
                                 << "address" << false << "1";
    QTest::newRow("address text") << QByteArray(
                                         R"({"transaction":1,"address":"150","command":"check"})")
                                  << "address" << false << "1";
    QTest::newRow("address huge") << QByteArray(R"({"address":-1e300,"command":"check"})")
                                  << "address" << false << "null";
    QTest::newRow("arg huge") << QByteArray(R"({"address":150,"command":"x","args":[1e300]})")
                              << "args[0]" << false << "null";
    QTest::newRow("address fraction")
        << QByteArray(R"({"address":150.5,"command":"check"})") << "address" << false << "null";
    QTest::newRow("no command") << QByteArray(R"({"address":150})") << "command" << false << "null";
    QTest::newRow("args object") << QByteArray(R"({"address":150,"command":"x","args":{}})")
                                 << "args" << false << "null";
    QTest::newRow("arg bool") << QByteArray(R"({"address":150,"command":"x","args":[true]})")
                              << "args[0]" << false << "null";
    // `bus` must be a string; a number is refused by the key's name.
    QTest::newRow("bus number") << QByteArray(R"({"address":150,"bus":3,"command":"x"})") << "bus"
                                << false << "null";
}

void TestGatewayParsers::requests() {
    QFETCH(QByteArray, payload);
    QFETCH(QString, words);
    QFETCH(bool, ok);
    QFETCH(QString, transaction);
    const RemoteRequest r = parseRequest(payload);
    QVERIFY2(r.ok() == ok, qPrintable(r.error));
    if (ok)
        QCOMPARE(r.words.join(u'|'), words);
    else
        QVERIFY2(r.error.contains(words), qPrintable(r.error));
    QCOMPARE(QString::fromUtf8(r.transaction), transaction);
    // Every error stays under 300 characters, including those for the rows with 9000- and
    // 300-character values.
    QVERIFY2(r.error.size() < 300, qPrintable(r.error));
}

void TestGatewayParsers::requestExpires_data() {
    // `expires` holds the key's JSON value, with an empty value meaning the key is left out. `ms`
    // is the expected `expiresMs`, or -1 when the request must be refused.
    QTest::addColumn<QByteArray>("expires");  // the key's JSON value; empty: left out
    QTest::addColumn<qint64>("ms");           // -1: a bad request
    QTest::newRow("left out: the default") << QByteArray() << qint64(0);
    // Worked conversions from seconds: 10 gives 10000, 0.25 gives 250, 0.001 gives 1 and 3600
    // gives 3600000. 0.0004 would round below one millisecond and is refused, and so are 0 and
    // anything above 3600.
    QTest::newRow("seconds") << QByteArray("10") << qint64(10000);
    QTest::newRow("a fraction") << QByteArray("0.25") << qint64(250);
    QTest::newRow("a millisecond") << QByteArray("0.001") << qint64(1);
    QTest::newRow("an hour, the longest") << QByteArray("3600") << qint64(3600000);
    QTest::newRow("zero") << QByteArray("0") << qint64(-1);
    QTest::newRow("below a millisecond") << QByteArray("0.0004") << qint64(-1);
    QTest::newRow("negative") << QByteArray("-5") << qint64(-1);
    QTest::newRow("beyond an hour") << QByteArray("3600.5") << qint64(-1);
    QTest::newRow("huge") << QByteArray("1e300") << qint64(-1);
    QTest::newRow("text") << QByteArray(R"("10")") << qint64(-1);
    QTest::newRow("a time, not seconds") << QByteArray(R"("2026-12-13T21:00:00Z")") << qint64(-1);
    QTest::newRow("null") << QByteArray("null") << qint64(-1);
}

// "expires": seconds from arrival the request may wait for the bus; anything else is refused
// with the key's name, never taken as the default.
void TestGatewayParsers::requestExpires() {
    QFETCH(QByteArray, expires);
    QFETCH(qint64, ms);
    QByteArray payload = R"({"transaction":"t","address":150,"command":"check")";
    // The key is appended after `command` only when the row gives it. The closing brace is added
    // in the parse call below.
    if (!expires.isEmpty()) payload += R"(,"expires":)" + expires;
    const RemoteRequest r = parseRequest(payload + '}');
    // The request is good exactly when a duration is expected, and a refusal must start with the
    // key's name.
    QCOMPARE(r.ok(), ms >= 0);
    if (ms >= 0)
        QCOMPARE(r.expiresMs, ms);
    else
        QVERIFY2(r.error.startsWith("expires: "), qPrintable(r.error));
}

// A bad request is answered with what could be read of it: the transaction, the address and the
// command, so the client can tell which of its requests it was.
void TestGatewayParsers::refusalNamesRequest() {
    // With no transaction, the request is refused, yet the address and the command words are still
    // kept, and the transaction text is "null" so a reply can carry it.
    const RemoteRequest r = parseRequest(R"({"address":150,"command":"erase-logs"})");
    QVERIFY(r.error.startsWith(QStringLiteral("transaction: missing")));
    QCOMPARE(r.address, 150);
    QCOMPARE(r.words, QStringList{QStringLiteral("erase-logs")});
    QCOMPARE(r.transaction, QByteArray("null"));
}

void TestGatewayParsers::shortQuotes_data() {
    QTest::addColumn<QString>("message");
    QTest::addColumn<QStringList>("words");
    QTest::addColumn<QString>("expected");
    // `cut` is the form any over-long value takes: a quote, its first 64 characters, "...",
    // another quote, then the full length in parentheses.
    const QString big(100000, u'X');
    const QString cut = QStringLiteral("\"%1...\" (100000 characters)").arg(QString(64, u'X'));
    QTest::newRow("short words stay")
        << QStringLiteral("argument \"text\": \"hello\" is bad") << QStringList{"hello"}
        << QStringLiteral("argument \"text\": \"hello\" is bad");
    // Exactly 64 characters is still short enough to be left whole.
    QTest::newRow("64 characters stay")
        << QStringLiteral("\"%1\" is bad").arg(QString(64, u'Y')) << QStringList{QString(64, u'Y')}
        << QStringLiteral("\"%1\" is bad").arg(QString(64, u'Y'));
    // A long quoted word is replaced, its own quotes included, by the cut form. A short word in
    // the list is left as it is.
    QTest::newRow("a long quoted word is cut")
        << QStringLiteral("argument \"text\": \"%1\" is too long").arg(big) << QStringList{"x", big}
        << QStringLiteral("argument \"text\": %1 is too long").arg(cut);
    // A long word without quotes is cut the same way, so the cut form adds the quotes.
    QTest::newRow("a long bare word is cut")
        << QStringLiteral("unknown command %1").arg(big) << QStringList{big}
        << QStringLiteral("unknown command %1").arg(cut);
}

// A message never carries more than a short part of a long value, with its full length.
void TestGatewayParsers::shortQuotes() {
    QFETCH(QString, message);
    QFETCH(QStringList, words);
    QFETCH(QString, expected);
    QCOMPARE(withShortQuotes(message, words), expected);
}

// The response's transaction is the request's text: a long number keeps all its digits.
void TestGatewayParsers::responseKeepsTransaction() {
    // `responseJson` writes the request's transaction text unchanged, so all 20 digits come back.
    // In the output the transaction comes first, and "bus" comes before "outcome" even though the
    // fields were given the other way round.
    const RemoteRequest r =
        parseRequest(R"({"transaction":12345678901234567890,"address":150,"command":"check"})");
    QVERIFY(r.ok());
    const QByteArray response = responseJson(r.transaction, {{"outcome", "ok"}, {"bus", "b"}});
    QCOMPARE(response,
             QByteArray(R"({"transaction":12345678901234567890,"bus":"b","outcome":"ok"})"));
    // A string transaction's text already includes its quotes, and with no other fields only the
    // transaction is written.
    QCOMPARE(responseJson(R"("t")", {}), QByteArray(R"({"transaction":"t"})"));
    QVERIFY(QJsonDocument::fromJson(response).isObject());
}

void TestGatewayParsers::requestNames_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("in");   // allowed
    QTest::addColumn<QStringList>("out");  // not allowed
    QTest::addColumn<QString>("error");    // words of the error; empty: good
    // Commands that change something. None of them is allowed by `read-only`.
    const QStringList changing{"write-clock", "erase-logs", "set-address", "erase-cards",
                               "add-card",    "login",      "send"};
    // `text` is the `mqtt-requests` value, `in` and `out` are names that must be allowed or must
    // not be, and `error` is a piece of the refusal, or empty when the value is good.
    QTest::newRow("read-only, the default")
        << "read-only" << QStringList{"check", "read-clock", "read-code", "log-count", "card-count"}
        << changing << QString();
    // A space after the comma is allowed, and `read-only` combines with named commands.
    QTest::newRow("read-only and one more")
        << "read-only, write-clock" << QStringList{"read-clock", "write-clock"}
        << QStringList{"erase-logs", "set-address"} << QString();
    QTest::newRow("names only") << "erase-logs,set-address"
                                << QStringList{"erase-logs", "set-address"}
                                << QStringList{"read-clock", "check"} << QString();
    QTest::newRow("raw send when named")
        << "send" << QStringList{"send"} << QStringList{"check"} << QString();
    // `none` allows nothing, not even `check`.
    QTest::newRow("none") << "none" << QStringList() << changing + QStringList{"check"}
                          << QString();
    QTest::newRow("a misspelt name") << "read-only,erase-log" << QStringList() << QStringList()
                                     << "\"erase-log\" is not a request";
    QTest::newRow("an empty name")
        << "check,,read-clock" << QStringList() << QStringList() << "an empty name";
    // `poll` and `ack` belong to the gateway itself and cannot be allowed through this key.
    QTest::newRow("poll") << "poll" << QStringList() << QStringList()
                          << "poll is the gateway's own";
    QTest::newRow("ack") << "check,ack" << QStringList() << QStringList()
                         << "ack is the gateway's own";
}

// mqtt-requests: what the broker may run, checked against the vocabulary when the config is read.
void TestGatewayParsers::requestNames() {
    QFETCH(QString, text);
    QFETCH(QStringList, in);
    QFETCH(QStringList, out);
    QFETCH(QString, error);
    QString why;
    // On failure the result is empty and `why` holds the reason.
    const auto names = parseRequestNames(text, &why);
    QCOMPARE(names.has_value(), error.isEmpty());
    if (!names) {
        QVERIFY2(why.contains(error), qPrintable(why));
        // The same value given as the config key must fail on its line, 2, with the same words.
        // This shows the key is checked against the same list of names when the config is read.
        const ConfigParse p = parseConfig("[gateway]\nmqtt-requests = " + text.toUtf8() + "\n");
        QCOMPARE(p.errorLine, 2);
        QVERIFY2(p.error.contains(error), qPrintable(p.error));
        return;
    }
    for (const QString& name : in) QVERIFY2(names->contains(name), qPrintable(name));
    for (const QString& name : out) QVERIFY2(!names->contains(name), qPrintable(name));
}

// `record` is the bytes the answer must become, or empty when the decision must be refused.
void TestGatewayParsers::decisions_data() {
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QByteArray>("record");  // empty: refused
    // An answer is a sign, then 14 digits, then optional text. Without the sign, or with only 13
    // digits, it is refused.
    QTest::newRow("good") << QByteArray(R"({"seq":12,"answer":"+11251726112006HOSGELDINIZ"})")
                          << QByteArray("+11251726112006HOSGELDINIZ");
    QTest::newRow("minus, no text")
        << QByteArray(R"({"seq":1,"answer":"-00000000000000"})") << QByteArray("-00000000000000");
    // The non-ASCII letters of the answer become the single bytes shown in the expected record,
    // not UTF-8.
    QTest::newRow("Turkish text") << QByteArray(R"({"seq":1,"answer":"+11251726112006GİRİŞ"})")
                                  << QByteArray("+11251726112006G\xdDR\xdD\xde");
    QTest::newRow("no sign") << QByteArray(R"({"seq":1,"answer":"11251726112006X"})")
                             << QByteArray();
    QTest::newRow("13 digits") << QByteArray(R"({"seq":1,"answer":"+1125172611200"})")
                               << QByteArray();
    // `seq` must be a positive integer: 0, 1e300, 1.5 and the text "5" are all refused.
    QTest::newRow("seq zero") << QByteArray(R"({"seq":0,"answer":"+11251726112006X"})")
                              << QByteArray();
    QTest::newRow("seq beyond integers")
        << QByteArray(R"({"seq":1e300,"answer":"+11251726112006X"})") << QByteArray();
    QTest::newRow("seq fraction") << QByteArray(R"({"seq":1.5,"answer":"+11251726112006X"})")
                                  << QByteArray();
    QTest::newRow("seq text") << QByteArray(R"({"seq":"5","answer":"+11251726112006X"})")
                              << QByteArray();
    QTest::newRow("no answer") << QByteArray(R"({"seq":5})") << QByteArray();
    QTest::newRow("too long") << QByteArray(R"({"seq":5,"answer":"+11251726112006)" +
                                            QByteArray(300, 'A') + "\"}")
                              << QByteArray();
    QTest::newRow("not json") << QByteArray("seq=5") << QByteArray();
}

void TestGatewayParsers::decisions() {
    QFETCH(QByteArray, payload);
    QFETCH(QByteArray, record);
    const Decision d = parseDecision(payload);
    // A decision is good exactly when a record is expected, and then its bytes must match.
    QCOMPARE(d.ok(), !record.isEmpty());
    if (d.ok()) QCOMPARE(d.record, record);
}

void TestGatewayParsers::since() {
    // A number N means starting at seq N, so the gateway keeps everything after N−1: "1" gives 0
    // and "42" gives 41.
    QCOMPARE(parseSince(QStringLiteral("1")).afterSeq, 0);
    QCOMPARE(parseSince(QStringLiteral("42")).afterSeq, 41);
    // A time with an offset becomes milliseconds in UTC: 12:00 at +02:00 is 10:00 UTC.
    const Since t = parseSince(QStringLiteral("2026-05-01T12:00:00+02:00"));
    QVERIFY(t.error.isEmpty());
    QCOMPARE(t.sinceMs,
             QDateTime(QDate(2026, 5, 1), QTime(10, 0), QTimeZone::utc()).toMSecsSinceEpoch());
    // A time without an offset is refused rather than taken as local. So are negative numbers and
    // words.
    QVERIFY(!parseSince(QStringLiteral("2026-05-01T12:00:00")).error.isEmpty());  // no offset
    QVERIFY(!parseSince(QStringLiteral("-3")).error.isEmpty());
    QVERIFY(!parseSince(QStringLiteral("yesterday")).error.isEmpty());
}

// The one writer of an item's JSON: each place's documented keys for events and log records, the
// record decoded from Windows-1254 and as hexadecimal, the times local (with the offset) or UTC.
void TestGatewayParsers::itemJson_data() {
    // `view` and `kind` are stored as ints and cast back to their enums. `keys` is sorted, because
    // that is how `QJsonObject::keys` returns them.
    QTest::addColumn<int>("view");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QStringList>("keys");
    const auto row = [](const char* name, ItemView view, ItemKind kind, QStringList keys) {
        QTest::newRow(name) << int(view) << int(kind) << keys;
    };
    // An MQTT event carries `body` and `kind`. An MQTT log record carries `record`, `record_hex`
    // and `clock_suspect` instead, and has no `kind`.
    row("mqtt card", ItemView::Mqtt, ItemKind::Card,
        {"address", "body", "bus", "gateway", "kind", "seq", "time"});
    row("mqtt keypad", ItemView::Mqtt, ItemKind::Keypad,
        {"address", "body", "bus", "gateway", "kind", "seq", "time"});
    row("mqtt log", ItemView::Mqtt, ItemKind::Log,
        {"address", "bus", "clock_suspect", "gateway", "record", "record_hex", "seq", "time"});
    // An export has the same keys for events and log records, with `received` and `sinks` and no
    // `time`.
    row("export card", ItemView::Export, ItemKind::Card,
        {"address", "bus", "kind", "received", "record", "record_hex", "seq", "sinks"});
    row("export log", ItemView::Export, ItemKind::Log,
        {"address", "bus", "kind", "received", "record", "record_hex", "seq", "sinks"});
    row("live event", ItemView::Live, ItemKind::Card,
        {"address", "body", "bus", "kind", "seq", "time"});
    row("live record", ItemView::Live, ItemKind::Log,
        {"address", "bus", "clock_suspect", "record", "seq", "time"});
    // A terminal's last item leaves out `bus` and `address`.
    row("last event", ItemView::Terminal, ItemKind::Keypad, {"body", "kind", "seq", "time"});
    row("last record", ItemView::Terminal, ItemKind::Log, {"record", "seq", "time"});
}

void TestGatewayParsers::itemJson() {
    QFETCH(int, view);
    QFETCH(int, kind);
    QFETCH(QStringList, keys);
    // The positional fields are seq, time in ms, bus, address, kind, record and sinks. The
    // record's last byte is 0xDD, so the text checks below expect `İ` and the hex ends in `DD`.
    const StoredItem item{7,          1777636800123, "north", 150, ItemKind(kind), "10304501\xdd",
                          "mqtt=sent"};
    const QByteArray bytes = ::korvel::gateway::itemJson(item, ItemView(view), "gw");
    const QJsonObject o = QJsonDocument::fromJson(bytes).object();
    QCOMPARE(o.keys(), keys);
    // The JSON is compact: a single line with no newline.
    QVERIFY(!bytes.contains('\n'));
    QCOMPARE(o["seq"].toInteger(), 7);
    const QString text = QStringLiteral("10304501İ");
    if (o.contains("body")) QCOMPARE(o["body"].toString(), text);
    if (o.contains("record")) QCOMPARE(o["record"].toString(), text);
    if (o.contains("record_hex"))
        QCOMPARE(o["record_hex"].toString(), QStringLiteral("3130333034353031DD"));
    if (o.contains("kind")) QCOMPARE(o["kind"].toString(), QLatin1String(itemKindName(item.kind)));
    if (o.contains("gateway")) QCOMPARE(o["gateway"].toString(), QStringLiteral("gw"));
    if (o.contains("bus")) QCOMPARE(o["bus"].toString(), QStringLiteral("north"));
    if (o.contains("sinks")) QCOMPARE(o["sinks"].toString(), QStringLiteral("mqtt=sent"));
    // `received` is UTC with milliseconds and a Z, while `time` is local with an offset. `time` is
    // checked by its instant and by the local offset at that instant, so the test passes in any
    // time zone.
    if (o.contains("received"))
        QCOMPARE(o["received"].toString(), QStringLiteral("2026-05-01T12:00:00.123Z"));
    if (o.contains("time")) {
        const QDateTime time = QDateTime::fromString(o["time"].toString(), Qt::ISODateWithMs);
        QCOMPARE(time.toMSecsSinceEpoch(), 1777636800123);
        QCOMPARE(time.offsetFromUtc(),
                 QDateTime::fromMSecsSinceEpoch(1777636800123).offsetFromUtc());
    }
    // Card and keypad items go to the `event` leaf, and log records go to `log`.
    QCOMPARE(itemLeaf(item), QByteArray(isEvent(item.kind) ? "event" : "log"));
}

// The direct writer of an item's JSON against QJsonDocument of itemObject, byte for byte, in
// every view: texts that need escapes or several UTF-8 bytes, lone surrogates, clock texts of
// each judgement, times either side of the epoch and at the edges of a second.
void TestGatewayParsers::itemJsonAsDocument_data() {
    QTest::addColumn<StoredItem>("item");
    QTest::addColumn<QString>("gateway");
    const qint64 may = 1777636800123;  // 2026-05-01T12:00:00.123Z
    const auto row = [](const char* name, StoredItem item, QString gateway = "gw") {
        QTest::newRow(name) << item << gateway;
    };
    // Builds a `StoredItem` with no sinks text by default and the eighth member set to -1.
    const auto it = [](qint64 seq, qint64 timeMs, QString bus, int address, ItemKind kind,
                       QByteArray record, QString state = {}) {
        return StoredItem{seq, timeMs, bus, address, kind, record, state, -1};
    };
    row("card", it(7, may, "north", 150, ItemKind::Card, "6ACB68E6"));
    row("keypad", it(8, may, "north", 151, ItemKind::Keypad, "1234", "mqtt=pending"));
    // Four log rows whose clock text the row names describe as plausible, future, past and
    // unreadable. Together they reach each judgement behind `clock_suspect`.
    row("log plausible clock",
        it(9, may, "bus1", 150, ItemKind::Log, "10000005010526000006ACB68E6"));
    row("log future clock", it(10, may, "bus1", 150, ItemKind::Log, "23595905010526000006ACB68E6"));
    row("log past clock", it(11, may, "bus1", 150, ItemKind::Log, "10000005010524000006ACB68E6"));
    row("log unreadable clock", it(12, may, "bus1", 150, ItemKind::Log, "99999999999999000"));
    row("log free text", it(13, may, "bus1", 150, ItemKind::Log, "GATE 2 OPENED BY HAND"));
    // Quotes, backslashes, control bytes, DEL and a slash, in the bus, the record and the gateway
    // name, so the writer's escaping must match Qt's exactly.
    row("escapes", it(14, may, "b\"u\\s\t", 1, ItemKind::Log, "a\"b\\c\x01\x08\x0c\n\r\t\x1f\x7f/"),
        "g\"w\n");
    row("code page", it(15, may, "kuzey", 2, ItemKind::Card, "\x80\x8a\x9f\xa0\xdd\xf0\xfe\xff"));
    // A record holding all 256 byte values, built by a lambda that is called at once.
    row("every byte", it(16, may, "b", 3, ItemKind::Log, [] {
            QByteArray all;
            for (int i = 0; i < 256; ++i) all.append(char(i));
            return all;
        }()));
    row("non-latin names", it(17, may, QString::fromUtf8("çarşı-漢-😀"), 4, ItemKind::Keypad, "9"),
        QString::fromUtf8("geçit"));
    // Lone UTF-16 units: a high surrogate alone, a low surrogate alone, and a high one at the end.
    // The gateway name takes the last two units, a low one followed by a high one.
    const char16_t lone[] = {u'a', 0xD800, u'b', 0xDC00, 0xD83D};
    row("lone surrogates", it(18, may, QString::fromUtf16(lone, 5), 5, ItemKind::Card, "1"),
        QString::fromUtf16(lone + 3, 2));
    // Zero seq and address, with a null bus, record and gateway name.
    row("empty and null", it(0, may, QString(), 0, ItemKind::Log, QByteArray()), QString());
    row("second's first ms", it(19, 1777636800000, "b", 6, ItemKind::Log, "x"));
    row("second's last ms", it(20, 1777636800999, "b", 6, ItemKind::Log, "x"));
    row("before the epoch", it(21, -1001, "b", 7, ItemKind::Card, "x"));
    // The largest `qint64` seq and a negative address test the number formatting at its limits.
    row("large numbers", it(std::numeric_limits<qint64>::max(), may, "b", -1, ItemKind::Log, "x"));
}

void TestGatewayParsers::itemJsonAsDocument() {
    QFETCH(StoredItem, item);
    QFETCH(QString, gateway);
    // Each view's direct writer must produce exactly the bytes of `QJsonDocument`'s compact form
    // of `itemObject`.
    for (const ItemView view :
         {ItemView::Mqtt, ItemView::Export, ItemView::Live, ItemView::Terminal})
        QCOMPARE(::korvel::gateway::itemJson(item, view, gateway),
                 QJsonDocument(itemObject(item, view, gateway)).toJson(QJsonDocument::Compact));
    // The reference local time: the instant moved to a fixed offset equal to its local offset,
    // then printed with milliseconds. That gives the `+hh:mm` form that `rfc3339Local` must match.
    const auto direct = [](qint64 ms) {
        const QDateTime local = QDateTime::fromMSecsSinceEpoch(ms);
        return local.toOffsetFromUtc(local.offsetFromUtc()).toString(Qt::ISODateWithMs);
    };
    // One millisecond on either side as well: for the row at a second's last millisecond, +1 lands
    // in the next second, and for the row at a second's first millisecond, −1 lands in the one
    // before.
    for (const qint64 ms : {item.timeMs, item.timeMs + 1, item.timeMs - 1})
        QCOMPARE(rfc3339Local(ms), direct(ms));
    // A second item in the same second as the one before: the kept second's text.
    StoredItem next = item;
    // Writing `item` first and then an item one millisecond later shows whether the writer reuses
    // the text of a second it has already formatted. For the last-millisecond row, reuse would
    // print the wrong second.
    next.timeMs = item.timeMs + 1;
    QCOMPARE(
        ::korvel::gateway::itemJson(next, ItemView::Mqtt, gateway),
        QJsonDocument(itemObject(next, ItemView::Mqtt, gateway)).toJson(QJsonDocument::Compact));
}

// Local times either side of a change of offset (Berlin, 2026-03-29 01:00 UTC), each second with
// its own offset although the one before was just written.
void TestGatewayParsers::localTimeAcrossOffsetChange() {
    // The old `TZ` is saved and put back at the end. `isNull` tells an unset variable apart from
    // an empty one, so an unset variable stays unset.
    const QByteArray tz = qgetenv("TZ");
    qputenv("TZ", "Europe/Berlin");
    const qint64 change = 1774746000000;
    // The calls do not run in time order: each one follows a call with a different second or
    // offset, so no text carried over from the previous call can pass.
    QCOMPARE(rfc3339Local(change - 1001), QStringLiteral("2026-03-29T01:59:58.999+01:00"));
    QCOMPARE(rfc3339Local(change - 1), QStringLiteral("2026-03-29T01:59:59.999+01:00"));
    // At `change` the wall clock jumps from 01:59:59.999+01:00 to 03:00:00.000+02:00, so no 02:xx
    // time is ever written.
    QCOMPARE(rfc3339Local(change), QStringLiteral("2026-03-29T03:00:00.000+02:00"));
    QCOMPARE(rfc3339Local(change + 999), QStringLiteral("2026-03-29T03:00:00.999+02:00"));
    // Called right after a +02:00 time, an earlier instant must go back to +01:00.
    QCOMPARE(rfc3339Local(change - 2), QStringLiteral("2026-03-29T01:59:59.998+01:00"));
    if (tz.isNull())
        qunsetenv("TZ");
    else
        qputenv("TZ", tz);
}

// Kinds by name, as the store's column and the JSON hold them; anything else is no kind.
void TestGatewayParsers::itemKinds() {
    // Each kind's name reads back as that kind.
    for (const ItemKind kind : {ItemKind::Log, ItemKind::Card, ItemKind::Keypad})
        QCOMPARE(itemKindOf(itemKindName(kind)), std::optional<ItemKind>(kind));
    QCOMPARE(QByteArray(itemKindName(ItemKind::Keypad)), QByteArray("keypad"));
    // Names are matched exactly: case, a trailing space, an empty string and "event" all give no
    // kind.
    for (const char* other : {"", "Card", "event", "log "})
        QCOMPARE(itemKindOf(other), std::nullopt);
    // A CSV row: a bus containing a comma is quoted, a quote inside the record is doubled, time 0
    // is written in UTC, and the row ends with CRLF.
    QCOMPARE(exportCsvRow({9, 0, "a,b", 150, ItemKind::Log, "x\"y", "mqtt=pending"}),
             QByteArray(
                 "9,1970-01-01T00:00:00.000Z,\"a,b\",150,log,\"x\"\"y\",782279,mqtt=pending\r\n"));
}

// Home Assistant discovery: a tag scanner that sees card events only, a device trigger that fires
// on keypad codes only, a connectivity sensor from the availability topic that is available only
// while the gateway and the terminal both say online; every terminal reached through the
// gateway's own device, which is published too.
void TestGatewayParsers::discovery() {
    // The arguments are gateway, bus, address and version. The result is three pairs of topic and
    // payload for one terminal.
    const auto messages = discoveryMessages("gw", "north", 150, "1.2-3");
    QCOMPARE(messages.size(), 3);
    // The terminal's object id is `korvel_<gateway>_<bus>_<address>`, and the same id is the
    // device identifier checked below.
    QCOMPARE(messages[0].first, QByteArray("homeassistant/tag/korvel_gw_north_150/card/config"));
    QCOMPARE(messages[1].first,
             QByteArray("homeassistant/device_automation/korvel_gw_north_150/keypad/config"));
    QCOMPARE(messages[2].first,
             QByteArray("homeassistant/binary_sensor/korvel_gw_north_150/availability/config"));
    const QJsonObject tag = QJsonDocument::fromJson(messages[0].second).object();
    QCOMPARE(tag["topic"].toString(), QStringLiteral("korvel/gw/north/150/event"));
    // The tag reacts only to card events published on the terminal's event topic.
    QVERIFY(tag["value_template"].toString().contains(QStringLiteral("value_json.kind == 'card'")));
    const QJsonObject trigger = QJsonDocument::fromJson(messages[1].second).object();
    QCOMPARE(trigger["automation_type"].toString(), QStringLiteral("trigger"));
    QCOMPARE(trigger["payload"].toString(), QStringLiteral("keypad"));
    QCOMPARE(trigger["value_template"].toString(), QStringLiteral("{{ value_json.kind }}"));
    const QJsonObject sensor = QJsonDocument::fromJson(messages[2].second).object();
    QCOMPARE(sensor["state_topic"].toString(), QStringLiteral("korvel/gw/north/150/availability"));
    QCOMPARE(sensor["payload_on"].toString(), QStringLiteral("online"));
    QCOMPARE(sensor["device_class"].toString(), QStringLiteral("connectivity"));
    // `all` means the sensor is available only when both of its availability topics say online:
    // the gateway's and the terminal's.
    QCOMPARE(sensor["availability_mode"].toString(), QStringLiteral("all"));
    const QJsonArray availability = sensor["availability"].toArray();
    QCOMPARE(availability.size(), 2);
    QCOMPARE(availability[0]["topic"].toString(), QStringLiteral("korvel/gw/state"));
    QCOMPARE(availability[1]["topic"].toString(), QStringLiteral("korvel/gw/north/150/availability"));
    for (const QJsonValue entry : availability) {
        QCOMPARE(entry["payload_available"].toString(), QStringLiteral("online"));
        QCOMPARE(entry["payload_not_available"].toString(), QStringLiteral("offline"));
    }

    // The gateway's own device is published as one connectivity sensor, on its state topic.
    const auto gateway = gatewayDiscovery("gw", "1.2-3");
    QCOMPARE(gateway.size(), 1);
    QCOMPARE(gateway[0].first, QByteArray("homeassistant/binary_sensor/korvel_gw/state/config"));
    const QJsonObject state = QJsonDocument::fromJson(gateway[0].second).object();
    QCOMPARE(state["state_topic"].toString(), QStringLiteral("korvel/gw/state"));
    QCOMPARE(state["device_class"].toString(), QStringLiteral("connectivity"));
    const QJsonObject gatewayDevice = state["device"].toObject();
    QCOMPARE(gatewayDevice["identifiers"].toArray(), QJsonArray{"korvel_gw"});
    QCOMPARE(gatewayDevice["model"].toString(), QStringLiteral("korvel-gateway"));

    // Every payload, the terminal's and the gateway's, names the same manufacturer and version.
    // The identifier checks below are skipped for the gateway's message.
    for (const auto& m : messages + gateway) {
        const QJsonObject device = QJsonDocument::fromJson(m.second)["device"].toObject();
        QCOMPARE(device["manufacturer"].toString(), QStringLiteral("Korvel"));
        QCOMPARE(device["sw_version"].toString(), QStringLiteral("1.2-3"));
        QVERIFY(!device["model"].toString().isEmpty());
        if (gateway.contains(m)) continue;
        QCOMPARE(device["identifiers"].toArray(), QJsonArray{"korvel_gw_north_150"});
        // The device it is reached through is one that is published.
        QCOMPARE(device["via_device"].toString(), gatewayDevice["identifiers"][0].toString());
        // The terminal's model differs from the gateway's, so the two kinds of device can be told
        // apart.
        QVERIFY(device["model"] != gatewayDevice["model"]);
    }
}

// Which retained configs are the gateway's own, for clearing: its device and those reached
// through it, whatever their age; never another gateway's, whose name may share a prefix or
// look alike with underscores, nor anything else.
void TestGatewayParsers::ownDiscovery_data() {
    QTest::addColumn<QString>("gateway");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<bool>("own");
    // The three terminal payloads become rows named after their topics, and each one counts as the
    // gateway's own.
    const auto terminal = discoveryMessages("gw", "north", 150, "1");
    for (const auto& m : terminal) QTest::newRow(m.first.constData()) << "gw" << m.second << true;
    QTest::newRow("the gateway's device") << "gw" << gatewayDiscovery("gw", "1")[0].second << true;
    // A payload from a bus that is no longer configured still counts as the gateway's own, because
    // its `via_device` is the gateway's identifier.
    QTest::newRow("an earlier terminal payload")
        << "gw"
        << QByteArray(R"({"topic":"korvel/gw/hall/150/event","device":{"identifiers":)"
                      R"(["korvel_gw_hall_150"],"via_device":"korvel_gw"}})")
        << true;
    QTest::newRow("identifiers as one string")
        << "gw" << QByteArray(R"({"device":{"identifiers":"korvel_gw"}})") << true;
    // Replacing `_gw` with `_gw2` turns the payload into another gateway's terminal.
    QTest::newRow("another gateway's terminal") << "gw" << QByteArray(terminal[0].second).replace("_gw", "_gw2")
                                                << false;
    // A gateway named `gw_north` must not claim terminal `north` of `gw`, even though
    // `korvel_gw_north_150` begins with `korvel_gw_north`.
    QTest::newRow("name with an underscore, terminal of gw")
        << "gw_north" << discoveryMessages("gw", "north", 150, "1")[0].second << false;
    // A gateway named `g` must not claim `gw`'s payloads, whose identifiers begin with `korvel_g`.
    QTest::newRow("a shorter name") << "g" << terminal[2].second << false;
    QTest::newRow("another gateway's device") << "gw" << gatewayDiscovery("gw2", "1")[0].second
                                              << false;
    QTest::newRow("another system")
        << "gw"
        << QByteArray(R"({"name":"t","device":{"identifiers":["0x00158d"],"via_device":"bridge"}})")
        << false;
    // Matching reads only `device` as an object inside a top-level object. Anything else,
    // including empty text, is not the gateway's own.
    QTest::newRow("no device") << "gw" << QByteArray(R"({"via_device":"korvel_gw"})") << false;
    QTest::newRow("device not an object") << "gw" << QByteArray(R"({"device":"korvel_gw"})") << false;
    QTest::newRow("an array") << "gw" << QByteArray(R"([{"device":{"via_device":"korvel_gw"}}])")
                              << false;
    QTest::newRow("not JSON") << "gw" << QByteArray("korvel_gw") << false;
    QTest::newRow("empty") << "gw" << QByteArray() << false;
}

void TestGatewayParsers::ownDiscovery() {
    QFETCH(QString, gateway);
    QFETCH(QByteArray, payload);
    QFETCH(bool, own);
    QCOMPARE(isOwnDiscovery(gateway, payload), own);
}

// --http and http =: the address forms the server takes, and which of them stay on this machine.
void TestGatewayParsers::httpAddress_data() {
    // An empty `host` means the text must be refused. `loopback` says whether the address stays on
    // this machine.
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("host");  // empty: refused
    QTest::addColumn<int>("port");
    QTest::addColumn<bool>("loopback");
    QTest::newRow("v4 loopback") << "127.0.0.1:8080"
                                 << "127.0.0.1" << 8080 << true;
    QTest::newRow("other v4 loopback") << "127.0.0.2:80"
                                       << "127.0.0.2" << 80 << true;
    // `localhost` is read as 127.0.0.1.
    QTest::newRow("localhost") << "localhost:9100"
                               << "127.0.0.1" << 9100 << true;
    // Without brackets, the port follows the last colon: `::1:8080` gives `::1` and 8080, and
    // `:::8080` gives `::`.
    QTest::newRow("v6 loopback") << "::1:8080"
                                 << "::1" << 8080 << true;
    QTest::newRow("v6 loopback bracketed") << "[::1]:8080"
                                           << "::1" << 8080 << true;
    QTest::newRow("any v4") << "0.0.0.0:8080"
                            << "0.0.0.0" << 8080 << false;
    QTest::newRow("any v6") << ":::8080"
                            << "::" << 8080 << false;
    QTest::newRow("any v6 bracketed") << "[::]:8080"
                                      << "::" << 8080 << false;
    QTest::newRow("lan address") << "192.168.1.20:65535"
                                 << "192.168.1.20" << 65535 << false;
    QTest::newRow("no port") << "127.0.0.1"
                             << "" << 0 << false;
    // A port alone, or a port after an empty host, listens on loopback only.
    QTest::newRow("port only: loopback") << "8080"
                                         << "127.0.0.1" << 8080 << true;
    QTest::newRow("empty host: loopback") << ":8080"
                                          << "127.0.0.1" << 8080 << true;
    // `::1` on its own is refused rather than split at its last colon.
    QTest::newRow("no port, v6") << "::1"
                                 << "" << 0 << false;
    QTest::newRow("port only, bad") << "80a"
                                    << "" << 0 << false;
    // The port must be plain digits from 1 to 65535. Host names other than localhost are refused,
    // and so are URLs.
    QTest::newRow("port 0") << "127.0.0.1:0"
                            << "" << 0 << false;
    QTest::newRow("port too big") << "127.0.0.1:65536"
                                  << "" << 0 << false;
    QTest::newRow("port with sign") << "127.0.0.1:+80"
                                    << "" << 0 << false;
    QTest::newRow("port with space") << "127.0.0.1: 80"
                                     << "" << 0 << false;
    QTest::newRow("host name") << "gateway.lan:8080"
                               << "" << 0 << false;
    QTest::newRow("bracket unclosed") << "[::1:8080"
                                      << "" << 0 << false;
    QTest::newRow("url") << "http://127.0.0.1:8080"
                         << "" << 0 << false;
}

void TestGatewayParsers::httpAddress() {
    QFETCH(QString, text);
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(bool, loopback);
    QString error;
    const auto a = parseHttpAddress(text, &error);
    if (host.isEmpty()) {
        QVERIFY(!a);
        // Every refusal uses the same words, giving the expected form.
        QVERIFY2(error.contains(QLatin1String("is not [HOST:]PORT")), qPrintable(error));
        return;
    }
    QVERIFY2(a, qPrintable(error));
    QCOMPARE(a->host, host);
    QCOMPARE(int(a->port), port);
    QCOMPARE(a->loopback, loopback);
}

// The http keys of the file, the flags laid over them, and the rule that beyond loopback a token
// file is required (whichever of the two gives it).
void TestGatewayParsers::httpSettings_data() {
    // `file` holds `[gateway]` lines, `http` and `httpToken` are flags, `error` is what
    // `applyFlags` must start with, `rule` is a piece of what `httpTokenRule` must say, and
    // `listen` is `config.http` afterwards.
    QTest::addColumn<QByteArray>("file");    // [gateway] lines
    QTest::addColumn<QString>("http");       // --http
    QTest::addColumn<QString>("httpToken");  // --http-token
    QTest::addColumn<QString>("error");      // from applyFlags
    QTest::addColumn<QString>("rule");       // from httpTokenRule
    QTest::addColumn<QString>("listen");     // config.http afterwards
    QTest::newRow("none") << QByteArray() << ""
                          << ""
                          << ""
                          << ""
                          << "";
    QTest::newRow("loopback flag") << QByteArray() << "127.0.0.1:8080"
                                   << ""
                                   << ""
                                   << ""
                                   << "127.0.0.1:8080";
    // Listening beyond loopback without a token passes `applyFlags`, yet `httpTokenRule` then
    // requires a token file and names the address.
    QTest::newRow("any, no token") << QByteArray() << "0.0.0.0:8080"
                                   << ""
                                   << ""
                                   << "a token file is required"
                                   << "0.0.0.0:8080";
    QTest::newRow("any, token flag") << QByteArray() << "0.0.0.0:8080"
                                     << "/etc/t"
                                     << ""
                                     << ""
                                     << "0.0.0.0:8080";
    // A token file can come from either the file or a flag, whichever one gives the address.
    QTest::newRow("file any, token flag") << QByteArray("http = [::]:8080\n") << ""
                                          << "/etc/t"
                                          << ""
                                          << ""
                                          << "[::]:8080";
    QTest::newRow("file any, token key")
        << QByteArray("http = 10.0.0.2:80\nhttp-token = /etc/t\n") << ""
        << ""
        << ""
        << ""
        << "10.0.0.2:80";
    QTest::newRow("file any, no token") << QByteArray("http = 10.0.0.2:80\n") << ""
                                        << ""
                                        << ""
                                        << "a token file is required"
                                        << "10.0.0.2:80";
    QTest::newRow("flag over file") << QByteArray("http = 10.0.0.2:80\n") << "127.0.0.1:81"
                                    << ""
                                    << ""
                                    << ""
                                    << "127.0.0.1:81";
    // A port given as a word is refused by `--http:`, in `applyFlags` itself.
    QTest::newRow("bad flag") << QByteArray() << "127.0.0.1:http"
                              << ""
                              << "--http:"
                              << ""
                              << "";
}

void TestGatewayParsers::httpSettings() {
    QFETCH(QByteArray, file);
    QFETCH(QString, http);
    QFETCH(QString, httpToken);
    QFETCH(QString, error);
    QFETCH(QString, rule);
    QFETCH(QString, listen);
    // The row's lines go under `[gateway]`, followed by a bus, so the file is complete.
    const ConfigParse p =
        parseConfig("[gateway]\n" + file + "[b]\nport = /dev/a\naddresses = 150\n");
    QVERIFY2(p.ok(), qPrintable(p.error));
    GatewayConfig config = p.config;
    // `--data` is always given, because a config without a data directory is refused.
    Flags flags{{"data", "/d"}};
    if (!http.isEmpty()) flags.insert(QStringLiteral("http"), http);
    if (!httpToken.isEmpty()) flags.insert(QStringLiteral("http-token"), httpToken);
    const QString got = applyFlags(config, flags, QStringLiteral("host"));
    if (!error.isEmpty()) {
        QVERIFY2(got.startsWith(error), qPrintable(got));
        return;
    }
    QVERIFY2(got.isEmpty(), qPrintable(got));
    QCOMPARE(config.http, listen);
    const QString ruleSaid = httpTokenRule(config);
    if (rule.isEmpty())
        QVERIFY2(ruleSaid.isEmpty(), qPrintable(ruleSaid));
    else
        QVERIFY2(ruleSaid.contains(rule) && ruleSaid.contains(listen), qPrintable(ruleSaid));
}

// The token is the first line; it must be long enough and fit a cookie; errors never quote it.
void TestGatewayParsers::tokenFile_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QByteArray>("token");  // empty: refused
    QTest::addColumn<QString>("error");
    // The token is the first line, ending at `\n` or `\r\n`. Printable ASCII symbols other than
    // those refused below are allowed.
    QTest::newRow("one line") << QByteArray("0123456789abcdef\n") << QByteArray("0123456789abcdef")
                              << "";
    QTest::newRow("no line end") << QByteArray("0123456789abcdef") << QByteArray("0123456789abcdef")
                                 << "";
    QTest::newRow("CRLF, more lines") << QByteArray("0123456789abcdefXYZ\r\nsecond line\n")
                                      << QByteArray("0123456789abcdefXYZ") << "";
    QTest::newRow("symbols") << QByteArray("a!#$%&'()*+-./:<=>?@[]^_`{|}~b")
                             << QByteArray("a!#$%&'()*+-./:<=>?@[]^_`{|}~b") << "";
    // From 16 to 256 characters: 15 is refused, 257 is refused, and so is an empty first line even
    // when a good line follows it.
    QTest::newRow("15 characters")
        << QByteArray("0123456789abcde\n") << QByteArray() << "16 to 256";
    QTest::newRow("empty") << QByteArray() << QByteArray() << "16 to 256";
    QTest::newRow("empty first line")
        << QByteArray("\n0123456789abcdef\n") << QByteArray() << "16 to 256";
    QTest::newRow("too long") << QByteArray(257, 'x') << QByteArray() << "16 to 256";
    // A space, semicolon, quote, tab, non-ASCII byte or NUL is refused. Each is a byte a cookie
    // value cannot carry as it is.
    QTest::newRow("space") << QByteArray("0123456789 abcdef") << QByteArray() << "holds a space";
    QTest::newRow("semicolon") << QByteArray("0123456789;abcdef") << QByteArray() << "holds";
    QTest::newRow("quote") << QByteArray("0123456789\"abcdef") << QByteArray() << "holds";
    QTest::newRow("tab") << QByteArray("0123456789\tabcdef") << QByteArray() << "holds";
    QTest::newRow("not ASCII") << QByteArray("0123456789abcdefİ") << QByteArray() << "holds";
    QTest::newRow("NUL") << QByteArray("0123456789abcdef\0x", 18) << QByteArray() << "holds";
}

void TestGatewayParsers::tokenFile() {
    QFETCH(QByteArray, bytes);
    QFETCH(QByteArray, token);
    QFETCH(QString, error);
    const TokenFile t = parseTokenFile(bytes);
    QCOMPARE(t.token, token);
    if (error.isEmpty()) {
        QVERIFY2(t.ok(), qPrintable(t.error));
        return;
    }
    QVERIFY2(t.error.contains(error), qPrintable(t.error));
    // For any input longer than 4 bytes, the error must not contain its first 10 bytes, so a
    // refused token never ends up in the log.
    if (bytes.size() > 4) QVERIFY(!t.error.toUtf8().contains(bytes.left(10)));
}

// What a request offers as its token: a Bearer header first, else the korvel_token cookie.
void TestGatewayParsers::offeredToken_data() {
    QTest::addColumn<HeaderList>("headers");
    QTest::addColumn<QByteArray>("token");
    using H = HeaderList;
    QTest::newRow("none") << H{{"Accept", "*/*"}} << QByteArray();
    QTest::newRow("bearer") << H{{"Authorization", "Bearer abc"}} << QByteArray("abc");
    // The scheme is matched regardless of case, and the spaces around the token are trimmed.
    QTest::newRow("bearer, any case") << H{{"authorization", "bEaReR  abc "}} << QByteArray("abc");
    QTest::newRow("basic") << H{{"Authorization", "Basic abc"}} << QByteArray();
    QTest::newRow("bearer without token") << H{{"Authorization", "Bearer "}} << QByteArray();
    QTest::newRow("cookie") << H{{"Cookie", "korvel_token=abc"}} << QByteArray("abc");
    QTest::newRow("cookie among others")
        << H{{"Cookie", "a=1; korvel_token=abc; b=2"}} << QByteArray("abc");
    // The cookie's name must match as a whole: `xkorvel_token` does not count.
    QTest::newRow("cookie of a like name") << H{{"Cookie", "xkorvel_token=abc"}} << QByteArray();
    // Every Cookie header is searched, whatever the case of its name.
    QTest::newRow("cookie in a later header")
        << H{{"Cookie", "a=1"}, {"cookie", "korvel_token=abc"}} << QByteArray("abc");
    QTest::newRow("cookie without a value") << H{{"Cookie", "korvel_token=; b=2"}} << QByteArray();
    QTest::newRow("cookie as an attribute") << H{{"Cookie", "a=1; path=/"}} << QByteArray();
    // Bearer wins even when the cookie header comes first.
    QTest::newRow("header before cookie")
        << H{{"Cookie", "korvel_token=c"}, {"Authorization", "Bearer h"}} << QByteArray("h");
}

void TestGatewayParsers::offeredToken() {
    QFETCH(HeaderList, headers);
    QFETCH(QByteArray, token);
    QCOMPARE(korvel::gateway::offeredToken(headers), token);
}

// The login form's field, and the comparison of secrets: equal only when every byte and the
// length are.
void TestGatewayParsers::formAndSecret() {
    // Form decoding: `%2B` becomes `+` and `+` becomes a space. The name must match whole, a field
    // without `=` is empty, and of repeated fields the first one counts.
    QCOMPARE(formField("token=a%2Bb+c&x=1", "token"), QByteArray("a+b c"));
    QCOMPARE(formField("x=1&token=abc", "token"), QByteArray("abc"));
    QCOMPARE(formField("tokens=abc", "token"), QByteArray());
    QCOMPARE(formField("token", "token"), QByteArray());
    QCOMPARE(formField("", "token"), QByteArray());
    QCOMPARE(formField("token=first&token=second", "token"), QByteArray("first"));
    QCOMPARE(formField("token=%3D%26", "token"), QByteArray("=&"));
    const QByteArray secret = "0123456789abcdef";
    QVERIFY(sameSecret(secret, secret));
    // Equal only when every byte and the length match: a prefix, an extra byte, one byte of
    // different case, or a trailing NUL all differ.
    QVERIFY(!sameSecret(secret.chopped(1), secret));
    QVERIFY(!sameSecret(secret + '0', secret));
    QVERIFY(!sameSecret("1123456789abcdef", secret));
    QVERIFY(!sameSecret("0123456789abcdeF", secret));
    QVERIFY(!sameSecret("", secret));
    QVERIFY(!sameSecret(QByteArray("0123456789abcdef\0", 17), secret));
}

// A WebSocket handshake's Origin must name the host it was sent to, with the server's scheme.
void TestGatewayParsers::origin_data() {
    QTest::addColumn<QByteArray>("origin");
    QTest::addColumn<QByteArray>("host");
    QTest::addColumn<bool>("tls");
    QTest::addColumn<bool>("same");
    const QByteArray local = "127.0.0.1:8080";
    // A handshake with no Origin header is accepted.
    QTest::newRow("no origin") << QByteArray() << local << false << true;
    QTest::newRow("same") << QByteArray("http://127.0.0.1:8080") << local << false << true;
    QTest::newRow("same v6") << QByteArray("http://[::1]:8080") << QByteArray("[::1]:8080") << false
                             << true;
    // An origin without a port matches a Host header without one.
    QTest::newRow("default port") << QByteArray("http://gw.lan") << QByteArray("gw.lan") << false
                                  << true;
    QTest::newRow("other port") << QByteArray("http://127.0.0.1:8081") << local << false << false;
    QTest::newRow("other host") << QByteArray("http://evil.example") << local << false << false;
    // The text "null" as an origin is refused, and so is an origin when the Host header is
    // missing.
    QTest::newRow("null") << QByteArray("null") << local << false << false;
    QTest::newRow("https to plain")
        << QByteArray("https://127.0.0.1:8080") << local << false << false;
    QTest::newRow("no host header")
        << QByteArray("http://127.0.0.1:8080") << QByteArray() << false << false;
    QTest::newRow("tls, same") << QByteArray("https://127.0.0.1:8080") << local << true << true;
    QTest::newRow("tls, default port")
        << QByteArray("https://gw.lan") << QByteArray("gw.lan") << true << true;
    QTest::newRow("tls, plain page")
        << QByteArray("http://127.0.0.1:8080") << local << true << false;
    QTest::newRow("tls, other host")
        << QByteArray("https://evil.example") << local << true << false;
    QTest::newRow("tls, no origin") << QByteArray() << local << true << true;
}

void TestGatewayParsers::origin() {
    QFETCH(QByteArray, origin);
    QFETCH(QByteArray, host);
    QFETCH(bool, tls);
    QFETCH(bool, same);
    QCOMPARE(sameOrigin(origin, host, tls), same);
}

void TestGatewayParsers::procStat_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QList<qint64>>("fields");  // user, system, start ticks, vsize, rss pages
    // The fields after the name. The expected values are the utime and stime ticks (7 and 3), the
    // start ticks (25913), the virtual bytes (3133440) and the resident pages (385).
    const QByteArray tail = " S 1 1 1 0 -1 4194304 98 0 0 0 7 3 0 0 20 0 1 0 25913 3133440 385";
    const QList<qint64> fields{7, 3, 25913, 3133440, 385};
    QTest::newRow("plain") << "11087 (korvel-gateway)" + tail + " 1844674407 94 0\n"
                           << true << fields;
    // The command name `(a) b) (c)` contains spaces and parentheses, so the fields are counted
    // from after the last `)`.
    QTest::newRow("name with spaces and parentheses") << "12 (a) b) (c)" + tail + "\n"
                                                      << true << fields;
    // Text that ends right at the resident pages is enough. `chopped(4)` removes " 385", and then
    // the text is too short.
    QTest::newRow("ends at the resident pages") << "12 (x)" + tail << true << fields;
    QTest::newRow("cut before the resident pages")
        << "12 (x)" + tail.chopped(4) << false << QList<qint64>{};
    QTest::newRow("no name") << "12" + tail << false << QList<qint64>{};
    // A count that is not a number, or a negative count, makes the whole parse fail.
    QTest::newRow("a count that is no number")
        << QByteArray("12 (x) S 1 1 1 0 -1 4194304 98 0 0 0 seven 3 0 0 20 0 1 0 25913 3133440 385")
        << false << QList<qint64>{};
    QTest::newRow("a negative count")
        << QByteArray("12 (x) S 1 1 1 0 -1 4194304 98 0 0 0 7 3 0 0 20 0 1 0 25913 3133440 -385")
        << false << QList<qint64>{};
    QTest::newRow("empty") << QByteArray() << false << QList<qint64>{};
}

// /proc/<pid>/stat: the fields counted from after the command's name, whatever that holds.
void TestGatewayParsers::procStat() {
    QFETCH(QByteArray, text);
    QFETCH(bool, ok);
    QFETCH(QList<qint64>, fields);
    const std::optional<ProcStat> s = parseProcStat(text);
    QCOMPARE(s.has_value(), ok);
    if (!ok) return;
    QCOMPARE((QList<qint64>{s->userTicks, s->systemTicks, s->startTicks, s->virtualBytes,
                            s->residentPages}),
             fields);
}

// /proc/<pid>/status in kB made bytes, a missing or malformed line -1; /proc/stat's btime.
void TestGatewayParsers::procStatusAndBootTime() {
    const ProcStatus s = parseProcStatus(
        "Name:\tkorvel-gateway\nVmPeak:\t    3776 kB\nVmSize:\t    3760 kB\nVmRSS:\t    2192 kB\n");
    // `kB` values become bytes: 2192 × 1024 for the resident size, and 3760 × 1024 for VmSize (not
    // VmPeak).
    QCOMPARE(s.residentBytes, 2192 * 1024);
    QCOMPARE(s.virtualBytes, 3760 * 1024);
    // A non-number, a key that only starts with `VmSize`, or a value without `kB` each leave -1.
    const ProcStatus bad = parseProcStatus("VmRSS:\t lots kB\nVmSizes:\t 12 kB\nVmSize: 12\n");
    QCOMPARE(bad.residentBytes, -1);
    QCOMPARE(bad.virtualBytes, -1);
    // `btime` is read from /proc/stat text. A missing or non-numeric value gives -1.
    QCOMPARE(parseBootTime("cpu  10 0 5 100\nbtime 1765600000\nprocesses 4031\n"), 1765600000);
    QCOMPARE(parseBootTime("cpu  10 0 5 100\nprocesses 4031\n"), -1);
    QCOMPARE(parseBootTime("btime soon\n"), -1);
}

void TestGatewayParsers::postgresError_data() {
    QTest::addColumn<QByteArray>("verbose");
    QTest::addColumn<QString>("sqlState");
    QTest::addColumn<bool>("loginRefused");
    QTest::addColumn<QString>("message");
    // The prefix libpq puts before a connection error. Every expected message keeps it.
    const QByteArray at = "connection to server at \"127.0.0.1\", port 5432 failed: ";
    // The SQLSTATE is taken out of the message, the two spaces after `FATAL:` become one, and the
    // LOCATION line is dropped. 28P01 and 28000 count as a refused login, while 3D000 does not.
    QTest::newRow("wrong password")
        << at + "FATAL:  28P01: password authentication failed for user \"gateway\"\n"
                "LOCATION:  auth_failed, auth.c:335\n"
        << "28P01" << true
        << R"(connection to server at "127.0.0.1", port 5432 failed: FATAL: password )"
           R"(authentication failed for user "gateway")";
    QTest::newRow("no entry for the host")
        << at + "FATAL:  28000: no pg_hba.conf entry for host \"10.0.0.9\", user \"gateway\"\n"
        << "28000" << true
        << R"(connection to server at "127.0.0.1", port 5432 failed: FATAL: no pg_hba.conf )"
           R"(entry for host "10.0.0.9", user "gateway")";
    QTest::newRow("no such database")
        << at + "FATAL:  3D000: database \"later\" does not exist\nLOCATION:  InitPostgres, "
                "postinit.c:885\n"
        << "3D000" << false
        << R"(connection to server at "127.0.0.1", port 5432 failed: FATAL: database "later" )"
           R"(does not exist)";
    // A message written by the client itself has no SQLSTATE, so `sqlState` is empty.
    QTest::newRow("said by the client") << at + "fe_sendauth: no password supplied\n"
                                        << QString() << false
                                        << R"(connection to server at "127.0.0.1", port 5432 )"
                                           R"(failed: fe_sendauth: no password supplied)";
    // The message's lines are joined with a single space, and the tab that started the second line
    // is removed.
    QTest::newRow("no server") << QByteArray(
                                      "connection to server at \"127.0.0.1\", port 1 failed: "
                                      "Connection refused\n\tIs the server running on that host "
                                      "and accepting TCP/IP connections?\n")
                               << QString() << false
                               << "connection to server at \"127.0.0.1\", port 1 failed: "
                                  "Connection refused Is the server running on that host and "
                                  "accepting TCP/IP connections?";
}

// libpq's verbose error: the SQLSTATE apart, the message one line without it and the location.
void TestGatewayParsers::postgresError() {
    QFETCH(QByteArray, verbose);
    QFETCH(QString, sqlState);
    QFETCH(bool, loginRefused);
    QFETCH(QString, message);
    const PostgresError e = parsePostgresError(verbose);
    QCOMPARE(e.sqlState, sqlState);
    QCOMPARE(e.loginRefused(), loginRefused);
    QCOMPARE(e.message, message);
}

// Which retained topics the clearing takes for the gateway's own list summaries: five levels,
// its name, a list's name; the config's lists, a bus's or a group's, give the topics kept.
void TestGatewayParsers::listTopics_data() {
    // `ours` is what `isListTopic` must say for the gateway `gw`. `configured` is whether the
    // lists built below keep that topic.
    QTest::addColumn<QByteArray>("topic");
    QTest::addColumn<bool>("ours");
    QTest::addColumn<bool>("configured");
    // A list topic is five levels long: `korvel`, the gateway, the bus, the address, and `cards`
    // or `meals`.
    QTest::newRow("cards") << QByteArray("korvel/gw/hall/150/cards") << true << true;
    QTest::newRow("meals") << QByteArray("korvel/gw/hall/150/meals") << true << false;
    QTest::newRow("a bus without a list") << QByteArray("korvel/gw/yard/7/cards") << true << false;
    QTest::newRow("a group's list") << QByteArray("korvel/gw/yard/8/meals") << true << true;
    QTest::newRow("a group without that list")
        << QByteArray("korvel/gw/yard/8/cards") << true << false;
    QTest::newRow("another gateway") << QByteArray("korvel/gw2/hall/150/cards") << false << false;
    QTest::newRow("a gateway named as a prefix")
        << QByteArray("korvel/g/hall/150/cards") << false << false;
    QTest::newRow("availability") << QByteArray("korvel/gw/hall/150/availability") << false
                                  << false;
    // An extra level, an empty level, or a list name used as a prefix is not a list topic.
    QTest::newRow("a level more") << QByteArray("korvel/gw/hall/150/x/cards") << false << false;
    QTest::newRow("an empty level") << QByteArray("korvel/gw//150/cards") << false << false;
    QTest::newRow("cards as a prefix") << QByteArray("korvel/gw/hall/150/cardsx") << false << false;
}

void TestGatewayParsers::listTopics() {
    QFETCH(QByteArray, topic);
    QFETCH(bool, ours);
    QFETCH(bool, configured);
    using namespace korvel::gateway;
    QCOMPARE(isListTopic(QStringLiteral("gw"), topic), ours);
    // Hall has cards for 150 and 151 only. Yard has no list of its own, and its group `gate` has
    // meals for 8. So yard/8/meals is configured, while yard/8/cards and yard/7/cards are not.
    BusConfig hall;
    hall.name = QStringLiteral("hall");
    hall.addressList = {150, 151};
    hall.cardsFile = QStringLiteral("cards.csv");
    BusConfig yard;
    yard.name = QStringLiteral("yard");
    yard.addressList = {7, 8};
    TerminalGroup gate;
    gate.name = QStringLiteral("gate");
    gate.addressList = {8};
    gate.mealsFile = QStringLiteral("gate.csv");
    yard.groups << gate;
    QCOMPARE(configuredListTopics(QStringLiteral("gw"), {hall, yard}).contains(topic), configured);
}

// Builds `main` with a `QCoreApplication` and runs the slots. The `.moc` include is needed because
// the `Q_OBJECT` class is declared in this file.
QTEST_GUILESS_MAIN(TestGatewayParsers)
#include "tst_gateway_parsers.moc"
