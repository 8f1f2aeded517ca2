#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <QTimeZone>

#include "gateway/CommandLine.h"
#include "gateway/GatewayConfig.h"
#include "gateway/HttpConfig.h"
#include "gateway/Messages.h"
#include "gateway/Payloads.h"
#include "gateway/PostgresConninfo.h"

using namespace korvel::gateway;

using HeaderList = QList<QPair<QByteArray, QByteArray>>;

// The gateway's readers of outside input (config file, credentials, MQTT payloads, --since) and
// the JSON it publishes, by tables.
class TestGatewayParsers : public QObject {
    Q_OBJECT
private slots:
    void sampleConfig();
    void goodConfig();
    void badConfig_data();
    void badConfig();
    void flags_data();
    void flags();
    void credentials();
    void postgresConninfo_data();
    void postgresConninfo();
    void postgresPasswordFile();
    void requests_data();
    void requests();
    void requestExpires_data();
    void requestExpires();
    void decisions_data();
    void decisions();
    void since();
    void itemJson();
    void discovery();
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
};

// The commented sample in config/ parses as it is shipped.
void TestGatewayParsers::sampleConfig() {
    QFile f(qEnvironmentVariable("KORVEL_SOURCE_DIR") + QStringLiteral("/config/gateway.ini"));
    QVERIFY(f.open(QIODevice::ReadOnly));
    const ConfigParse p = parseConfig(f.readAll());
    QVERIFY2(p.ok(), qPrintable(QStringLiteral("line %1: %2").arg(p.errorLine).arg(p.error)));
    QVERIFY(!p.config.buses.isEmpty());
    QCOMPARE(p.config.dataDir, QStringLiteral("/var/lib/korvel"));
}

void TestGatewayParsers::goodConfig() {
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
    QCOMPARE(c.buses[0].addressList, (QList<int>{5, 6, 7, 150}));
    QCOMPARE(c.buses[0].intervalMs, 0);
    QCOMPARE(c.buses[0].answer.remoteMs, 0);
    QCOMPARE(c.buses[1].baud, 115200);
    QCOMPARE(c.buses[1].intervalMs, 50);
    QCOMPARE(c.buses[1].answer.remoteMs, 300);
    QCOMPARE(c.buses[1].answer.fallbackText.value_or(""), QByteArray("BEKLEYIN"));
    QCOMPARE(c.buses[1].timeoutMs, 250);
    const auto url = parseMqttUrl(c.mqtt, nullptr);
    QVERIFY(url && url->tls && url->port == 8883 && url->host == QLatin1String("broker.lan"));
}

void TestGatewayParsers::badConfig_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("line");
    QTest::addColumn<QString>("words");
    const QByteArray bus = "[b]\nport = /dev/x\naddresses = 150\n";
    QTest::newRow("key before group") << QByteArray("name = x\n") << 1 << "before the first";
    QTest::newRow("unknown gateway key") << QByteArray("[gateway]\n\nnmae = x\n") << 3 << "nmae";
    QTest::newRow("unknown bus key") << bus + "sped = 9600\n" << 4 << "sped";
    QTest::newRow("bad speed") << bus + "speed = 9601\n" << 4 << "9601";
    QTest::newRow("bad addresses")
        << QByteArray("[b]\nport = /dev/x\naddresses = 4-9\n") << 3 << "addresses";
    QTest::newRow("bad interval") << bus + "interval = -1\n" << 4 << "interval";
    QTest::newRow("bad answer") << bus + "answer = remote\n" << 4 << "answer";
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
    QTest::newRow("not text") << QByteArray("[b]\n\xff\xfe\n", 7) << 2 << "UTF-8";
    QTest::newRow("bad http") << QByteArray("[gateway]\nhttp = 127.0.0.1\n") << 2 << "http:";
    QTest::newRow("empty http-token")
        << QByteArray("[gateway]\nhttp-token =\n") << 2 << "http-token: empty";
}

// A bad file names its line and what is wrong.
void TestGatewayParsers::badConfig() {
    QFETCH(QByteArray, text);
    QFETCH(int, line);
    QFETCH(QString, words);
    const ConfigParse p = parseConfig(text);
    QVERIFY(!p.ok());
    QCOMPARE(p.errorLine, line);
    QVERIFY2(p.error.contains(words), qPrintable(p.error));
}

