#include <QRegularExpression>
#include <QSet>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>
#include <numeric>

#include "gateway/Gateway.h"
#include "gateway/Status.h"
#include "gateway/StatusJson.h"
#include "tests/gateway/GatewayFixture.h"

using namespace korvel::gwtest;

namespace {

// Writes a config file; `buses` are [name] groups of key = value lines.
QString writeConfig(const QString& dir, const QByteArray& text) {
    const QString path = dir + QStringLiteral("/gateway.ini");
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(text);
    return path;
}

// Publishes one retained message (QoS 1) and waits until mosquitto_pub has sent it.
bool publishRetained(quint16 port, const QByteArray& topic, const QByteArray& payload) {
    QProcess p;
    p.start(tool("mosquitto_pub"), {"-h", "127.0.0.1", "-p", QString::number(port), "-q", "1", "-r",
                                    "-t", QString::fromUtf8(topic), "-m", QString::fromUtf8(payload)});
    return p.waitForFinished(10000) && p.exitCode() == 0;
}

// The retained messages under `filter` now: topic -> payload; none when they did not all come.
// A retained end mark subscribed to after them tells when they have.
QMap<QByteArray, QByteArray> retainedUnder(quint16 port, const QByteArray& filter) {
    static const QByteArray mark = "test/retained-end";
    QMap<QByteArray, QByteArray> retained;
    if (!publishRetained(port, mark, "end")) return retained;
    QProcess p;
    p.start(tool("mosquitto_sub"),
            {"-h", "127.0.0.1", "-p", QString::number(port), "-t", QString::fromUtf8(filter), "-t",
             QString::fromUtf8(mark), "-v"});
    QByteArray out;
    const bool complete = QTest::qWaitFor(
        [&] {
            out += p.readAllStandardOutput();
            return out.contains(mark + " end\n");
        },
        10000);
    ::kill(pid_t(p.processId()), SIGKILL);
    p.waitForFinished(5000);
    if (!complete) return retained;
    for (const QByteArray& line : out.split('\n')) {
        const qsizetype space = line.indexOf(' ');
        if (space > 0 && !line.startsWith(mark + ' '))
            retained.insert(line.left(space), line.mid(space + 1));
    }
    return retained;
}

QMap<QByteArray, QByteArray> retainedDiscovery(quint16 port) {
    return retainedUnder(port, "homeassistant/#");
}

// The config topics the gateway `name` publishes for the terminals `addresses` of bus hall.
QList<QByteArray> ownConfigTopics(const QByteArray& name, const QList<int>& addresses) {
    QList<QByteArray> topics{"homeassistant/binary_sensor/korvel_" + name + "/state/config"};
    for (const int a : addresses) {
        const QByteArray node = "korvel_" + name + "_hall_" + QByteArray::number(a);
        topics << "homeassistant/tag/" + node + "/card/config"
               << "homeassistant/device_automation/" + node + "/keypad/config"
               << "homeassistant/binary_sensor/" + node + "/availability/config";
    }
    return topics;
}

// Where in `messages` from `from` on the first event or log record is, and what of `first`
// (topic, payload) did not come before it: empty when every one did.
QByteArray missingBeforeItems(const QList<Message>& messages, qsizetype from,
                              const QList<QPair<QByteArray, QByteArray>>& first) {
    qsizetype item = from;
    while (item < messages.size() && !messages[item].topic.endsWith("/log") &&
           !messages[item].topic.endsWith("/event"))
        ++item;
    if (item == messages.size()) return "no event or log record at all";
    QByteArray missing;
    for (const auto& [topic, payload] : first) {
        bool seen = false;
        for (qsizetype i = from; i < item; ++i)
            seen = seen || (messages[i].topic == topic &&
                            (payload.isNull() || messages[i].payload == payload));
        if (!seen) missing += topic + ' ';
    }
    return missing;
}

}  // namespace

// The gateway against a real mosquitto and korvel-sim terminals, as processes.
class TestGatewayMqtt : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void twoBusesThreeTerminals();
    void requestResponse();
    void remoteAnswers();
    void stopCutsTheDecisionShort();
    void credentials();
    void portLostAndBack();
    void tls();
    void killedGatewayGoesOffline();
    void discoveryCleared();
    void announcedBeforeBacklog();
    void listSummariesRetained();
    void seqOrderAcrossBuses();

private:
    bool startAll(const QByteArray& busGroups);
    MqttRig m_rig;
};

void TestGatewayMqtt::initTestCase() {
    if (!Broker::available()) QSKIP(MqttRig::kNoBroker);
}

void TestGatewayMqtt::init() { QVERIFY(m_rig.start()); }

void TestGatewayMqtt::cleanup() { m_rig.stop(); }

bool TestGatewayMqtt::startAll(const QByteArray& busGroups) {
    const QString conf = writeConfig(
        m_rig.dir->path(),
        "[gateway]\nname = t1\ndiscovery = homeassistant\ndata = " + m_rig.dir->path().toUtf8() +
            "/data\nmqtt = " + m_rig.broker->url().toUtf8() + "\n" + busGroups);
    if (!m_rig.gateway->start({QStringLiteral("--config"), conf})) return false;
    return QTest::qWaitFor([this] { return m_rig.sub->last("korvel/t1/state") == "online"; },
                           15000);
}

