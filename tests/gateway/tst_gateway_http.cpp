#include <QJsonArray>
#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QSerialPort>
#include <QSignalSpy>
#include <QTest>
#include <QWebSocket>
#include <cmath>

#include "gateway/Metrics.h"
#include "gateway/Status.h"
#include "link/codec/ReplyValidator.h"
#include "tests/gateway/GatewayFixture.h"

using namespace korvel::gwtest;

namespace {

constexpr char kToken[] = "s3cret-token-of-the-test-0123";

struct Answer {
    int status = 0;
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray header(const QByteArray& name) const {
        for (const auto& [key, value] : headers)
            if (key.compare(name, Qt::CaseInsensitive) == 0) return value;
        return {};
    }
    QJsonObject json() const { return QJsonDocument::fromJson(body).object(); }
};

// One request through QNetworkAccessManager, waited for on its signal.
Answer request(quint16 port, const QByteArray& method, const QString& path,
               const QList<QPair<QByteArray, QByteArray>>& headers = {},
               const QByteArray& body = {}) {
    QNetworkAccessManager manager;
    QNetworkRequest r(QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(path)));
    r.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    for (const auto& [name, value] : headers) r.setRawHeader(name, value);
    QNetworkReply* reply = manager.sendCustomRequest(r, method, body);
    QSignalSpy done(reply, &QNetworkReply::finished);
    if (!reply->isFinished()) done.wait(10000);
    Answer a;
    a.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    a.body = reply->readAll();
    a.headers = reply->rawHeaderPairs();
    delete reply;
    return a;
}

Answer get(quint16 port, const QString& path,
           const QList<QPair<QByteArray, QByteArray>>& headers = {}) {
    return request(port, "GET", path, headers);
}

// The value of the sample `name{labels}` in a metrics text, or -1 when it is missing.
double sample(const QByteArray& text, const QByteArray& series) {
    for (const QByteArray& line : text.split('\n'))
        if (line.startsWith(series + ' ')) return line.mid(series.size() + 1).toDouble();
    return -1;
}

// A histogram bound as Prometheus users expect them: 1, 2.5 or 5 times a power of ten, or +Inf.
bool isRoundBound(const QString& le) {
    if (le == QLatin1String("+Inf")) return true;
    bool ok = false;
    const double value = le.toDouble(&ok);
    if (!ok || value <= 0) return false;
    const double mantissa = value / std::pow(10.0, std::floor(std::log10(value)));
    for (const double round : {1.0, 2.5, 5.0})
        if (std::abs(mantissa - round) < 1e-9) return true;
    return false;
}

QString writeFile(const QString& path, const QByteArray& text) {
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(text);
    return path;
}

// The WebSocket messages of /live, as JSON objects.
class LiveClient {
public:
    explicit LiveClient(QNetworkRequest request) {
        QObject::connect(&m_socket, &QWebSocket::textMessageReceived, [this](const QString& text) {
            m_messages << QJsonDocument::fromJson(text.toUtf8()).object();
        });
        m_socket.open(request);
    }
    QJsonObject first() const { return m_messages.value(0); }
    QList<QJsonObject> of(const char* type) const {
        QList<QJsonObject> list;
        for (const QJsonObject& m : m_messages)
            if (m["type"].toString() == QLatin1String(type)) list << m;
        return list;
    }
    qsizetype count() const { return m_messages.size(); }
    QWebSocket& socket() { return m_socket; }

private:
    QWebSocket m_socket;
    QList<QJsonObject> m_messages;
};

QNetworkRequest liveRequest(quint16 port) {
    return QNetworkRequest(QUrl(QStringLiteral("ws://127.0.0.1:%1/live").arg(port)));
}

// The terminal `address` of bus `bus` in an /api/status or /live status object.
QJsonObject terminalOf(const QJsonObject& status, const QString& bus, int address) {
    for (const QJsonValue b : status["buses"].toArray())
        if (b["name"].toString() == bus)
            for (const QJsonValue t : b["terminals"].toArray())
                if (t["address"].toInt() == address) return t.toObject();
    return {};
}

}  // namespace

// korvel-gateway's status server against korvel-sim terminals, as processes, through
// QNetworkAccessManager and QWebSocket.
class TestGatewayHttp : public QObject {
    Q_OBJECT
private slots:
    void statusModel();
    void health_data();
    void health();
    void init();
    void cleanup();
    void metricsCountWhatTheSimMade();
    void promtoolAcceptsTheMetrics();
    void healthzFollowsThePort();
    void apiStatusOfTwoBuses();
    void liveFeed();
    void authTable();
    void liveWithoutTokenGetsNothing();
    void refusedAtStart_data();
    void refusedAtStart();
    void portTroubleInWords_data();
    void portTroubleInWords();

private:
    bool startGateway(const QStringList& args);
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<GatewayRun> m_gateway;
    quint16 m_port = 0;
};