void TestGatewayParsers::flags_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QStringList>("flags");  // port, baud, addresses, interval, data, mqtt, name
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("summary");  // name|data|bus:port:baud:addresses:interval ...
    QTest::newRow("flags only") << QByteArray()
                                << QStringList{"/dev/a", "", "150", "", "/d", "", "n1"} << ""
                                << "n1|/d|bus1:/dev/a:115200:150:50";
    QTest::newRow("flags over a file")
        << QByteArray("[gateway]\nname = f\ndata = /f\n[x]\nport = /dev/x\naddresses = 5\n")
        << QStringList{"/dev/b", "9600", "7-8", "100", "", "", ""} << ""
        << "f|/f|x:/dev/b:9600:7,8:100";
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
                              << QStringList{"/dev/a", "1200", "150", "", "/d", "", "n"} << "--baud"
                              << "";
    QTest::newRow("bad mqtt") << QByteArray()
                              << QStringList{"/dev/a", "", "150", "", "/d", "x", "n"} << "--mqtt"
                              << "";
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
    GatewayConfig config = parseConfig(file).config;
    const Flags f{{}, flags[0], flags[1], flags[2], flags[3], flags[4], flags[5], flags[6], {}};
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
        parts << QStringLiteral("%1:%2:%3:%4:%5")
                     .arg(b.name, b.port)
                     .arg(b.baud)
                     .arg(addresses.join(u','))
                     .arg(b.intervalMs);
    }
    QCOMPARE(parts.join(u'|'), summary);
}

void TestGatewayParsers::credentials() {
    const Credentials good =
        parseCredentials("# broker\nuser = korvel\npassword = s3cret with space\n");
    QVERIFY(good.error.isEmpty());
    QCOMPARE(good.user, QStringLiteral("korvel"));
    QCOMPARE(good.password, QStringLiteral("s3cret with space"));
    const Credentials bad = parseCredentials("user = korvel\ns3cret\n");
    QVERIFY(bad.error.contains(QStringLiteral("line 2")));
    QVERIFY(!bad.error.contains(QStringLiteral("s3cret")));  // never repeated in a message
    QVERIFY(!parseCredentials("password = x\n").error.isEmpty());
}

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
    QTest::newRow("unreadable URL") << "postgresql://gw:Sek%zzrit1@h/k"
                                    << "not repeated";
    QTest::newRow("word without a key") << "host=h Sekrit1"
                                        << "not repeated";
    QTest::newRow("unknown key") << "host=h passwd=Sekrit1"
                                 << "not repeated";
    QTest::newRow("unterminated quote") << "host=h dbname='Sekrit1"
                                        << "not repeated";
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
    Flags flags;
    flags.port = QStringLiteral("/dev/x");
    flags.addresses = QStringLiteral("150");
    flags.data = QStringLiteral("/d");
    flags.postgres = conninfo;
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
    for (const QString& text : {error, p.error, flagError})
        QVERIFY2(!text.contains(QStringLiteral("Sek")), qPrintable(text));
}

// The first line as written, whatever follows it; an empty first line is no password.
void TestGatewayParsers::postgresPasswordFile() {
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
        QCOMPARE(error.isEmpty(), !password.isEmpty());
        QVERIFY(!error.contains(QStringLiteral("Sek")));
    }
}

void TestGatewayParsers::requests_data() {
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QString>("words");  // joined by "|", or the error's words
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("transaction");
    QTest::newRow("good")
        << QByteArray(
               R"({"transaction":"t1","bus":"b","address":150,"command":"set-relay-time","args":["5"]})")
        << "set-relay-time|5" << true << "\"t1\"";
    QTest::newRow("number args")
        << QByteArray(R"({"transaction":7,"address":150,"command":"x","args":[5,"a"]})") << "x|5|a"
        << true << "7";
    QTest::newRow("no transaction")
        << QByteArray(R"({"address":150,"command":"check"})") << "check" << true << "null";
    QTest::newRow("not json") << QByteArray("{") << "not JSON" << false << "null";
    QTest::newRow("array") << QByteArray("[]") << "object" << false << "null";
    QTest::newRow("bad transaction")
        << QByteArray(R"({"transaction":{},"address":150,"command":"check"})") << "transaction"
        << false << "null";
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
    QTest::newRow("bus number") << QByteArray(R"({"address":150,"bus":3,"command":"x"})") << "bus"
                                << false << "null";
}