// Events and log records of three terminals on two buses arrive on their topics, each once, in
// order per terminal; a terminal that stops answering goes offline and comes back; SIGTERM ends
// the gateway with everything offline.
void TestGatewayMqtt::twoBusesThreeTerminals() {
    Sim north, south;
    QVERIFY(north.start({"--address", "150", "--address", "151"}));
    QVERIFY(south.start({"--address", "160"}));
    QVERIFY(startAll("[north]\nport = " + north.name().toUtf8() +
                     "\naddresses = 150,151\ninterval = 10\ntimeout = 100\n[south]\nport = " +
                     south.name().toUtf8() + "\naddresses = 160\ninterval = 10\ntimeout = 100\n"));
    const QList<QPair<Sim*, int>> terminals{{&north, 150}, {&north, 151}, {&south, 160}};
    for (const auto& [sim, address] : terminals) {
        const QByteArray at = '@' + QByteArray::number(address) + ' ';
        QCOMPARE(sim->control(at + "logs 20").trimmed(), QByteArray("ok"));
        QCOMPARE(sim->control(at + "card 0A0B0" + QByteArray::number(address)).trimmed(),
                 QByteArray("ok"));
        QCOMPARE(sim->control(at + "key 4" + QByteArray::number(address)).trimmed(),
                 QByteArray("ok"));
    }
    // 21 log records (20 and the card's) and two events per terminal.
    QTRY_VERIFY_WITH_TIMEOUT(
        m_rig.sub->on("/log").size() >= 63 && m_rig.sub->on("/event").size() >= 6, 20000);
    static const QRegularExpression time(QStringLiteral(
        "^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}(Z|[+-]\\d\\d:\\d\\d)$"));
    QSet<qint64> seqs;
    for (const auto& [sim, address] : terminals) {
        const QByteArray bus = address == 160 ? "south" : "north";
        const QByteArray base = "korvel/t1/" + bus + '/' + QByteArray::number(address);
        QList<QByteArray> records;
        qint64 lastSeq = 0;
        for (const Message& m : m_rig.sub->messages()) {
            if (m.topic != base + "/log" && m.topic != base + "/event") continue;
            const QJsonObject o = m.json();
            QCOMPARE(o["gateway"].toString(), QStringLiteral("t1"));
            QCOMPARE(o["bus"].toString(), QString::fromLatin1(bus));
            QCOMPARE(o["address"].toInt(), address);
            QVERIFY2(time.match(o["time"].toString()).hasMatch(), qPrintable(o["time"].toString()));
            const qint64 seq = o["seq"].toInteger();
            QVERIFY2(seq > lastSeq, "in order per terminal, each once");
            lastSeq = seq;
            QVERIFY(!seqs.contains(seq));
            seqs.insert(seq);
            if (m.topic.endsWith("/log")) {
                records << o["record"].toString().toLatin1();
                QCOMPARE(o["record_hex"].toString().toLatin1(), records.last().toHex().toUpper());
            } else if (o["kind"] == QLatin1String("card")) {
                QCOMPARE(o["body"].toString(), QStringLiteral("0A0B0%1").arg(address));
            } else {
                QCOMPARE(o["kind"].toString(), QStringLiteral("keypad"));
                QCOMPARE(o["body"].toString(), QStringLiteral("4%1").arg(address));
            }
        }
        QCOMPARE(records.size(), 21);
        for (int i = 0; i < 20; ++i)
            QVERIFY2(
                records[i].endsWith(QByteArray::number(i + 1, 16).toUpper().rightJustified(8, '0')),
                records[i].constData());
        QVERIFY(records[20].endsWith(QByteArray("0A0B0") + QByteArray::number(address)));
        QCOMPARE(m_rig.sub->last(base + "/availability"), QByteArray("online"));
    }
    // Home Assistant discovery, retained: three entities for each terminal, one for the gateway.
    const QMap<QByteArray, QByteArray> discovered = retainedDiscovery(m_rig.broker->port());
    QCOMPARE(discovered.size(), 10);
    QVERIFY(discovered.contains("homeassistant/tag/korvel_t1_south_160/card/config"));
    QVERIFY(discovered.contains("homeassistant/binary_sensor/korvel_t1/state/config"));
    // The south terminal falls silent: offline once, then back online once.
    QCOMPARE(south.control("fault prob silence 1").trimmed(), QByteArray("ok"));
    QTRY_COMPARE_WITH_TIMEOUT(m_rig.sub->last("korvel/t1/south/160/availability"),
                              QByteArray("offline"), 10000);
    QCOMPARE(south.control("fault prob silence 0").trimmed(), QByteArray("ok"));
    QTRY_COMPARE_WITH_TIMEOUT(m_rig.sub->last("korvel/t1/south/160/availability"),
                              QByteArray("online"), 10000);
    QCOMPARE(m_rig.gateway->err().count("south: 160: lost"), 1);
    QCOMPARE(m_rig.gateway->err().count("south: 160: back"), 1);
    QCOMPARE(m_rig.sub->last("korvel/t1/north/150/availability"), QByteArray("online"));

    m_rig.gateway->kill(SIGTERM);
    QVERIFY(m_rig.gateway->waitForEnd(15000));
    QCOMPARE(m_rig.gateway->exitCode(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(m_rig.sub->last("korvel/t1/state"), QByteArray("offline"), 5000);
    for (const QByteArray t : {"north/150", "north/151", "south/160"})
        QTRY_COMPARE_WITH_TIMEOUT(m_rig.sub->last("korvel/t1/" + t + "/availability"),
                                  QByteArray("offline"), 5000);
    // Everything is in the store and marked sent.
    QProcess exporter;
    exporter.start(binary("korvel-gateway"),
                   {"export", "--data", m_rig.dir->path() + "/data", "--format", "json"});
    QVERIFY(exporter.waitForFinished(10000));
    QCOMPARE(exporter.exitCode(), 0);
    const QList<QByteArray> rows = exporter.readAllStandardOutput().trimmed().split('\n');
    QCOMPARE(rows.size(), 69);
    for (const QByteArray& row : rows)
        QCOMPARE(QJsonDocument::fromJson(row)["sinks"].toString(), QStringLiteral("mqtt=sent"));
}

// A good command, a refused one, a silent terminal and bad requests, each answered on
// korvel/<name>/response with its transaction; a bad request sends nothing.
void TestGatewayMqtt::requestResponse() {
    Sim sim;
    QVERIFY(sim.start({"--address", "150"}));
    // delete-card changes a terminal: it runs only when the config allows it.
    QVERIFY(startAll("mqtt-requests = read-only, delete-card\n[hall]\nport = " +
                     sim.name().toUtf8() + "\naddresses = 150\ninterval = 20\ntimeout = 200\n"));
    struct Case {
        QByteArray request;
        QByteArray outcome;
    };
    const QList<Case> cases{
        {R"({"transaction":"a","bus":"hall","address":150,"command":"check"})", "ok"},
        {R"({"transaction":"b","address":150,"command":"delete-card","args":["0A0B0C0D"]})",
         "refused"},
        {R"({"transaction":"c","address":200,"command":"check"})", "timeout"},
        {R"({"transaction":"d","address":150,"command":"set-relay-time","args":["12"]})",
         "bad-request"},
        {R"({"transaction":"e","address":150,"command":"no-such-command"})", "bad-request"},
        {R"({"transaction":"f","bus":"nowhere","address":150,"command":"check"})", "bad-request"},
        {R"({"transaction":"g","address":150,"command":"poll"})", "bad-request"},
        {R"({"transaction":"h","address":4,"command":"check"})", "bad-request"},
        {R"({"transaction":"i","address":150,"command":"check")", "bad-request"},
    };
    const QMap<int, int> before = sim.requests(150);
    for (const Case& c : cases)
        QVERIFY(publish(m_rig.broker->port(), "korvel/t1/request", c.request));
    QTRY_COMPARE_WITH_TIMEOUT(m_rig.sub->on("/response").size(), cases.size(), 15000);
    QMap<QString, QJsonObject> byTransaction;
    for (const Message& m : m_rig.sub->on("/response"))
        byTransaction[m.json()["transaction"].toString()] = m.json();
    for (qsizetype i = 0; i + 1 < cases.size(); ++i) {
        const QString id(QChar(char16_t(u'a' + i)));
        const QJsonObject o = byTransaction.value(id);
        QCOMPARE(o["outcome"].toString().toLatin1(), cases[i].outcome);
        if (cases[i].outcome == "bad-request") QVERIFY(!o["message"].toString().isEmpty());
    }
    // The broken JSON has no transaction to echo: null, and a message.
    QVERIFY(byTransaction.contains(QString()));
    QCOMPARE(byTransaction.value(QString())["outcome"].toString(), QStringLiteral("bad-request"));
    const QJsonObject good = byTransaction["a"];
    QCOMPARE(good["command"].toString(), QStringLiteral("check"));
    QCOMPARE(good["code"].toInt(), 10);
    QCOMPARE(good["result_code"].toInt(), 1000);
    QCOMPARE(good["tag"].toString(), QStringLiteral("o"));
    QCOMPARE(good["bus"].toString(), QStringLiteral("hall"));
    QCOMPARE(byTransaction["b"]["tag"].toString(), QStringLiteral("n"));
    // Only the good and the refused request reached the terminal.
    const QMap<int, int> after = sim.requests(150);
    QCOMPARE(after.value(10) - before.value(10), 1);
    QCOMPARE(after.value(33) - before.value(33), 1);
    QCOMPARE(after.value(12), before.value(12));
}

// answer = remote MS: a decision in time is what the terminal gets; a late or malformed one gives
// the fallback, and the terminal waits no longer than MS and one transaction.
void TestGatewayMqtt::remoteAnswers() {
    Sim sim;
    QVERIFY(sim.start({"--address", "150", "--listen", "tcp://127.0.0.1:0"}));
    WireTap tap;
    QVERIFY(tap.start(quint16(sim.name().section(u':', -1).toUInt())));
    QVERIFY(
        startAll("[hall]\nport = " + tap.url().toUtf8() +
                 "\naddresses = 150\ninterval = 20\nanswer = remote 600\nfallback = FALLBACK\n"));
    struct Case {
        const char* name;
        QByteArray decision;  // %1 the seq
        int delayMs;
        QByteArray onWire;  // the answer record the terminal gets
    };
    const QList<Case> cases{
        {"in time", R"({"seq":%1,"answer":"+11251726112006WELCOME"})", 0, "+11251726112006WELCOME"},
        {"late", R"({"seq":%1,"answer":"-11251726112006TOO LATE"})", 1500,
         "+11251726112006FALLBACK"},
        {"malformed", R"({"seq":%1,"answer":"WELCOME"})", 0, "+11251726112006FALLBACK"},
        {"other seq", R"({"seq":999999,"answer":"-11251726112006WRONG"})", 0,
         "+11251726112006FALLBACK"},
    };
    int answered = 0;
    for (const Case& c : cases) {
        const qsizetype eventsBefore = m_rig.sub->on("/event").size();
        QCOMPARE(sim.control("card 0A0B0C0D").trimmed(), QByteArray("ok"));
        QTRY_COMPARE_WITH_TIMEOUT(m_rig.sub->on("/event").size(), eventsBefore + 1, 10000);
        const qint64 seq = m_rig.sub->on("/event").last().json()["seq"].toInteger();
        if (c.delayMs) QTest::qWait(c.delayMs);  // the decision comes too late on purpose
        QVERIFY(publish(m_rig.broker->port(), "korvel/t1/hall/150/decision",
                        QByteArray(c.decision).replace("%1", QByteArray::number(seq))));
        ++answered;
        QTRY_COMPARE_WITH_TIMEOUT(sim.requests(150).value(17), answered, 10000);
        // The answer frame: code 17 and the record.
        QVERIFY2(tap.sent().count(char(17) + c.onWire) ==
                     (c.onWire.endsWith("FALLBACK") ? answered - 1 : 1),
                 c.name);
        const bool fellBack =
            m_rig.gateway->err().contains("no decision on seq " + QByteArray::number(seq) + " ");
        QVERIFY2(fellBack == c.onWire.endsWith("FALLBACK"), c.name);
    }
    QVERIFY(!tap.sent().contains("TOO LATE"));
    QVERIFY(!tap.sent().contains("WRONG"));
}

// SIGTERM while a card waits for its decision: the wait ends at once with the fallback, and the
// log says the stop cut it short and how long it really lasted, not the whole remote time.
void TestGatewayMqtt::stopCutsTheDecisionShort() {
    Sim sim;
    QVERIFY(sim.start({"--address", "150"}));
    constexpr int kRemoteMs = 60000;
    QVERIFY(startAll("[hall]\nport = " + sim.name().toUtf8() +
                     "\naddresses = 150\nanswer = remote " + QByteArray::number(kRemoteMs) +
                     "\nfallback = FALLBACK\n"));
    QCOMPARE(sim.control("card 0A0B0C0D").trimmed(), QByteArray("ok"));
    QTRY_COMPARE_WITH_TIMEOUT(m_rig.sub->on("/event").size(), 1, 10000);
    const qint64 seq = m_rig.sub->on("/event").last().json()["seq"].toInteger();
    m_rig.gateway->kill(SIGTERM);
    QVERIFY(m_rig.gateway->waitForEnd(15000));
    QCOMPARE(m_rig.gateway->exitCode(), 0);
    const QString err = QString::fromUtf8(m_rig.gateway->err());
    static const QRegularExpression cut(QStringLiteral(
        "hall: 150: no decision on seq (\\d+) after (\\d+) ms: the wait was cut short by the "
        "stop \\(it may last (\\d+) ms\\); the fallback answer\n"));
    const QRegularExpressionMatch m = cut.match(err);
    QVERIFY2(m.hasMatch(), qPrintable(err));
    QCOMPARE(m.captured(1).toLongLong(), seq);
    QCOMPARE(m.captured(3).toInt(), kRemoteMs);
    // The wait it tells is the one that was: begun before the stop, ended by it.
    QVERIFY2(m.captured(2).toInt() < kRemoteMs, qPrintable(err));
    QVERIFY2(!err.contains(QStringLiteral(" in %1 ms").arg(kRemoteMs)), qPrintable(err));
    QTRY_COMPARE_WITH_TIMEOUT(sim.requests(150).value(17), 1, 10000);
}

// A broker that wants a user and a password: the gateway takes them from the file the config
// names, connects, and never shows the password; a wrong one is reported, not shown.
void TestGatewayMqtt::credentials() {
    const QString passwd = tool("mosquitto_passwd");
    if (passwd.isEmpty()) QSKIP("mosquitto_passwd is not installed");
    const QString passwords = m_rig.dir->filePath("passwords");
    QProcess p;
    p.start(passwd, {"-c", "-b", passwords, "korvel", "Gizli-Parola-42"});
    QVERIFY(p.waitForFinished(10000) && p.exitCode() == 0);
    QFile::setPermissions(passwords, QFile::ReadOwner | QFile::WriteOwner);
    m_rig.broker->stop();
    QVERIFY(m_rig.broker->start(
        m_rig.dir->path(), "allow_anonymous false\npassword_file " + passwords.toUtf8() + "\n"));
    m_rig.sub = std::make_unique<Subscriber>();
    QVERIFY(m_rig.sub->start(m_rig.broker->port(), {"-u", "korvel", "-P", "Gizli-Parola-42"}));
    Sim sim;
    QVERIFY(sim.start({"--address", "150"}));
    for (const QByteArray& password : {QByteArray("wrong"), QByteArray("Gizli-Parola-42")}) {
        QFile cred(m_rig.dir->filePath("mqtt.credentials"));
        QVERIFY(cred.open(QIODevice::WriteOnly));
        cred.write("user = korvel\npassword = " + password + "\n");
        cred.close();
        const QString conf =
            writeConfig(m_rig.dir->path(),
                        "[gateway]\nname = t1\ndata = " + m_rig.dir->path().toUtf8() +
                            "/data\nmqtt = " + m_rig.broker->url().toUtf8() +
                            "\ncredentials = " + cred.fileName().toUtf8() +
                            "\n[hall]\nport = " + sim.name().toUtf8() + "\naddresses = 150\n");
        GatewayRun gateway;
        QVERIFY(gateway.start({"--config", conf}));
        if (password == "wrong") {
            QTRY_VERIFY_WITH_TIMEOUT(gateway.err().contains("cannot connect"), 10000);
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(m_rig.sub->last("korvel/t1/state"), QByteArray("online"),
                                      10000);
        }
        gateway.kill(SIGTERM);
        QVERIFY(gateway.waitForEnd(10000));
        QCOMPARE(gateway.exitCode(), 0);
        QVERIFY(!gateway.err().contains(password));
        QVERIFY(!gateway.out().contains(password));
    }
}

// A bus whose serial server goes away: reported lost once, its terminals offline, the port
// tried every second, reported back once, its terminals online, and nothing lost meanwhile.
void TestGatewayMqtt::portLostAndBack() {
    Sim sim;
    QVERIFY(sim.start({"--address", "150", "--listen", "tcp://127.0.0.1:0"}));
    WireTap tap;
    QVERIFY(tap.start(quint16(sim.name().section(u':', -1).toUInt())));
    QVERIFY(
        startAll("[hall]\nport = " + tap.url().toUtf8() + "\naddresses = 150\ninterval = 20\n"));
    QTRY_COMPARE_WITH_TIMEOUT(m_rig.sub->last("korvel/t1/hall/150/availability"),
                              QByteArray("online"), 10000);
    QCOMPARE(sim.control("logs 5").trimmed(), QByteArray("ok"));
    QTRY_COMPARE_WITH_TIMEOUT(m_rig.sub->on("/log").size(), 5, 10000);
    tap.cut();
    QTRY_COMPARE_WITH_TIMEOUT(m_rig.sub->last("korvel/t1/hall/150/availability"),
                              QByteArray("offline"), 10000);
    QCOMPARE(sim.control("logs 5").trimmed(), QByteArray("ok"));
    QTRY_COMPARE_WITH_TIMEOUT(m_rig.sub->last("korvel/t1/hall/150/availability"),
                              QByteArray("online"), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(m_rig.sub->on("/log").size(), 10, 10000);
    const QByteArray err = m_rig.gateway->err();
    QCOMPARE(err.count("hall: " + tap.url().toUtf8() + ": port lost"), 1);
    QCOMPARE(err.count("hall: " + tap.url().toUtf8() + ": port back"), 1);
    QSet<QByteArray> records;
    for (const Message& m : m_rig.sub->on("/log"))
        records.insert(m.json()["record"].toString().toLatin1());
    QCOMPARE(records.size(), 10);  // each once
}

// mqtts:// against a broker that speaks TLS only: with the broker's CA the gateway connects and
// an event arrives over TLS; with another CA it says once why it cannot connect, publishes
// nothing, and keeps the event in the store; an unreadable CA file stops it at the start.
void TestGatewayMqtt::tls() {
    if (tool("openssl").isEmpty())
        QSKIP(
            "openssl is not installed (apt-get install openssl): it makes the test's certificates");
    const QString dir = m_rig.dir->filePath(QStringLiteral("tls"));
    QVERIFY(QDir().mkpath(dir));
    for (const char* ca : {"ca", "other"}) {
        const QByteArray error = makeCa(dir, QString::fromLatin1(ca));
        QVERIFY2(error.isEmpty(), error.constData());
    }
    const QByteArray error = makeServerCertificate(dir, QStringLiteral("ca"));
    QVERIFY2(error.isEmpty(), error.constData());
    m_rig.broker->stop();
    const QByteArray d = dir.toUtf8();
    QVERIFY(m_rig.broker->start(m_rig.dir->path(),
                                "allow_anonymous true\ncafile " + d + "/ca.crt\ncertfile " + d +
                                    "/server.crt\nkeyfile " + d + "/server.key\n"));
    m_rig.sub = std::make_unique<Subscriber>();
    QVERIFY(m_rig.sub->start(m_rig.broker->port(), {"--cafile", dir + "/ca.crt"}));
    const QByteArray url = "mqtts://127.0.0.1:" + QByteArray::number(m_rig.broker->port());
    auto config = [&](const QByteArray& name, const QByteArray& ca, const Sim& sim) {
        return writeConfig(m_rig.dir->path(),
                           "[gateway]\nname = " + name + "\ndata = " + m_rig.dir->path().toUtf8() +
                               "/data-" + name + "\nmqtt = " + url + "\nca-file = " + ca +
                               "\n[hall]\nport = " + sim.name().toUtf8() +
                               "\naddresses = 150\ninterval = 10\n");
    };

    // The broker's own CA: connected, the event on its topic.
    {
        Sim sim;
        QVERIFY(sim.start({"--address", "150"}));
        GatewayRun gateway;
        QVERIFY(gateway.start({"--config", config("good", d + "/ca.crt", sim)}));
        QTRY_COMPARE_WITH_TIMEOUT(m_rig.sub->last("korvel/good/state"), QByteArray("online"),
                                  15000);
        QCOMPARE(sim.control("card 0A0B0C0D").trimmed(), QByteArray("ok"));
        QTRY_COMPARE_WITH_TIMEOUT(m_rig.sub->on("/event").size(), 1, 10000);
        const Message event = m_rig.sub->on("/event").first();
        QCOMPARE(event.topic, QByteArray("korvel/good/hall/150/event"));
        QCOMPARE(event.json()["kind"].toString(), QStringLiteral("card"));
        QCOMPARE(event.json()["body"].toString(), QStringLiteral("0A0B0C0D"));
        QVERIFY2(gateway.err().contains("connected to " + url), gateway.err().constData());
        gateway.kill(SIGTERM);
        QVERIFY(gateway.waitForEnd(10000));
        QCOMPARE(gateway.exitCode(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(m_rig.sub->last("korvel/good/state"), QByteArray("offline"),
                                  5000);
    }

    // Another CA: the broker's certificate is not trusted. Said once while the gateway tries
    // every second; nothing reaches the broker, the event waits in the store.
    {
        Sim sim;
        QVERIFY(sim.start({"--address", "150"}));
        GatewayRun gateway;
        const qsizetype refusedBefore = m_rig.broker->log().count("unknown ca");
        QVERIFY(gateway.start({"--config", config("stranger", d + "/other.crt", sim)}));
        QCOMPARE(sim.control("card 0A0B0C0E").trimmed(), QByteArray("ok"));
        QTRY_VERIFY2_WITH_TIMEOUT(sim.control("counters").contains(" answers=1 acks=1 "),
                                  sim.control("counters").constData(), 10000);
        // Three attempts refused by the broker.
        QTRY_VERIFY_WITH_TIMEOUT(m_rig.broker->log().count("unknown ca") >= refusedBefore + 3,
                                 15000);
        const QByteArray err = gateway.err();
        QCOMPARE(err.count("cannot connect"), 1);
        QVERIFY2(
            err.contains("broker: " + url + ": cannot connect: TLS: certificate verify failed"),
            err.constData());
        QVERIFY(!err.contains("connected to"));
        gateway.kill(SIGTERM);
        QVERIFY(gateway.waitForEnd(10000));
        QCOMPARE(gateway.exitCode(), 0);
        for (const Message& m : m_rig.sub->messages())
            QVERIFY2(!m.topic.startsWith("korvel/stranger/"), m.topic.constData());
        QProcess exporter;
        exporter.start(
            binary("korvel-gateway"),
            {"export", "--data", m_rig.dir->path() + "/data-stranger", "--format", "json"});
        QVERIFY(exporter.waitForFinished(10000));
        QByteArray card;
        for (const QByteArray& row : exporter.readAllStandardOutput().trimmed().split('\n'))
            if (QJsonDocument::fromJson(row)["kind"] == QLatin1String("card")) card = row;
        QVERIFY2(card.contains("\"mqtt=pending\""), card.constData());
    }

    // A CA file that cannot be read: status 65 naming it, never a connection in the clear.
    {
        Sim sim;
        QVERIFY(sim.start({"--address", "150"}));
        GatewayRun gateway;
        QVERIFY(gateway.start({"--config", config("nofile", d + "/missing.crt", sim)}));
        QVERIFY(gateway.waitForEnd(10000));
        QCOMPARE(gateway.exitCode(), 65);
        QVERIFY2(gateway.err().contains(d + "/missing.crt: "), gateway.err().constData());
    }
}

// kill -9: no goodbye, but the broker publishes the last will, retained, so the gateway reads
// offline to whoever asks later, while its terminal's own retained online stays (which is why
// discovery's entities take the gateway's state as well).
void TestGatewayMqtt::killedGatewayGoesOffline() {
    Sim sim;
    QVERIFY(sim.start({"--address", "150"}));
    QVERIFY(startAll("[hall]\nport = " + sim.name().toUtf8() + "\naddresses = 150\ninterval = 20\n"));
    QTRY_COMPARE_WITH_TIMEOUT(m_rig.sub->last("korvel/t1/hall/150/availability"),
                              QByteArray("online"), 10000);
    m_rig.gateway->kill(SIGKILL);
    QTRY_COMPARE_WITH_TIMEOUT(m_rig.sub->last("korvel/t1/state"), QByteArray("offline"), 10000);
    QProcess later;
    later.start(tool("mosquitto_sub"), {"-h", "127.0.0.1", "-p",
                                        QString::number(m_rig.broker->port()), "-t", "korvel/t1/#",
                                        "-v", "--retained-only", "-C", "2"});
    QVERIFY(later.waitForFinished(10000));
    const QByteArray retained = later.readAllStandardOutput();
    QVERIFY2(retained.contains("korvel/t1/state offline\n"), retained.constData());
    QVERIFY2(retained.contains("korvel/t1/hall/150/availability online\n"), retained.constData());
}

// Discovery's retained configs follow the config from one run to the next: a terminal taken out
// loses its configs, discovery = none loses all of the gateway's; another gateway's and another
// system's configs stay whatever happens.
void TestGatewayMqtt::discoveryCleared() {
    const quint16 port = m_rig.broker->port();
    const QMap<QByteArray, QByteArray> others{
        {"homeassistant/sensor/hallway/temperature/config",
         R"({"name":"t","state_topic":"x","device":{"identifiers":["hallway"]}})"},
        {"homeassistant/tag/korvel_t2_hall_150/card/config",
         R"({"topic":"korvel/t2/hall/150/event","device":{"identifiers":["korvel_t2_hall_150"],)"
         R"("via_device":"korvel_t2"}})"},
    };
    for (auto it = others.cbegin(); it != others.cend(); ++it)
        QVERIFY(publishRetained(port, it.key(), it.value()));
    Sim sim;
    QVERIFY(sim.start({"--address", "150", "--address", "151"}));
    struct Step {
        const char* what;
        QByteArray addresses;
        QByteArray discovery;
        QList<QByteArray> ours;  // the configs of t1 left retained
        int cleared;             // as the gateway's log says; 0: says nothing
    };
    const QList<Step> steps{
        {"two terminals", "150,151", "homeassistant", ownConfigTopics("t1", {150, 151}), 0},
        {"one taken out", "150", "homeassistant", ownConfigTopics("t1", {150}), 3},
        {"discovery none", "150", "none", {}, 4},
        {"none again", "150", "none", {}, 0},
    };
    for (const Step& step : steps) {
        const QString conf = writeConfig(
            m_rig.dir->path(), "[gateway]\nname = t1\ndiscovery = " + step.discovery +
                                   "\ndata = " + m_rig.dir->path().toUtf8() +
                                   "/data\nmqtt = " + m_rig.broker->url().toUtf8() +
                                   "\n[hall]\nport = " + sim.name().toUtf8() +
                                   "\naddresses = " + step.addresses + "\n");
        GatewayRun gateway;
        QVERIFY(gateway.start({"--config", conf}));
        QTRY_COMPARE_WITH_TIMEOUT(m_rig.sub->last("korvel/t1/state"), QByteArray("online"),
                                  10000);
        QMap<QByteArray, QByteArray> expected = others;
        for (const QByteArray& topic : step.ours) expected.insert(topic, {});
        // Bounded by the clock: each look takes two client processes.
        QMap<QByteArray, QByteArray> now;
        const bool settled = QTest::qWaitFor(
            [&] {
                now = retainedDiscovery(port);
                return now.keys() == expected.keys();
            },
            15000);
        QVERIFY2(settled, step.what + QByteArray(": ") + now.keys().join(' '));
        gateway.kill(SIGTERM);
        QVERIFY(gateway.waitForEnd(10000));
        QCOMPARE(gateway.exitCode(), 0);
        const QByteArray err = gateway.err();
        if (step.cleared)
            QVERIFY2(err.contains("discovery: cleared " + QByteArray::number(step.cleared) + ' '),
                     err.constData());
        else
            QVERIFY2(!err.contains("discovery: cleared"), err.constData());
        const QMap<QByteArray, QByteArray> after = retainedDiscovery(port);
        for (auto it = others.cbegin(); it != others.cend(); ++it)
            QCOMPARE(after.value(it.key()), it.value());
    }
}

// Each connection begins with the gateway's state, its terminals' availability and discovery;
// only then come the events and log records, also those that waited in the store: on a first
// start with the broker out of reach, and after the connection was lost. The gateway reaches the
// broker through a relay that is closed and opened, so the subscriber stays connected and sees
// every message once, as it was published.
void TestGatewayMqtt::announcedBeforeBacklog() {
    const quint16 port = m_rig.broker->port();
    m_rig.sub = std::make_unique<Subscriber>();
    QVERIFY(m_rig.sub->start(port, {"-t", "homeassistant/#"}));
    QTRY_VERIFY_WITH_TIMEOUT(
        publish(port, "korvel/probe", "up") && m_rig.sub->last("korvel/probe") == "up", 10000);
    WireTap relay;
    QVERIFY(relay.start(port));
    relay.close();

    Sim sim;
    QVERIFY(sim.start({"--address", "150"}));
    QCOMPARE(sim.control("logs 20").trimmed(), QByteArray("ok"));
    QCOMPARE(sim.control("card 0A0B0C0D").trimmed(), QByteArray("ok"));
    const QString conf = writeConfig(
        m_rig.dir->path(), "[gateway]\nname = t1\ndiscovery = homeassistant\ndata = " +
                               m_rig.dir->path().toUtf8() + "/data\nmqtt = mqtt://127.0.0.1:" +
                               QByteArray::number(relay.port()) + "\n[hall]\nport = " +
                               sim.name().toUtf8() + "\naddresses = 150\ninterval = 10\n");
    QVERIFY(m_rig.gateway->start({"--config", conf}));
    QTRY_VERIFY_WITH_TIMEOUT(m_rig.gateway->err().contains("cannot connect"), 10000);

    QList<QPair<QByteArray, QByteArray>> announcement{{"korvel/t1/state", "online"},
                                                       {"korvel/t1/hall/150/availability", "online"}};
    for (const QByteArray& topic : ownConfigTopics("t1", {150})) announcement.append({topic, {}});
    struct Phase {
        const char* what;
        QByteArray logs;  // records taken while the broker is out of reach
        int total;        // log records on the broker by the end of the phase
    };
    const QList<Phase> phases{{"first start", {}, 21}, {"after a lost connection", "logs 10", 31}};
    for (const Phase& phase : phases) {
        if (!phase.logs.isEmpty()) {
            relay.close();
            QTRY_VERIFY_WITH_TIMEOUT(m_rig.gateway->err().contains("connecting again"), 10000);
            QCOMPARE(sim.control(phase.logs).trimmed(), QByteArray("ok"));
        }
        QTRY_VERIFY_WITH_TIMEOUT(sim.control("state").contains(" logs=0 "), 10000);
        const qsizetype from = m_rig.sub->messages().size();
        QVERIFY(relay.open());
        QTRY_VERIFY_WITH_TIMEOUT(m_rig.sub->on("/log").size() >= phase.total, 20000);
        const QByteArray missing = missingBeforeItems(m_rig.sub->messages(), from, announcement);
        QVERIFY2(missing.isEmpty(), phase.what + QByteArray(": ") + missing);
    }
}

// The list summaries in the gateway's status, retained on korvel/t1/BUS/ADDRESS/LIST: on
// connecting and when one changes, not again while it stays the same. Those of this gateway
// whose list is neither configured (a bus's card list) nor summarised are cleared; another
// gateway's stay. The gateway runs in this process so that the test can feed its status as a
// list's keeper does.
void TestGatewayMqtt::listSummariesRetained() {
    const quint16 port = m_rig.broker->port();
    const QMap<QByteArray, QByteArray> before{
        {"korvel/t1/hall/150/cards", R"({"state":"old"})"},   // summarised: replaced
        {"korvel/t1/hall/150/meals", R"({"state":"old"})"},   // neither: cleared
        {"korvel/t1/hall/151/cards", R"({"state":"old"})"},   // neither: cleared
        {"korvel/t1/gone/150/cards", R"({"state":"old"})"},   // a bus taken out: cleared
        {"korvel/t1/yard/160/cards", R"({"state":"old"})"},   // its bus has a card list: kept
        {"korvel/t2/hall/151/cards", R"({"state":"t2's"})"},  // another gateway's: kept
    };
    for (auto it = before.cbegin(); it != before.cend(); ++it)
        QVERIFY(publishRetained(port, it.key(), it.value()));
    Sim hall, yard;
    QVERIFY(hall.start({"--address", "150", "--address", "151"}));
    QVERIFY(yard.start({"--address", "160"}));

    korvel::gateway::GatewayConfig config;
    config.name = QStringLiteral("t1");
    config.dataDir = m_rig.dir->path() + QStringLiteral("/data");
    config.mqtt = m_rig.broker->url();
    korvel::gateway::BusConfig bus;
    bus.name = QStringLiteral("hall");
    bus.port = hall.name();
    bus.addressList = {150, 151};
    config.buses << bus;
    bus.name = QStringLiteral("yard");
    bus.port = yard.name();
    bus.addressList = {160};
    bus.cardsFile = m_rig.dir->path() + QStringLiteral("/cards.csv");
    config.buses << bus;
    korvel::gateway::Gateway gateway(config);
    korvel::gateway::ListSummary cards;
    cards.source = QStringLiteral("cards.csv");
    cards.state = QStringLiteral("applying");
    cards.unchanged = 9990;
    cards.lacking = 10;
    gateway.status()->setListSummary(0, 150, QStringLiteral("cards"), cards);
    QString error;
    QVERIFY2(gateway.start(&error), qPrintable(error));
    // Stopped through its steps also when a check fails, so that its bus threads end.
    const auto stopAtEnd = qScopeGuard([&gateway] {
        if (gateway.state() != korvel::gateway::Gateway::State::Running) return;
        QSignalSpy finished(&gateway, &korvel::gateway::Gateway::finished);
        gateway.stop();
        finished.wait(15000);
    });

    const QByteArray topic = "korvel/t1/hall/150/cards";
    const auto payloadOf = [](const korvel::gateway::ListSummary& l) {
        return QJsonDocument(korvel::gateway::listSummaryJson(l)).toJson(QJsonDocument::Compact);
    };
    // The yard's card keeper (its list file is missing) may have put its own summary there by
    // now: the topic stays, whichever of the two it holds.
    const QByteArray yardTopic = "korvel/t1/yard/160/cards";
    QMap<QByteArray, QByteArray> expected{
        {topic, payloadOf(cards)},
        {"korvel/t2/hall/151/cards", before.value("korvel/t2/hall/151/cards")}};
    QMap<QByteArray, QByteArray> now;
    QVERIFY2(QTest::qWaitFor(
                 [&] {
                     now = retainedUnder(port, "korvel/+/+/+/+");
                     now.removeIf([](auto it) { return it.key().endsWith("/availability"); });
                     const bool yardKept = !now.take(yardTopic).isEmpty();
                     return yardKept && now == expected;
                 },
                 20000),
             now.keys().join(' '));

    // A change goes out; the same summary set again does not.
    cards.state = QStringLiteral("done");
    cards.added = 10;
    cards.lacking = 0;
    cards.counted = 10000;
    gateway.status()->setListSummary(0, 150, QStringLiteral("cards"), cards);
    QTRY_COMPARE_WITH_TIMEOUT(m_rig.sub->last(topic), payloadOf(cards), 10000);
    const qsizetype published = m_rig.sub->on("/150/cards").size();
    gateway.status()->setListSummary(0, 150, QStringLiteral("cards"), cards);
    korvel::gateway::ListSummary meals;
    meals.state = QStringLiteral("waiting");
    gateway.status()->setListSummary(0, 151, QStringLiteral("meals"), meals);
    QTRY_COMPARE_WITH_TIMEOUT(m_rig.sub->last("korvel/t1/hall/151/meals"), payloadOf(meals), 10000);
    QCOMPARE(m_rig.sub->on("/150/cards").size(), published);
    QCOMPARE(retainedUnder(port, topic).value(topic), payloadOf(cards));

    QSignalSpy finished(&gateway, &korvel::gateway::Gateway::finished);
    gateway.stop();
    QVERIFY(finished.wait(15000));
    QCOMPARE(finished.first().first().toInt(), 0);
}

// The items of two buses, offered to the publisher from two threads as they are committed, reach
// the broker in seq order with nothing missing: each once while the connection holds, and after a
// lost connection the backlog read from the store and the items still arriving cross without a
// gap or a step back (repeats only of what was published before the loss).
void TestGatewayMqtt::seqOrderAcrossBuses() {
    WireTap relay;
    QVERIFY(relay.start(m_rig.broker->port()));
    Sim north, south;
    QVERIFY(north.start({"--address", "150"}));
    QVERIFY(south.start({"--address", "160"}));
    const QString conf = writeConfig(
        m_rig.dir->path(),
        "[gateway]\nname = t1\ndata = " + m_rig.dir->path().toUtf8() +
            "/data\nmqtt = mqtt://127.0.0.1:" + QByteArray::number(relay.port()) +
            "\n[north]\nport = " + north.name().toUtf8() +
            "\naddresses = 150\ninterval = 0\n[south]\nport = " + south.name().toUtf8() +
            "\naddresses = 160\ninterval = 0\n");
    QVERIFY(m_rig.gateway->start({"--config", conf}));
    QTRY_VERIFY2_WITH_TIMEOUT(m_rig.sub->last("korvel/t1/state") == "online",
                              m_rig.gateway->err().constData(), 15000);
    // The seqs of the items on the broker in arrival order, and without the repeats.
    const auto seqs = [this] {
        QList<qint64> list;
        for (const Message& m : m_rig.sub->messages())
            if (m.topic.endsWith("/log") || m.topic.endsWith("/event"))
                list << m.json()["seq"].toInteger();
        return list;
    };
    const auto withoutRepeats = [&] {
        QList<qint64> list;
        for (const qint64 seq : seqs())
            if (!list.contains(seq)) list << seq;
        return list;
    };
    const auto oneTo = [](int n) {
        QList<qint64> list(n);
        std::iota(list.begin(), list.end(), 1);
        return list;
    };
    const auto feed = [&](const QByteArray& logs) {
        return north.control(logs).trimmed() == "ok" && south.control(logs).trimmed() == "ok";
    };
    QVERIFY(feed("logs 200"));
    QTRY_VERIFY_WITH_TIMEOUT(seqs().size() >= 400, 30000);
    QCOMPARE(seqs(), oneTo(400));

    relay.close();
    QTRY_VERIFY_WITH_TIMEOUT(m_rig.gateway->err().contains("connecting again"), 10000);
    QVERIFY(feed("logs 300"));
    QTRY_VERIFY_WITH_TIMEOUT(north.control("state").contains(" logs=0 ") &&
                                 south.control("state").contains(" logs=0 "),
                             30000);
    // More records come while the 600 that wait in the store go out.
    QVERIFY(feed("logs 100"));
    QVERIFY(relay.open());
    QTRY_VERIFY_WITH_TIMEOUT(withoutRepeats().size() >= 1200, 30000);
    QCOMPARE(withoutRepeats(), oneTo(1200));
}

QTEST_GUILESS_MAIN(TestGatewayMqtt)
#include "tst_gateway_mqtt.moc"