// The model on its own: polls and failures by kind per terminal, addresses it does not know
// ignored, the last 100 events newest first, log records kept apart from events.
void TestGatewayHttp::statusModel() {
    using korvel::host::PollAnswer;
    using korvel::host::PollDone;
    korvel::gateway::BusConfig bus;
    bus.name = QStringLiteral("north");
    bus.port = QStringLiteral("/dev/ttyX");
    bus.addressList = {150, 151};
    korvel::gateway::Status status(QStringLiteral("hall-a"), {bus});
    status.setPortOpen(0, true);
    status.setOnline(0, 150, true);
    const QList<PollDone> polls{
        {150, PollAnswer::Nothing, korvel::link::ResultOk, 1200},
        {150, PollAnswer::Failed, korvel::link::ResultTimeout, 1000000},
        {150, PollAnswer::Failed, korvel::link::ResultBadFrame, 3000},
        {150, PollAnswer::Refused, korvel::link::ResultOk, 900},
        {151, PollAnswer::Failed, 0, 5},                          // a result the link does not name
        {152, PollAnswer::Nothing, korvel::link::ResultOk, 800},  // not on this bus
    };
    for (const PollDone& p : polls) status.polled(0, p);
    for (int i = 1; i <= 160; ++i) {  // 107 cards, 53 log records
        korvel::gateway::StoredItem item;
        item.seq = i;
        item.bus = bus.name;
        item.address = i % 2 ? 150 : 151;
        item.kind = i % 3 ? korvel::gateway::ItemKind::Card : korvel::gateway::ItemKind::Log;
        item.record = "0A0B0C" + QByteArray::number(i);
        status.stored(0, item);
    }
    const korvel::gateway::StatusSnapshot s = status.snapshot();
    QCOMPARE(s.problems, QStringList());
    const auto& t150 = s.buses[0].terminals[0];
    const auto& t151 = s.buses[0].terminals[1];
    QCOMPARE(t150.polls, 4);
    QCOMPARE(t150.failures[0], 1);  // timeout
    QCOMPARE(t150.failures[4], 1);  // bad-frame
    QCOMPARE(t150.failures[korvel::gateway::kRefusedKind], 1);
    QCOMPARE(t150.failureCount(), 3);
    QCOMPARE(t151.failures[5], 1);         // link-error
    QCOMPARE(s.buses[0].rtt.count(), 2u);  // the valid replies of 150, the refusal included
    QCOMPARE(t150.lastEvent->seq, 157);    // 158 and 160 are 151's, 159 a log record
    QCOMPARE(t150.lastRecord->seq, 159);
    QCOMPARE(s.events.size(), korvel::gateway::Status::kEvents);
    QCOMPARE(s.events.first().seq, 160);
    QCOMPARE(s.events.last().seq, 11);  // the oldest 7 cards are gone
    for (const auto& e : s.events) QCOMPARE(e.kind, korvel::gateway::ItemKind::Card);

    korvel::gateway::ProcessSample process;
    process.cpuSeconds = 1.25;
    process.residentBytes = 8 << 20;
    process.virtualBytes = 64 << 20;
    process.openFds = 17;
    process.maxFds = 1024;
    process.startSeconds = 1765600000.5;
    const QByteArray text = korvel::gateway::metricsText(s, process);
    QCOMPARE(sample(text, "process_cpu_seconds_total"), 1.25);
    QCOMPARE(sample(text, "process_resident_memory_bytes"), double(8 << 20));
    QCOMPARE(sample(text, "process_virtual_memory_bytes"), double(64 << 20));
    QCOMPARE(sample(text, "process_open_fds"), 17.0);
    QCOMPARE(sample(text, "process_max_fds"), 1024.0);
    QCOMPARE(sample(text, "process_start_time_seconds"), 1765600000.5);
    QVERIFY(text.contains("# TYPE process_cpu_seconds_total counter\n"));
    // A figure the kernel did not give is left out, not shown as a number.
    process.maxFds = -1;
    QVERIFY(!korvel::gateway::metricsText(s, process).contains("process_max_fds"));
    // The round trips of 1.2 ms and 0.9 ms, each under the round bounds that hold it.
    for (const auto& [le, count] :
         QList<QPair<const char*, double>>{{"0.0005", 0}, {"0.001", 1}, {"0.0025", 2}, {"10", 2}})
        QCOMPARE(sample(text, QByteArray(R"(korvel_gateway_round_trip_seconds_bucket{bus="north",)"
                                         R"(le=")") +
                                  le + "\"}"),
                 count);
    QCOMPARE(sample(text, R"(korvel_gateway_poll_failures_total{bus="north",address="150",)"
                          R"(result="refused"})"),
             1.0);
    QCOMPARE(sample(text, R"(korvel_gateway_items_total{bus="north",kind="log"})"), 53.0);
    QCOMPARE(sample(text, R"(korvel_gateway_items_total{bus="north",kind="card"})"), 107.0);
    QCOMPARE(sample(text, R"(korvel_gateway_round_trip_seconds_bucket{bus="north",le="+Inf"})"),
             2.0);
    QVERIFY(!text.contains("address=\"152\""));
}