void TestGatewayParsers::requests() {
    QFETCH(QByteArray, payload);
    QFETCH(QString, words);
    QFETCH(bool, ok);
    QFETCH(QString, transaction);
    const RemoteRequest r = parseRequest(payload);
    QCOMPARE(r.ok(), ok);
    if (ok)
        QCOMPARE(r.words.join(u'|'), words);
    else
        QVERIFY2(r.error.contains(words), qPrintable(r.error));
    QJsonArray wrap{r.transaction};
    QCOMPARE(QString::fromUtf8(QJsonDocument(wrap).toJson(QJsonDocument::Compact)),
             QStringLiteral("[%1]").arg(transaction));
}

void TestGatewayParsers::requestExpires_data() {
    QTest::addColumn<QByteArray>("expires");  // the key's JSON value; empty: left out
    QTest::addColumn<qint64>("ms");           // -1: a bad request
    QTest::newRow("left out: the default") << QByteArray() << qint64(0);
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
    if (!expires.isEmpty()) payload += R"(,"expires":)" + expires;
    const RemoteRequest r = parseRequest(payload + '}');
    QCOMPARE(r.ok(), ms >= 0);
    if (ms >= 0)
        QCOMPARE(r.expiresMs, ms);
    else
        QVERIFY2(r.error.startsWith("expires: "), qPrintable(r.error));
}

void TestGatewayParsers::decisions_data() {
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QByteArray>("record");  // empty: refused
    QTest::newRow("good") << QByteArray(R"({"seq":12,"answer":"+11251726112006HOSGELDINIZ"})")
                          << QByteArray("+11251726112006HOSGELDINIZ");
    QTest::newRow("minus, no text")
        << QByteArray(R"({"seq":1,"answer":"-00000000000000"})") << QByteArray("-00000000000000");
    QTest::newRow("Turkish text") << QByteArray(R"({"seq":1,"answer":"+11251726112006GİRİŞ"})")
                                  << QByteArray("+11251726112006G\xdDR\xdD\xde");
    QTest::newRow("no sign") << QByteArray(R"({"seq":1,"answer":"11251726112006X"})")
                             << QByteArray();
    QTest::newRow("13 digits") << QByteArray(R"({"seq":1,"answer":"+1125172611200"})")
                               << QByteArray();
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
    QCOMPARE(d.ok(), !record.isEmpty());
    if (d.ok()) QCOMPARE(d.record, record);
}

void TestGatewayParsers::since() {
    QCOMPARE(parseSince(QStringLiteral("1")).afterSeq, 0);
    QCOMPARE(parseSince(QStringLiteral("42")).afterSeq, 41);
    const Since t = parseSince(QStringLiteral("2026-05-01T12:00:00+02:00"));
    QVERIFY(t.error.isEmpty());
    QCOMPARE(t.sinceMs,
             QDateTime(QDate(2026, 5, 1), QTime(10, 0), QTimeZone::utc()).toMSecsSinceEpoch());
    QVERIFY(!parseSince(QStringLiteral("2026-05-01T12:00:00")).error.isEmpty());  // no offset
    QVERIFY(!parseSince(QStringLiteral("-3")).error.isEmpty());
    QVERIFY(!parseSince(QStringLiteral("yesterday")).error.isEmpty());
}

// The published JSON: its keys, the record decoded from Windows-1254 and as hexadecimal.
void TestGatewayParsers::itemJson() {
    StoredItem log{7, 1777636800123, "north", 150, "log", "10304501\xdd", {}};
    const QJsonObject o = QJsonDocument::fromJson(::korvel::gateway::itemJson(log, "gw")).object();
    QCOMPARE(o.keys(),
             (QStringList{"address", "bus", "gateway", "record", "record_hex", "seq", "time"}));
    QCOMPARE(o["record"].toString(), QStringLiteral("10304501İ"));
    QCOMPARE(o["record_hex"].toString(), QStringLiteral("3130333034353031DD"));
    QCOMPARE(QDateTime::fromString(o["time"].toString(), Qt::ISODateWithMs).toMSecsSinceEpoch(),
             1777636800123);
    QCOMPARE(itemLeaf(log), QByteArray("log"));
    StoredItem card{8, 1777636800123, "north", 150, "card", "0A0B0C0D", {}};
    const QJsonObject e = QJsonDocument::fromJson(::korvel::gateway::itemJson(card, "gw")).object();
    QCOMPARE(e.keys(), (QStringList{"address", "body", "bus", "gateway", "kind", "seq", "time"}));
    QCOMPARE(e["kind"].toString(), QStringLiteral("card"));
    QCOMPARE(itemLeaf(card), QByteArray("event"));
    QCOMPARE(exportCsvRow({9, 0, "a,b", 150, "log", "x\"y", "mqtt=pending"}),
             QByteArray(
                 "9,1970-01-01T00:00:00.000Z,\"a,b\",150,log,\"x\"\"y\",782279,mqtt=pending\r\n"));
}