void TestGatewayHttp::health_data() {
    QTest::addColumn<bool>("portOpen");
    QTest::addColumn<QList<int>>("online");
    QTest::addColumn<QStringList>("sinkFailures");  // said one after the other
    QTest::addColumn<QStringList>("problems");
    const QString refused = QStringLiteral("database refused the login of user gateway");
    QTest::newRow("one terminal answers")
        << true << QList<int>{151} << QStringList{} << QStringList{};
    QTest::newRow("port not open") << false << QList<int>{} << QStringList{}
                                   << QStringList{"north: port /dev/ttyX is not open"};
    QTest::newRow("every terminal offline")
        << true << QList<int>{} << QStringList{}
        << QStringList{"north: no terminal answers (150,151 offline)"};
    QTest::newRow("a sink refused") << true << QList<int>{150, 151} << QStringList{refused}
                                    << QStringList{"postgres: " + refused};
    QTest::newRow("a sink refused, then in again")
        << true << QList<int>{150} << QStringList{refused, QString()} << QStringList{};
    QTest::newRow("port and sink")
        << false << QList<int>{} << QStringList{refused}
        << QStringList{"north: port /dev/ttyX is not open", "postgres: " + refused};
}

// What /healthz reports, from the model: a closed port, a bus none of whose terminals answer,
// a sink's failure that will not mend by itself; nothing when all is well.
void TestGatewayHttp::health() {
    QFETCH(bool, portOpen);
    QFETCH(QList<int>, online);
    QFETCH(QStringList, sinkFailures);
    QFETCH(QStringList, problems);
    korvel::gateway::BusConfig bus;
    bus.name = QStringLiteral("north");
    bus.port = QStringLiteral("/dev/ttyX");
    bus.addressList = {150, 151};
    korvel::gateway::Status status(QStringLiteral("hall-a"), {bus});
    status.addSink(QStringLiteral("postgres"));
    status.setPortOpen(0, portOpen);
    for (const int address : online) status.setOnline(0, address, true);
    for (const QString& failure : sinkFailures)
        status.setSinkFailure(QStringLiteral("postgres"), failure);
    QCOMPARE(status.snapshot().problems, problems);
}

void TestGatewayHttp::init() {
    m_dir = std::make_unique<QTemporaryDir>();
    m_gateway = std::make_unique<GatewayRun>();
    m_port = freePort();
}

void TestGatewayHttp::cleanup() { m_gateway.reset(); }

// Starts the gateway with --data and --http on m_port; true once /healthz answers at all.
bool TestGatewayHttp::startGateway(const QStringList& args) {
    const QStringList all = args + QStringList{"--data", m_dir->path() + "/data", "--http",
                                               QStringLiteral("127.0.0.1:%1").arg(m_port)};
    if (!m_gateway->start(all)) return false;
    return QTest::qWaitFor(
               [this] { return !m_gateway->running() || get(m_port, "/healthz").status != 0; },
               15000) &&
           m_gateway->running();
}