// Home Assistant discovery: a tag scanner that sees card events only, a device trigger that fires
// on keypad codes only, a connectivity sensor from the availability topic.
void TestGatewayParsers::discovery() {
    const auto messages = discoveryMessages("gw", "north", 150);
    QCOMPARE(messages.size(), 3);
    QCOMPARE(messages[0].first, QByteArray("homeassistant/tag/korvel_gw_north_150/card/config"));
    QCOMPARE(messages[1].first,
             QByteArray("homeassistant/device_automation/korvel_gw_north_150/keypad/config"));
    QCOMPARE(messages[2].first,
             QByteArray("homeassistant/binary_sensor/korvel_gw_north_150/availability/config"));
    const QJsonObject tag = QJsonDocument::fromJson(messages[0].second).object();
    QCOMPARE(tag["topic"].toString(), QStringLiteral("korvel/gw/north/150/event"));
    QVERIFY(tag["value_template"].toString().contains(QStringLiteral("value_json.kind == 'card'")));
    const QJsonObject trigger = QJsonDocument::fromJson(messages[1].second).object();
    QCOMPARE(trigger["automation_type"].toString(), QStringLiteral("trigger"));
    QCOMPARE(trigger["payload"].toString(), QStringLiteral("keypad"));
    QCOMPARE(trigger["value_template"].toString(), QStringLiteral("{{ value_json.kind }}"));
    const QJsonObject sensor = QJsonDocument::fromJson(messages[2].second).object();
    QCOMPARE(sensor["state_topic"].toString(), QStringLiteral("korvel/gw/north/150/availability"));
    QCOMPARE(sensor["payload_on"].toString(), QStringLiteral("online"));
    QCOMPARE(sensor["device_class"].toString(), QStringLiteral("connectivity"));
    for (const auto& m : messages)
        QCOMPARE(QJsonDocument::fromJson(m.second)["device"]["identifiers"][0].toString(),
                 QStringLiteral("korvel_gw_north_150"));
}

// --http and http =: the address forms the server takes, and which of them stay on this machine.
void TestGatewayParsers::httpAddress_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("host");  // empty: refused
    QTest::addColumn<int>("port");
    QTest::addColumn<bool>("loopback");
    QTest::newRow("v4 loopback") << "127.0.0.1:8080"
                                 << "127.0.0.1" << 8080 << true;
    QTest::newRow("other v4 loopback") << "127.0.0.2:80"
                                       << "127.0.0.2" << 80 << true;
    QTest::newRow("localhost") << "localhost:9100"
                               << "127.0.0.1" << 9100 << true;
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
    QTest::newRow("port only: loopback") << "8080"
                                         << "127.0.0.1" << 8080 << true;
    QTest::newRow("empty host: loopback") << ":8080"
                                          << "127.0.0.1" << 8080 << true;
    QTest::newRow("no port, v6") << "::1"
                                 << "" << 0 << false;
    QTest::newRow("port only, bad") << "80a"
                                    << "" << 0 << false;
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
    const ConfigParse p =
        parseConfig("[gateway]\n" + file + "[b]\nport = /dev/a\naddresses = 150\n");
    QVERIFY2(p.ok(), qPrintable(p.error));
    GatewayConfig config = p.config;
    Flags flags;
    flags.data = QStringLiteral("/d");
    flags.http = http;
    flags.httpToken = httpToken;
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
    QTest::newRow("one line") << QByteArray("0123456789abcdef\n") << QByteArray("0123456789abcdef")
                              << "";
    QTest::newRow("no line end") << QByteArray("0123456789abcdef") << QByteArray("0123456789abcdef")
                                 << "";
    QTest::newRow("CRLF, more lines") << QByteArray("0123456789abcdefXYZ\r\nsecond line\n")
                                      << QByteArray("0123456789abcdefXYZ") << "";
    QTest::newRow("symbols") << QByteArray("a!#$%&'()*+-./:<=>?@[]^_`{|}~b")
                             << QByteArray("a!#$%&'()*+-./:<=>?@[]^_`{|}~b") << "";
    QTest::newRow("15 characters")
        << QByteArray("0123456789abcde\n") << QByteArray() << "16 to 256";
    QTest::newRow("empty") << QByteArray() << QByteArray() << "16 to 256";
    QTest::newRow("empty first line")
        << QByteArray("\n0123456789abcdef\n") << QByteArray() << "16 to 256";
    QTest::newRow("too long") << QByteArray(257, 'x') << QByteArray() << "16 to 256";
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
    if (bytes.size() > 4) QVERIFY(!t.error.toUtf8().contains(bytes.left(10)));
}