// After N cards the item counters say N (and N log records, one per card); a silent terminal's
// polls are counted as time-outs and it goes offline; the histogram is cumulative and complete.
void TestGatewayHttp::metricsCountWhatTheSimMade() {
    const double testStarted = double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
    Sim sim;
    QVERIFY(sim.start({"--address", "150", "--address", "151"}));
    QVERIFY(startGateway({"-p", sim.name(), "--addresses", "150,151", "--interval", "10"}));
    constexpr int kCards = 5;
    for (int i = 0; i < kCards; ++i) {
        const QByteArray card = "@151 card 0A0B0C" + QByteArray::number(10 + i);
        QCOMPARE(sim.control(card).trimmed(), QByteArray("ok"));
        QTRY_COMPARE_WITH_TIMEOUT(sample(get(m_port, "/metrics").body,
                                         R"(korvel_gateway_items_total{bus="bus1",kind="card"})"),
                                  double(i + 1), 10000);
    }
    QTRY_COMPARE_WITH_TIMEOUT(sample(get(m_port, "/metrics").body,
                                     R"(korvel_gateway_items_total{bus="bus1",kind="log"})"),
                              double(kCards), 10000);
    QByteArray text = get(m_port, "/metrics").body;
    QCOMPARE(sample(text, R"(korvel_gateway_items_total{bus="bus1",kind="keypad"})"), 0.0);
    QCOMPARE(sample(text, R"(korvel_gateway_terminal_online{bus="bus1",address="151"})"), 1.0);
    QCOMPARE(sample(text, R"(korvel_gateway_bus_port_open{bus="bus1"})"), 1.0);
    QCOMPARE(sample(text, R"(korvel_gateway_poll_failures_total{bus="bus1",address="151",)"
                          R"(result="timeout"})"),
             0.0);
    // Polls: what the gateway counted is what the terminal heard, give or take the one in flight.
    const double polls = sample(text, R"(korvel_gateway_polls_total{bus="bus1",address="151"})");
    const int heard = sim.requests(151).value(11);  // code 11: poll
    QVERIFY2(polls > 0 && heard >= polls && heard <= polls + 2,
             qPrintable(QStringLiteral("metric %1, terminal %2").arg(polls).arg(heard)));

    QCOMPARE(sim.control("fault prob silence 1").trimmed(), QByteArray("ok"));
    QTRY_COMPARE_WITH_TIMEOUT(sample(get(m_port, "/metrics").body,
                                     R"(korvel_gateway_terminal_online{bus="bus1",address="151"})"),
                              0.0, 15000);
    text = get(m_port, "/metrics").body;
    QVERIFY(sample(text, R"(korvel_gateway_poll_failures_total{bus="bus1",address="151",)"
                         R"(result="timeout"})") >= 3);
    QCOMPARE(sample(text, R"(korvel_gateway_poll_failures_total{bus="bus1",address="151",)"
                          R"(result="bad-frame"})"),
             0.0);

    double previous = 0;
    const QRegularExpression bucket(
        R"re(^korvel_gateway_round_trip_seconds_bucket\{bus="bus1",le="([^"]+)"\} (\d+)$)re");
    int buckets = 0;
    for (const QByteArray& line : text.split('\n')) {
        const auto m = bucket.match(QString::fromUtf8(line));
        if (!m.hasMatch()) continue;
        ++buckets;
        QVERIFY2(isRoundBound(m.captured(1)), line.constData());
        QVERIFY2(m.captured(2).toDouble() >= previous, line.constData());
        previous = m.captured(2).toDouble();
    }
    QVERIFY(buckets > 2);
    const double count = sample(text, R"(korvel_gateway_round_trip_seconds_count{bus="bus1"})");
    QCOMPARE(sample(text, R"(korvel_gateway_round_trip_seconds_bucket{bus="bus1",le="+Inf"})"),
             count);
    QCOMPARE(previous, count);
    QVERIFY(count > 0 && sample(text, R"(korvel_gateway_round_trip_seconds_sum{bus="bus1"})") > 0);
    // The process's own figures: plausible, and the CPU time never going back.
    const double started = sample(text, "process_start_time_seconds");
    const double now = double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
    // The kernel's boot time is whole seconds: the start may read up to one second early.
    QVERIFY2(started >= testStarted - 1 && started <= now,
             qPrintable(QString::number(started, 'f')));
    const double rss = sample(text, "process_resident_memory_bytes");
    QVERIFY2(rss > 0 && rss <= sample(text, "process_virtual_memory_bytes"),
             qPrintable(QString::number(rss, 'f')));
    const double fds = sample(text, "process_open_fds");
    QVERIFY2(fds > 0 && fds <= sample(text, "process_max_fds"), qPrintable(QString::number(fds)));
    const double cpu = sample(text, "process_cpu_seconds_total");
    QVERIFY2(cpu >= 0, qPrintable(QString::number(cpu)));
    QTRY_VERIFY_WITH_TIMEOUT(
        sample(get(m_port, "/metrics").body, "process_cpu_seconds_total") > cpu, 30000);
}

// promtool, Prometheus' own checker, takes the output, with a broker sink and two buses.
void TestGatewayHttp::promtoolAcceptsTheMetrics() {
    if (tool("promtool").isEmpty())
        QSKIP(
            "promtool is not installed (apt-get install prometheus): the metrics' format is "
            "not checked by Prometheus' own tool");
    Sim north, south;
    QVERIFY(north.start({"--address", "150", "--address", "151"}));
    QVERIFY(south.start({"--address", "160"}));
    Broker broker;
    const bool withBroker = Broker::available() && broker.start(m_dir->path());
    const QString conf = writeFile(
        m_dir->path() + "/gateway.ini",
        (withBroker ? "[gateway]\nmqtt = " + broker.url().toUtf8() + "\n" : QByteArray()) +
            "[north]\nport = " + north.name().toUtf8() + "\naddresses = 150,151\n[south]\nport = " +
            south.name().toUtf8() + "\naddresses = 160\n");
    QVERIFY(startGateway({"--config", conf}));
    QCOMPARE(north.control("@150 card 0A0B0C0D").trimmed(), QByteArray("ok"));
    QTRY_VERIFY_WITH_TIMEOUT(get(m_port, "/metrics").body.contains(R"(kind="card"} 1)"), 10000);
    const QByteArray text = get(m_port, "/metrics").body;
    if (withBroker) QVERIFY(text.contains(R"(korvel_gateway_outbox_backlog{sink="mqtt"})"));
    QProcess promtool;
    promtool.start(tool("promtool"), {"check", "metrics"});
    promtool.write(text);
    promtool.closeWriteChannel();
    QVERIFY(promtool.waitForFinished(30000));
    const QByteArray said = promtool.readAllStandardOutput() + promtool.readAllStandardError();
    QVERIFY2(promtool.exitCode() == 0 && said.trimmed().isEmpty(), said.constData());
}

// 200 "ok" while the port is open and a terminal answers; 503 naming the bus when its terminals
// fall silent, and naming the port when the serial server is gone; 200 again when each is over.
// HEAD gets the same status and headers, without the body.
void TestGatewayHttp::healthzFollowsThePort() {
    auto sim = std::make_unique<Sim>();
    QVERIFY(sim->start({"--address", "150", "--listen", "tcp://127.0.0.1:0"}));
    const QString url = sim->name();
    QVERIFY(startGateway({"-p", url, "--addresses", "150"}));
    QTRY_COMPARE_WITH_TIMEOUT(get(m_port, "/healthz").status, 200, 10000);
    QCOMPARE(get(m_port, "/healthz").body, QByteArray("ok\n"));
    const auto headMatchesGet = [this] {
        const Answer got = get(m_port, "/healthz");
        const Answer head = request(m_port, "HEAD", "/healthz");
        QCOMPARE(head.status, got.status);
        QCOMPARE(head.body, QByteArray());
        QCOMPARE(head.header("Content-Length"), QByteArray::number(got.body.size()));
        QCOMPARE(head.header("Content-Type"), got.header("Content-Type"));
    };
    headMatchesGet();
    if (QTest::currentTestFailed()) return;

    QCOMPARE(sim->control("fault prob silence 1").trimmed(), QByteArray("ok"));
    QTRY_COMPARE_WITH_TIMEOUT(get(m_port, "/healthz").status, 503, 10000);
    QCOMPARE(get(m_port, "/healthz").body, QByteArray("bus1: no terminal answers (150 offline)\n"));
    headMatchesGet();
    if (QTest::currentTestFailed()) return;
    QCOMPARE(sim->control("fault prob silence 0").trimmed(), QByteArray("ok"));
    QTRY_COMPARE_WITH_TIMEOUT(get(m_port, "/healthz").status, 200, 10000);

    sim.reset();  // killed by its pid
    QTRY_COMPARE_WITH_TIMEOUT(get(m_port, "/healthz").status, 503, 10000);
    QCOMPARE(get(m_port, "/healthz").body,
             QStringLiteral("bus1: port %1 is not open\n").arg(url).toUtf8());
    sim = std::make_unique<Sim>();
    QVERIFY(sim->start({"--address", "150", "--listen", url}));
    QTRY_COMPARE_WITH_TIMEOUT(get(m_port, "/healthz").status, 200, 10000);
}

// The snapshot of two buses: names, ports, terminals with their last event and record, the
// events newest first with their seqs, the broker as a sink.
void TestGatewayHttp::apiStatusOfTwoBuses() {
    Sim north, south;
    QVERIFY(north.start({"--address", "150", "--address", "151"}));
    QVERIFY(south.start({"--address", "160"}));
    Broker broker;
    const bool withBroker = Broker::available() && broker.start(m_dir->path());
    const QString conf = writeFile(
        m_dir->path() + "/gateway.ini",
        "[gateway]\nname = hall-a\n" +
            (withBroker ? "mqtt = " + broker.url().toUtf8() + "\n" : QByteArray()) +
            "[north]\nport = " + north.name().toUtf8() +
            "\naddresses = 150,151\ninterval = 10\n[south]\nport = " + south.name().toUtf8() +
            "\naddresses = 160\ninterval = 10\n");
    QVERIFY(startGateway({"--config", conf}));
    QCOMPARE(north.control("@151 card 0A0B0C0D").trimmed(), QByteArray("ok"));
    QTRY_VERIFY_WITH_TIMEOUT(
        terminalOf(get(m_port, "/api/status").json(), "north", 151)["last_record"].isObject(),
        10000);
    QCOMPARE(south.control("@160 key 1234").trimmed(), QByteArray("ok"));
    QTRY_COMPARE_WITH_TIMEOUT(get(m_port, "/api/status").json()["events"].toArray().size(), 2,
                              10000);
    if (withBroker)
        QTRY_COMPARE_WITH_TIMEOUT(
            get(m_port, "/api/status").json()["sinks"].toArray(),
            (QJsonArray{QJsonObject{{"name", "mqtt"}, {"connected", true}, {"backlog", 0}}}),
            10000);
    const Answer a = get(m_port, "/api/status");
    QCOMPARE(a.status, 200);
    QCOMPARE(a.header("Content-Type"), QByteArray("application/json"));
    const QJsonObject s = a.json();
    QCOMPARE(s["gateway"].toString(), QStringLiteral("hall-a"));
    for (const char* key : {"started", "time"})
        QVERIFY2(QDateTime::fromString(s[key].toString(), Qt::ISODateWithMs).isValid(), key);
    const QJsonArray buses = s["buses"].toArray();
    QCOMPARE(buses.size(), 2);
    QCOMPARE(buses[0]["name"].toString(), QStringLiteral("north"));
    QCOMPARE(buses[0]["port"].toString(), north.name());
    QCOMPARE(buses[0]["open"].toBool(), true);
    QCOMPARE(buses[0]["terminals"].toArray().size(), 2);
    QCOMPARE(buses[1]["name"].toString(), QStringLiteral("south"));

    const QJsonObject card = terminalOf(s, "north", 151);
    QCOMPARE(card["online"].toBool(), true);
    QVERIFY(card["polls"].toInteger() > 0);
    QVERIFY(card["poll_rate"].toDouble() > 1);
    QCOMPARE(card["failures"].toInteger(), 0);
    QCOMPARE(card["last_event"]["kind"].toString(), QStringLiteral("card"));
    QCOMPARE(card["last_event"]["body"].toString(), QStringLiteral("0A0B0C0D"));
    QVERIFY(card["last_record"]["record"].toString().endsWith(QLatin1String("0A0B0C0D")));
    QVERIFY(card["last_record"]["seq"].toInteger() > card["last_event"]["seq"].toInteger());
    QVERIFY(terminalOf(s, "north", 150)["last_event"].isNull());
    QVERIFY(terminalOf(s, "north", 150)["last_record"].isNull());

    const QJsonArray events = s["events"].toArray();
    QCOMPARE(events[0]["bus"].toString(), QStringLiteral("south"));
    QCOMPARE(events[0]["address"].toInt(), 160);
    QCOMPARE(events[0]["kind"].toString(), QStringLiteral("keypad"));
    QCOMPARE(events[0]["body"].toString(), QStringLiteral("1234"));
    QCOMPARE(events[1]["seq"].toInteger(), card["last_event"]["seq"].toInteger());
    QVERIFY(events[0]["seq"].toInteger() > events[1]["seq"].toInteger());
}

// /live: the status at once, a card pushed as an event and its log record as a record, and a
// terminal stopped by a fault pushed offline.
void TestGatewayHttp::liveFeed() {
    Sim sim;
    QVERIFY(sim.start({"--address", "150"}));
    QVERIFY(startGateway({"-p", sim.name(), "--addresses", "150", "--interval", "10"}));
    LiveClient live(liveRequest(m_port));
    QTRY_VERIFY_WITH_TIMEOUT(live.count() > 0, 10000);
    QCOMPARE(live.first()["type"].toString(), QStringLiteral("status"));
    QCOMPARE(live.first()["buses"].toArray().size(), 1);
    QTRY_VERIFY_WITH_TIMEOUT(terminalOf(live.of("status").last(), "bus1", 150)["online"].toBool(),
                             10000);

    QCOMPARE(sim.control("card 6ACB68E6").trimmed(), QByteArray("ok"));
    QTRY_COMPARE_WITH_TIMEOUT(live.of("event").size(), 1, 5000);
    const QJsonObject event = live.of("event")[0];
    QCOMPARE(event["bus"].toString(), QStringLiteral("bus1"));
    QCOMPARE(event["address"].toInt(), 150);
    QCOMPARE(event["kind"].toString(), QStringLiteral("card"));
    QCOMPARE(event["body"].toString(), QStringLiteral("6ACB68E6"));
    QVERIFY(event["seq"].toInteger() > 0);
    QTRY_COMPARE_WITH_TIMEOUT(live.of("record").size(), 1, 5000);
    QVERIFY(live.of("record")[0]["record"].toString().endsWith(QLatin1String("6ACB68E6")));
    QVERIFY(live.of("record")[0]["seq"].toInteger() > event["seq"].toInteger());

    QCOMPARE(sim.control("fault prob silence 1").trimmed(), QByteArray("ok"));
    QTRY_VERIFY_WITH_TIMEOUT(
        !terminalOf(live.of("status").last(), "bus1", 150)["online"].toBool(true), 15000);
    QCOMPARE(sim.control("fault clear").trimmed(), QByteArray("ok"));
    QTRY_VERIFY_WITH_TIMEOUT(terminalOf(live.of("status").last(), "bus1", 150)["online"].toBool(),
                             15000);
}

// With a token every endpoint wants it, by header or by the cookie the login form sets; a wrong
// one is refused like none; the token never reaches the log.
void TestGatewayHttp::authTable() {
    Sim sim;
    QVERIFY(sim.start({"--address", "150"}));
    const QString tokenFile = writeFile(m_dir->path() + "/token", QByteArray(kToken) + "\n");
    QVERIFY(startGateway({"-p", sim.name(), "--addresses", "150", "--http-token", tokenFile}));
    const QByteArray bearer = QByteArray("Bearer ") + kToken;
    const QByteArray cookie = QByteArray("korvel_token=") + kToken;
    // Healthy once the terminal has answered its first poll.
    QTRY_COMPARE_WITH_TIMEOUT(get(m_port, "/healthz", {{"Authorization", bearer}}).status, 200,
                              10000);
    struct Case {
        const char* name;
        QString path;
        QList<QPair<QByteArray, QByteArray>> headers;
        int status;
    };
    const QList<Case> cases{
        {"status, no token", "/api/status", {}, 401},
        {"metrics, no token", "/metrics", {}, 401},
        {"healthz, no token", "/healthz", {}, 401},
        {"page, no token", "/", {{"Accept", "text/html"}}, 401},
        {"status, wrong bearer",
         "/api/status",
         {{"Authorization", "Bearer wrong-token-0123456789"}},
         401},
        {"status, token cut short", "/api/status", {{"Authorization", bearer.chopped(1)}}, 401},
        {"status, token too long", "/api/status", {{"Authorization", bearer + "x"}}, 401},
        {"status, wrong cookie", "/api/status", {{"Cookie", "korvel_token=wrong"}}, 401},
        {"status, token as basic",
         "/api/status",
         {{"Authorization", "Basic " + QByteArray(kToken).toBase64()}},
         401},
        {"status, bearer", "/api/status", {{"Authorization", bearer}}, 200},
        {"metrics, bearer", "/metrics", {{"Authorization", bearer}}, 200},
        {"healthz, bearer", "/healthz", {{"Authorization", bearer}}, 200},
        {"status, cookie", "/api/status", {{"Cookie", "other=1; " + cookie}}, 200},
        {"login form, no token", "/login", {}, 200},
    };
    for (const Case& c : cases) {
        const Answer a = get(m_port, c.path, c.headers);
        QVERIFY2(a.status == c.status,
                 qPrintable(QStringLiteral("%1: %2").arg(c.name).arg(a.status)));
        if (a.status == 401) {
            QVERIFY2(!a.body.contains("\"buses\"") && !a.body.contains("korvel_gateway_"), c.name);
            QCOMPARE(a.header("WWW-Authenticate"), QByteArray(R"(Bearer realm="korvel")"));
        }
    }
    QVERIFY(get(m_port, "/", {{"Accept", "text/html"}}).body.contains("href=\"/login\""));

    const QList<QPair<QByteArray, QByteArray>> form{
        {"Content-Type", "application/x-www-form-urlencoded"}};
    const Answer wrong = request(m_port, "POST", "/login", form, "token=not-the-token-at-all");
    QCOMPARE(wrong.status, 401);
    QVERIFY(wrong.header("Set-Cookie").isEmpty());
    const Answer right =
        request(m_port, "POST", "/login", form,
                "token=" + QByteArray(kToken).toPercentEncoding() + "&submit=Sign+in");
    QCOMPARE(right.status, 303);
    QCOMPARE(right.header("Location"), QByteArray("/"));
    const QList<QNetworkCookie> set = QNetworkCookie::parseCookies(right.header("Set-Cookie"));
    QCOMPARE(set.size(), 1);
    QCOMPARE(set[0].name(), QByteArray("korvel_token"));
    QVERIFY(set[0].isHttpOnly());
    QCOMPARE(set[0].sameSitePolicy(), QNetworkCookie::SameSite::Strict);
    QCOMPARE(
        get(m_port, "/api/status", {{"Cookie", set[0].toRawForm(QNetworkCookie::NameAndValueOnly)}})
            .status,
        200);

    QNetworkRequest withToken = liveRequest(m_port);
    withToken.setRawHeader("Authorization", bearer);
    LiveClient live(withToken);
    QTRY_VERIFY_WITH_TIMEOUT(live.count() > 0, 10000);
    QCOMPARE(live.first()["type"].toString(), QStringLiteral("status"));
    QVERIFY2(!m_gateway->err().contains(kToken), m_gateway->err().constData());
}

// /live without the token, with a wrong one, or from another site's page: refused before the
// handshake, not one message.
void TestGatewayHttp::liveWithoutTokenGetsNothing() {
    Sim sim;
    QVERIFY(sim.start({"--address", "150"}));
    const QString tokenFile = writeFile(m_dir->path() + "/token", kToken);
    QVERIFY(startGateway(
        {"-p", sim.name(), "--addresses", "150", "--interval", "10", "--http-token", tokenFile}));
    struct Case {
        const char* name;
        QList<QPair<QByteArray, QByteArray>> headers;
    };
    const QList<Case> cases{
        {"no token", {}},
        {"wrong token", {{"Authorization", "Bearer wrong-token-0123456789"}}},
        {"another origin",
         {{"Authorization", QByteArray("Bearer ") + kToken}, {"Origin", "http://example.invalid"}}},
    };
    for (const Case& c : cases) {
        QNetworkRequest r = liveRequest(m_port);
        for (const auto& [name, value] : c.headers) r.setRawHeader(name, value);
        LiveClient live(r);
        QSignalSpy errors(&live.socket(),
                          qOverload<QAbstractSocket::SocketError>(&QWebSocket::error));
        QSignalSpy connected(&live.socket(), &QWebSocket::connected);
        // A card while the refused client would listen: nothing may reach it.
        QCOMPARE(sim.control("card 0A0B0C0D").trimmed(), QByteArray("ok"));
        QVERIFY2(errors.size() > 0 || errors.wait(5000), c.name);
        QVERIFY2(connected.isEmpty(), c.name);
        QVERIFY2(live.count() == 0, c.name);
    }
}

// The rule for listening beyond this machine, and bad values, stop the gateway at start with the
// status of their source: 64 for a flag, 65 for the config file or the token file.
void TestGatewayHttp::refusedAtStart_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("config");  // [gateway] lines; empty: no --config
    QTest::addColumn<QByteArray>("token");   // the token file's bytes; empty: no file
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");
    const QString anyAddress = QStringLiteral("0.0.0.0:%1").arg(freePort());
    QTest::newRow("flag beyond loopback, no token")
        << QStringList{"--http", anyAddress} << QByteArray() << QByteArray() << 64
        << "a token file is required";
    QTest::newRow("flag on ::, no token")
        << QStringList{"--http", QStringLiteral("[::]:%1").arg(freePort())} << QByteArray()
        << QByteArray() << 64 << "a token file is required";
    QTest::newRow("file key beyond loopback, no token")
        << QStringList{} << ("http = " + anyAddress.toUtf8()) << QByteArray() << 65
        << "a token file is required";
    QTest::newRow("bad address") << QStringList{"--http", "127.0.0.1"} << QByteArray()
                                 << QByteArray() << 64 << "is not [HOST:]PORT";
    QTest::newRow("bad address in the file")
        << QStringList{} << QByteArray("http = 127.0.0.1:99999") << QByteArray() << 65
        << "is not [HOST:]PORT";
    QTest::newRow("token too short") << QStringList{"--http", anyAddress} << QByteArray()
                                     << QByteArray("short-secret\n") << 65 << "16 to 256";
    QTest::newRow("token with a space")
        << QStringList{"--http", anyAddress} << QByteArray()
        << QByteArray("a secret with spaces in it\n") << 65 << "holds a space";
}

void TestGatewayHttp::refusedAtStart() {
    QFETCH(QStringList, args);
    QFETCH(QByteArray, config);
    QFETCH(QByteArray, token);
    QFETCH(int, status);
    QFETCH(QString, message);
    Sim sim;
    QVERIFY(sim.start({"--address", "150"}));
    QStringList all = args + QStringList{"-p",  sim.name(), "--addresses",
                                         "150", "--data",   m_dir->path() + "/data"};
    if (!config.isEmpty())
        all << "--config" << writeFile(m_dir->path() + "/gateway.ini", "[gateway]\n" + config);
    if (!token.isEmpty()) all << "--http-token" << writeFile(m_dir->path() + "/token", token);
    QVERIFY(m_gateway->start(all));
    QVERIFY(m_gateway->waitForEnd());
    QCOMPARE(m_gateway->exitCode(), status);
    const QByteArray err = m_gateway->err();
    QVERIFY2(err.contains(message.toUtf8()), err.constData());
    if (!token.isEmpty()) QVERIFY2(!err.contains(token.trimmed()), err.constData());
}

void TestGatewayHttp::portTroubleInWords_data() {
    QTest::addColumn<bool>("missing");  // the port's name is no device at first
    QTest::addColumn<bool>("held");     // another program has the port open at first
    QTest::addColumn<QString>("words");
    QTest::newRow("no such device") << true << false << "no such device";
    QTest::newRow("busy") << false << true << "cannot be opened (busy, or no permission)";
}