// What a request offers as its token: a Bearer header first, else the korvel_token cookie.
void TestGatewayParsers::offeredToken_data() {
    QTest::addColumn<HeaderList>("headers");
    QTest::addColumn<QByteArray>("token");
    using H = HeaderList;
    QTest::newRow("none") << H{{"Accept", "*/*"}} << QByteArray();
    QTest::newRow("bearer") << H{{"Authorization", "Bearer abc"}} << QByteArray("abc");
    QTest::newRow("bearer, any case") << H{{"authorization", "bEaReR  abc "}} << QByteArray("abc");
    QTest::newRow("basic") << H{{"Authorization", "Basic abc"}} << QByteArray();
    QTest::newRow("bearer without token") << H{{"Authorization", "Bearer "}} << QByteArray();
    QTest::newRow("cookie") << H{{"Cookie", "korvel_token=abc"}} << QByteArray("abc");
    QTest::newRow("cookie among others")
        << H{{"Cookie", "a=1; korvel_token=abc; b=2"}} << QByteArray("abc");
    QTest::newRow("cookie of a like name") << H{{"Cookie", "xkorvel_token=abc"}} << QByteArray();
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
    QCOMPARE(formField("token=a%2Bb+c&x=1", "token"), QByteArray("a+b c"));
    QCOMPARE(formField("x=1&token=abc", "token"), QByteArray("abc"));
    QCOMPARE(formField("tokens=abc", "token"), QByteArray());
    QCOMPARE(formField("token", "token"), QByteArray());
    QCOMPARE(formField("", "token"), QByteArray());
    const QByteArray secret = "0123456789abcdef";
    QVERIFY(sameSecret(secret, secret));
    QVERIFY(!sameSecret(secret.chopped(1), secret));
    QVERIFY(!sameSecret(secret + '0', secret));
    QVERIFY(!sameSecret("1123456789abcdef", secret));
    QVERIFY(!sameSecret("0123456789abcdeF", secret));
    QVERIFY(!sameSecret("", secret));
    QVERIFY(!sameSecret(QByteArray("0123456789abcdef\0", 17), secret));
}

// A WebSocket handshake's Origin must name the host it was sent to.
void TestGatewayParsers::origin_data() {
    QTest::addColumn<QByteArray>("origin");
    QTest::addColumn<QByteArray>("host");
    QTest::addColumn<bool>("same");
    QTest::newRow("no origin") << QByteArray() << QByteArray("127.0.0.1:8080") << true;
    QTest::newRow("same") << QByteArray("http://127.0.0.1:8080") << QByteArray("127.0.0.1:8080")
                          << true;
    QTest::newRow("same v6") << QByteArray("http://[::1]:8080") << QByteArray("[::1]:8080") << true;
    QTest::newRow("default port") << QByteArray("http://gw.lan") << QByteArray("gw.lan") << true;
    QTest::newRow("other port") << QByteArray("http://127.0.0.1:8081")
                                << QByteArray("127.0.0.1:8080") << false;
    QTest::newRow("other host") << QByteArray("http://evil.example") << QByteArray("127.0.0.1:8080")
                                << false;
    QTest::newRow("null") << QByteArray("null") << QByteArray("127.0.0.1:8080") << false;
    QTest::newRow("https") << QByteArray("https://127.0.0.1:8080") << QByteArray("127.0.0.1:8080")
                           << false;
    QTest::newRow("no host header") << QByteArray("http://127.0.0.1:8080") << QByteArray() << false;
}

void TestGatewayParsers::origin() {
    QFETCH(QByteArray, origin);
    QFETCH(QByteArray, host);
    QFETCH(bool, same);
    QCOMPARE(sameOrigin(origin, host), same);
}

QTEST_GUILESS_MAIN(TestGatewayParsers)
#include "tst_gateway_parsers.moc"