// A port that cannot be opened at the start is said so once, in words, with how it is tried
// again; never called lost (it never was open) and never by an error number. /healthz names it
// meanwhile. Once the trouble is over the port opens at a later try, said once.
void TestGatewayHttp::portTroubleInWords() {
    QFETCH(bool, missing);
    QFETCH(bool, held);
    QFETCH(QString, words);
    Sim sim;
    QVERIFY(sim.start({"--address", "150"}));
    // The bus's port by a name of its own, a link to the terminal's pty made when it is wanted.
    const QString port = m_dir->path() + "/ttyBUS";
    if (!missing) QVERIFY(QFile::link(sim.name(), port));
    QSerialPort holder(port);
    if (held) QVERIFY2(holder.open(QIODevice::ReadWrite), qPrintable(holder.errorString()));
    QVERIFY(startGateway({"-p", port, "--addresses", "150"}));
    const QByteArray said = "bus1: " + port.toUtf8() + ": " + words.toUtf8() +
                            "; trying again in 1 s, then less often, up to every 10 s\n";
    QTRY_VERIFY2_WITH_TIMEOUT(m_gateway->err().contains(said), m_gateway->err().constData(), 10000);
    QCOMPARE(get(m_port, "/healthz").status, 503);
    QCOMPARE(get(m_port, "/healthz").body,
             QStringLiteral("bus1: port %1 is not open\n").arg(port).toUtf8());

    if (missing) QVERIFY(QFile::link(sim.name(), port));
    if (held) holder.close();
    const QByteArray opened = "bus1: " + port.toUtf8() + ": port open\n";
    QTRY_VERIFY2_WITH_TIMEOUT(m_gateway->err().contains(opened), m_gateway->err().constData(),
                              20000);
    QTRY_COMPARE_WITH_TIMEOUT(get(m_port, "/healthz").status, 200, 10000);
    m_gateway->kill(SIGTERM);
    QVERIFY(m_gateway->waitForEnd(15000));
    const QByteArray err = m_gateway->err();
    QCOMPARE(err.count(said), 1);
    QCOMPARE(err.count(opened), 1);
    QVERIFY2(!err.contains("lost") && !err.contains("port back") && !err.contains("error 80") &&
                 !err.contains(": 80"),
             err.constData());
}

QTEST_MAIN(TestGatewayHttp)
#include "tst_gateway_http.moc"
