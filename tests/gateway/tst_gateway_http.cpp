#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <QJsonArray>
#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkReply>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSerialPort>
#include <QSignalSpy>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTest>
#include <QWebSocket>
#include <cmath>

#include "gateway/ItemJson.h"
#include "gateway/LoginThrottle.h"
#include "gateway/Metrics.h"
#include "gateway/Status.h"
#include "gateway/StatusJson.h"
#include "link/codec/ReplyValidator.h"
#include "tests/gateway/GatewayFixture.h"
#include "tests/gateway/HttpClient.h"

using namespace korvel::gwtest;

namespace {

constexpr char kToken[] = "s3cret-token-of-the-test-0123";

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
    // `tls`: for wss://, what the client trusts.
    explicit LiveClient(QNetworkRequest request, const QSslConfiguration* tls = nullptr) {
        QObject::connect(&m_socket, &QWebSocket::textMessageReceived, [this](const QString& text) {
            m_messages << QJsonDocument::fromJson(text.toUtf8()).object();
        });
        if (tls) m_socket.setSslConfiguration(*tls);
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

// The headers of a WebSocket handshake.
const QList<QPair<QByteArray, QByteArray>> kHandshake{
    {"Upgrade", "websocket"},
    {"Connection", "Upgrade"},
    {"Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ=="},
    {"Sec-WebSocket-Version", "13"},
};

// The head of an HTTP/1.1 request for 127.0.0.1:`port`.
QByteArray requestHead(quint16 port, const QByteArray& method, const QByteArray& path,
                       const QList<QPair<QByteArray, QByteArray>>& headers, qsizetype length) {
    QByteArray head =
        method + ' ' + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) + "\r\n";
    if (length > 0) head += "Content-Length: " + QByteArray::number(length) + "\r\n";
    for (const auto& [name, value] : headers) head += name + ": " + value + "\r\n";
    return head + "\r\n";
}

// One request over a socket bound to `from`, an address of the loopback network, so that the
// server sees it come from there; the answer read up to its Content-Length.
Answer rawRequest(const QString& from, quint16 port, const QByteArray& method,
                  const QByteArray& path, const QList<QPair<QByteArray, QByteArray>>& headers,
                  const QByteArray& body = {}) {
    Answer a;
    QTcpSocket socket;
    if (!socket.bind(QHostAddress(from))) return a;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(10000)) return a;
    socket.write(requestHead(port, method, path, headers, body.size()) + body);
    QByteArray in;
    qsizetype headEnd = -1;
    qsizetype length = 0;
    while (socket.waitForReadyRead(10000)) {
        in += socket.readAll();
        if (headEnd < 0 && (headEnd = in.indexOf("\r\n\r\n")) >= 0) {
            const QList<QByteArray> lines = in.left(headEnd).split('\n');
            a.status = lines[0].split(' ').value(1).toInt();
            for (const QByteArray& line : lines.mid(1)) {
                const qsizetype colon = line.indexOf(':');
                if (colon > 0)
                    a.headers << qMakePair(line.left(colon), line.mid(colon + 1).trimmed());
            }
            length = a.header("Content-Length").toLongLong();
        }
        if (headEnd >= 0 && in.size() >= headEnd + 4 + length) break;
    }
    if (headEnd >= 0) a.body = in.mid(headEnd + 4, length);
    return a;
}

// A /live client that reads the answer to its handshake and then nothing, over a socket with a
// small receive buffer and small segments (which keep the server's kernel from growing its own
// buffer), so that what the server sends piles up in the server. Closed when it goes.
class StalledPage {
public:
    explicit StalledPage(quint16 port) {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        const int small = 4096;
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        const int segment = 536;
        ::setsockopt(m_fd, IPPROTO_TCP, TCP_MAXSEG, &segment, sizeof segment);
        const timeval limit{10, 0};  // a read that gets nothing for this long gives up
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(m_fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) return;
        const QByteArray hello = requestHead(port, "GET", "/live", kHandshake, 0);
        if (::send(m_fd, hello.constData(), size_t(hello.size()), MSG_NOSIGNAL) != hello.size())
            return;
        // Byte by byte, so that nothing after the head is taken.
        char c = 0;
        while (!m_head.endsWith("\r\n\r\n") && ::recv(m_fd, &c, 1, 0) == 1) m_head += c;
    }
    ~StalledPage() { ::close(m_fd); }
    bool upgraded() const { return m_head.startsWith("HTTP/1.1 101"); }
    // Reads on until the server ends the connection; false when it is still open after 10 s
    // without a byte.
    bool readToTheEnd() {
        char buffer[65536];
        for (;;) {
            const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
            if (n == 0 || (n < 0 && errno == ECONNRESET)) return true;
            if (n < 0) return false;
        }
    }

private:
    int m_fd = -1;
    QByteArray m_head;
};

}  // namespace

// korvel-gateway's status server against korvel-sim terminals, as processes, through
// QNetworkAccessManager and QWebSocket.
class TestGatewayHttp : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void statusModel();
    void listSummaries();
    void loginThrottle_data();
    void loginThrottle();
    void loginThrottleMemory();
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
    void guessingHeldBack();
    void servedOverTls();
    void stalledPageDropped();
    void refusedAtStart_data();
    void refusedAtStart();
    void portTroubleInWords_data();
    void portTroubleInWords();

private:
    bool startGateway(const QStringList& args);
    QTemporaryDir m_tls;  // the TLS tests' files; ca.crt stays empty without openssl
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

// What promtool, Prometheus' own checker, says of `text`: empty when it takes it.
static QByteArray promtoolSays(const QByteArray& text) {
    QProcess promtool;
    promtool.start(tool("promtool"), {"check", "metrics"});
    promtool.write(text);
    promtool.closeWriteChannel();
    if (!promtool.waitForFinished(30000)) return "promtool did not finish";
    const QByteArray said =
        (promtool.readAllStandardOutput() + promtool.readAllStandardError()).trimmed();
    if (promtool.exitCode() != 0 && said.isEmpty()) return "promtool failed and said nothing";
    return said;
}

// The list summaries a keeper gives the status, in /api/status's JSON (every field, absent for
// a terminal without the list) and in /metrics (what a terminal lacks, the count it said, its
// list operations by op and outcome, names outside the audit trail's left out).
void TestGatewayHttp::listSummaries() {
    using korvel::gateway::ListSummary;
    korvel::gateway::BusConfig bus;
    bus.name = QStringLiteral("north");
    bus.addressList = {150, 151};
    korvel::gateway::Status status(QStringLiteral("hall-a"), {bus});
    const qint64 appliedMs = 1777636802410;  // 2026-05-01T12:00:02.410Z
    ListSummary cards{QStringLiteral("cards.csv"),
                      appliedMs,
                      QStringLiteral("stopped"),
                      9000,
                      990,
                      4,
                      2,
                      3,
                      1,
                      5,
                      14,
                      9996,
                      true,
                      QStringLiteral("no reply from the terminal")};
    ListSummary meals;
    meals.source = QStringLiteral("meals.csv");
    meals.state = QStringLiteral("waiting");
    meals.lacking = 12;
    status.setListSummary(0, 150, QStringLiteral("cards"), cards);
    status.setListSummary(0, 150, QStringLiteral("meals"), meals);
    status.setListSummary(0, 152, QStringLiteral("cards"), cards);  // not on the bus
    const QList<std::array<const char*, 4>> operations{
        {"150", "cards", "write", "done"},    {"150", "cards", "write", "done"},
        {"150", "cards", "write", "refused"}, {"150", "cards", "count", "done"},
        {"151", "meals", "read", "failed"},   {"150", "cards", "erase", "done"},
        {"150", "plans", "write", "done"},    {"150", "cards", "write", "maybe"},
        {"152", "cards", "write", "done"},
    };
    for (const auto& [address, list, op, outcome] : operations)
        status.listOperation(0, QByteArray(address).toInt(), QString::fromLatin1(list),
                             QString::fromLatin1(op), QString::fromLatin1(outcome));
    const korvel::gateway::StatusSnapshot s = status.snapshot();

    const QJsonObject json = korvel::gateway::statusJson(s);
    const QJsonObject t150 = korvel::gwtest::terminalOf(json, "north", 150);
    const QJsonObject t151 = korvel::gwtest::terminalOf(json, "north", 151);
    const QJsonObject expectedCards{
        {"source", "cards.csv"}, {"applied", korvel::gateway::rfc3339Local(appliedMs)},
        {"state", "stopped"},    {"unchanged", 9000},
        {"added", 990},          {"updated", 4},
        {"deleted", 2},          {"refused", 3},
        {"failed", 1},           {"errors", 5},
        {"lacking", 14},         {"counted", 9996},
        {"reloaded", true},      {"detail", "no reply from the terminal"}};
    QCOMPARE(t150["cards"].toObject(), expectedCards);
    QVERIFY(t150["cards"].toObject()["applied"].toString().contains(":00:02.410"));
    const QJsonObject m = t150["meals"].toObject();
    QVERIFY(m["applied"].isNull());
    QVERIFY(m["counted"].isNull());
    QVERIFY(m["detail"].isNull());
    QCOMPARE(m["lacking"].toInt(), 12);
    QCOMPARE(m["state"].toString(), QStringLiteral("waiting"));
    QVERIFY(!t151.isEmpty());
    QVERIFY(!t151.contains("cards"));
    QVERIFY(!t151.contains("meals"));

    const QByteArray text = korvel::gateway::metricsText(s, {});
    const QList<QPair<QByteArray, double>> samples{
        // -1: no sample
        {R"(terminal_list_lacking{bus="north",address="150",list="cards"})", 14},
        {R"(terminal_list_lacking{bus="north",address="150",list="meals"})", 12},
        {R"(terminal_list_lacking{bus="north",address="151",list="cards"})", -1},
        {R"(terminal_list_counted{bus="north",address="150",list="cards"})", 9996},
        {R"(terminal_list_counted{bus="north",address="150",list="meals"})", -1},
        {R"(list_operations_total{bus="north",address="150",list="cards",op="write",)"
         R"(outcome="done"})",
         2},
        {R"(list_operations_total{bus="north",address="150",list="cards",op="write",)"
         R"(outcome="refused"})",
         1},
        {R"(list_operations_total{bus="north",address="150",list="cards",op="count",)"
         R"(outcome="done"})",
         1},
        {R"(list_operations_total{bus="north",address="151",list="meals",op="read",)"
         R"(outcome="failed"})",
         1},
        {R"(list_operations_total{bus="north",address="150",list="cards",op="delete",)"
         R"(outcome="done"})",
         -1},
    };
    for (const auto& [series, value] : samples)
        QVERIFY2(sample(text, "korvel_gateway_" + series) == value, series.constData());
    for (const char* never : {"erase", "plans", "maybe", "address=\"152\""})
        QVERIFY2(!text.contains(never), never);
    if (!tool("promtool").isEmpty()) {
        const QByteArray said = promtoolSays(text);
        QVERIFY2(said.isEmpty(), said.constData());
    }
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

// The files of the TLS tests in m_tls: ca.crt, server.crt and server.key (for 127.0.0.1, signed by
// ca), other.key (another certificate's), open.key (server.key readable by every user), enc.key
// (server.key encrypted with a random pass phrase) and cert-as.key (server.crt in a key's place).
void TestGatewayHttp::initTestCase() {
    if (tool("openssl").isEmpty()) return;
    const QString dir = m_tls.path();
    for (const QByteArray& error :
         {makeCa(dir, "ca"), makeCa(dir, "other"), makeServerCertificate(dir, "ca")})
        QVERIFY2(error.isEmpty(), error.constData());
    QByteArray phrase(24, 0);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(phrase.data()), 6);
    writeFile(dir + "/phrase", phrase.toHex());
    const QByteArray error = openssl(dir, {"pkey", "-in", "server.key", "-aes256", "-passout",
                                           "file:phrase", "-out", "enc.key"});
    QVERIFY2(error.isEmpty(), error.constData());
    QVERIFY(QFile::copy(dir + "/server.key", dir + "/open.key"));
    QVERIFY(QFile::copy(dir + "/server.crt", dir + "/cert-as.key"));
    const auto ownerOnly = QFile::ReadOwner | QFile::WriteOwner;
    for (const char* key : {"server.key", "other.key", "enc.key", "cert-as.key", "phrase"})
        QVERIFY(QFile::setPermissions(dir + u'/' + QLatin1String(key), ownerOnly));
    QVERIFY(
        QFile::setPermissions(dir + "/open.key", ownerOnly | QFile::ReadGroup | QFile::ReadOther));
}

// The throttle's rules by scripts, a step a line: "wrong ADDRESS TOKEN AT -> WAIT" (a wrong token
// at AT ms, and the wait it starts), "wait ADDRESS AT -> WAIT" (what is left to wait) and "right
// ADDRESS" (a right token).
void TestGatewayHttp::loginThrottle_data() {
    QTest::addColumn<QStringList>("steps");
    const QString a = QStringLiteral("10.0.0.1");
    // `count` free guesses of `address`, tokens t1, t2, ... from `first` on, at `at`.
    auto guesses = [](const QString& address, int first, int count, qint64 at) {
        QStringList lines;
        for (int i = first; i < first + count; ++i)
            lines << QStringLiteral("wrong %1 t%2 %3 -> 0").arg(address).arg(i).arg(at);
        return lines;
    };
    QTest::newRow("four guesses free, the fifth starts a wait of 1 s")
        << guesses(a, 1, 4, 0) + QStringList{"wrong 10.0.0.1 t5 100 -> 1000",
                                             "wait 10.0.0.1 600 -> 500", "wait 10.0.0.1 1100 -> 0"};
    QStringList doubling = guesses(a, 1, 4, 0);
    qint64 at = 0;
    for (int guess = 5; guess <= 16; ++guess) {
        const qint64 wait = std::min<qint64>(1000LL << (guess - 5), 600000);
        doubling << QStringLiteral("wrong 10.0.0.1 t%1 %2 -> %3").arg(guess).arg(at).arg(wait);
        at += wait;
    }
    QTest::newRow("each further guess doubles the wait, up to 10 min") << doubling;
    QTest::newRow("a wrong token during a wait is not counted")
        << guesses(a, 1, 4, 0) + QStringList{"wrong 10.0.0.1 t5 0 -> 1000",
                                             "wrong 10.0.0.1 t6 400 -> 600",
                                             "wrong 10.0.0.1 t7 1000 -> 2000"};
    QTest::newRow("the same wrong token again is no new guess")
        << guesses(a, 1, 1, 0) + guesses(a, 1, 1, 5) + guesses(a, 1, 1, 9) + guesses(a, 2, 3, 10) +
               QStringList{"wrong 10.0.0.1 t5 10 -> 1000"};
    QTest::newRow("a token before the last four counts again")
        << guesses(a, 1, 4, 0) + QStringList{"wrong 10.0.0.1 t5 0 -> 1000",
                                             "wrong 10.0.0.1 t1 1000 -> 2000",
                                             "wrong 10.0.0.1 t5 3000 -> 0"};
    QTest::newRow("a right token starts afresh")
        << guesses(a, 1, 4, 0) + QStringList{"right 10.0.0.1"} + guesses(a, 5, 4, 0) +
               QStringList{"wrong 10.0.0.1 t9 0 -> 1000"};
    QTest::newRow("another address is apart")
        << guesses(a, 1, 4, 0) + QStringList{"wrong 10.0.0.1 t5 0 -> 1000", "wait 10.0.0.2 0 -> 0",
                                             "wrong 10.0.0.2 t1 0 -> 0"};
    QTest::newRow("an IPv6 /64 is one address")
        << QStringList{"wrong 2001:db8::1 t1 0 -> 0",      "wrong 2001:db8::2 t2 0 -> 0",
                       "wrong 2001:db8::ffff:1 t3 0 -> 0", "wrong 2001:db8::1:0:0:1 t4 0 -> 0",
                       "wrong 2001:db8::5 t5 0 -> 1000",   "wait 2001:db8:0:1::1 0 -> 0"};
    QTest::newRow("an IPv4 address mapped into IPv6 is that address")
        << guesses(QStringLiteral("::ffff:10.0.0.1"), 1, 4, 0) +
               QStringList{"wrong 10.0.0.1 t5 0 -> 1000", "wait ::ffff:10.0.0.1 10 -> 990"};
    QTest::newRow("an hour without a guess forgets the others")
        << guesses(a, 1, 4, 0) + guesses(a, 5, 4, 3600000) +
               QStringList{"wrong 10.0.0.1 t9 3600000 -> 1000"};
    QTest::newRow("less than an hour does not")
        << guesses(a, 1, 4, 0) + QStringList{"wrong 10.0.0.1 t5 3599999 -> 1000"};
}

void TestGatewayHttp::loginThrottle() {
    QFETCH(QStringList, steps);
    korvel::gateway::LoginThrottle throttle(7);
    for (const QString& step : steps) {
        const QStringList w = step.split(u' ');
        const QHostAddress address(w[1]);
        QVERIFY2(!address.isNull(), qPrintable(step));
        if (w[0] == u"right") {
            throttle.rightToken(address);
        } else if (w[0] == u"wrong") {
            QVERIFY2(
                throttle.wrongToken(address, w[2].toUtf8(), w[3].toLongLong()) == w[5].toLongLong(),
                qPrintable(step));
        } else {
            QVERIFY2(throttle.waitMs(address, w[2].toLongLong()) == w[4].toLongLong(),
                     qPrintable(step));
        }
    }
}

// The throttle holds a bounded number of addresses: a new one takes the place of the one whose
// last guess is the oldest, never that of one guessing now.
void TestGatewayHttp::loginThrottleMemory() {
    using korvel::gateway::LoginThrottle;
    LoginThrottle throttle(7);
    auto address = [](int i) { return QHostAddress(quint32(0x0A000000 + i)); };
    constexpr qint64 kLate = 1000000;  // within the hour after the others' guesses
    for (int i = 1; i <= 4; ++i) throttle.wrongToken(address(0), "t" + QByteArray::number(i), 0);
    for (int i = 1; i <= 4; ++i)
        throttle.wrongToken(address(1), "t" + QByteArray::number(i), kLate);
    QCOMPARE(throttle.wrongToken(address(1), "t5", kLate), LoginThrottle::kFirstWaitMs);
    for (int i = 2; i < 2 + 2 * LoginThrottle::kMaxAddresses; ++i)
        throttle.wrongToken(address(i), "t1", i);
    QCOMPARE(throttle.size(), qsizetype(LoginThrottle::kMaxAddresses));
    QCOMPARE(throttle.waitMs(address(1), kLate), LoginThrottle::kFirstWaitMs);
    // Address 0 was let go: its fifth guess is its first again.
    QCOMPARE(throttle.wrongToken(address(0), "t5", kLate), qint64(0));
    QCOMPARE(throttle.size(), qsizetype(LoginThrottle::kMaxAddresses));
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
    const QByteArray said = promtoolSays(text);
    QVERIFY2(said.isEmpty(), said.constData());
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

    // The login form first: the wrong tokens below stay fewer than would hold this address back.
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
    QVERIFY(!set[0].isSecure());  // a browser would not keep a Secure cookie from plain HTTP
    QCOMPARE(set[0].sameSitePolicy(), QNetworkCookie::SameSite::Strict);
    QCOMPARE(
        get(m_port, "/api/status", {{"Cookie", set[0].toRawForm(QNetworkCookie::NameAndValueOnly)}})
            .status,
        200);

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

namespace {

// How a token reaches the server in a test of the throttle.
enum class Via { Form, Bearer, Cookie, Live, Nothing };

// A request from `from` offering `token` by `via`: POST /login, GET /api/status, or a handshake
// for /live.
Answer offer(const QString& from, quint16 port, Via via, const QByteArray& token) {
    switch (via) {
        case Via::Form:
            return rawRequest(from, port, "POST", "/login",
                              {{"Content-Type", "application/x-www-form-urlencoded"}},
                              "token=" + token.toPercentEncoding());
        case Via::Bearer:
            return rawRequest(from, port, "GET", "/api/status",
                              {{"Authorization", "Bearer " + token}});
        case Via::Cookie:
            return rawRequest(from, port, "GET", "/api/status",
                              {{"Cookie", "korvel_token=" + token}});
        case Via::Live:
            return rawRequest(from, port, "GET", "/live",
                              kHandshake + QList<QPair<QByteArray, QByteArray>>{
                                               {"Authorization", "Bearer " + token}});
        case Via::Nothing:
            break;
    }
    return rawRequest(from, port, "GET", "/api/status", {});
}

}  // namespace

// An address that keeps guessing the token is held back: its fifth different wrong token (by the
// form, a header, a cookie or a /live handshake; a repeat is no new guess) starts a wait of 1 s,
// the next ones 2 s and 4 s, during which even the right token is answered 429 with Retry-After;
// another address is served, no token is a plain 401; after the wait the right token is taken
// and the address starts afresh. The log names the address and the wait, never a token.
void TestGatewayHttp::guessingHeldBack() {
    Sim sim;
    QVERIFY(sim.start({"--address", "150"}));
    const QString tokenFile = writeFile(m_dir->path() + "/token", QByteArray(kToken) + "\n");
    QVERIFY(startGateway({"-p", sim.name(), "--addresses", "150", "--http-token", tokenFile}));
    const QString here = QStringLiteral("127.0.0.1"), there = QStringLiteral("127.0.0.2");
    auto wrong = [](int n) { return "wrong-token-number-" + QByteArray::number(n); };
    struct Step {
        const char* name;
        Via via;
        QByteArray token;
        int status;
    };
    const QList<Step> guesses{
        {"guess 1 by the form", Via::Form, wrong(1), 401},
        {"guess 2 by a header", Via::Bearer, wrong(2), 401},
        {"guess 1 again: no new guess", Via::Form, wrong(1), 401},
        {"guess 3 by a /live handshake", Via::Live, wrong(3), 401},
        {"guess 2 again", Via::Bearer, wrong(2), 401},
        {"guess 4 by a cookie", Via::Cookie, wrong(4), 401},
        {"guess 5 by the form", Via::Form, wrong(5), 401},
    };
    for (const Step& step : guesses)
        QVERIFY2(offer(here, m_port, step.via, step.token).status == step.status, step.name);
    // The waits of 1 s and 2 s waited out with a repeated guess (429 while they last), then a
    // sixth and a seventh guess.
    for (int guess = 6; guess <= 7; ++guess) {
        QTRY_COMPARE_WITH_TIMEOUT(offer(here, m_port, Via::Bearer, wrong(guess - 1)).status, 401,
                                  10000);
        QCOMPARE(offer(here, m_port, Via::Bearer, wrong(guess)).status, 401);
    }
    const QList<Step> heldBack{
        {"the right token by a header", Via::Bearer, kToken, 429},
        {"the right token by the form", Via::Form, kToken, 429},
        {"the right token for /live", Via::Live, kToken, 429},
        {"a new guess", Via::Cookie, wrong(8), 429},
    };
    for (const Step& step : heldBack) {
        const Answer a = offer(here, m_port, step.via, step.token);
        QVERIFY2(a.status == step.status, step.name);
        const int retry = a.header("Retry-After").toInt();
        QVERIFY2(retry >= 1 && retry <= 4, step.name);
        QVERIFY2(!a.body.contains("\"buses\""), step.name);
    }
    QVERIFY(offer(here, m_port, Via::Form, kToken).body.contains("Too many wrong tokens"));
    QCOMPARE(offer(here, m_port, Via::Nothing, {}).status, 401);
    QCOMPARE(offer(there, m_port, Via::Bearer, kToken).status, 200);
    QTRY_COMPARE_WITH_TIMEOUT(offer(here, m_port, Via::Bearer, kToken).status, 200, 10000);
    // Afresh: a guess now starts no wait of 8 s.
    QCOMPARE(offer(here, m_port, Via::Bearer, wrong(9)).status, 401);
    QCOMPARE(offer(here, m_port, Via::Form, kToken).status, 303);

    const QByteArray log = m_gateway->err();
    for (const int seconds : {1, 2, 4})
        QVERIFY2(log.contains("too many wrong tokens from 127.0.0.1: its tokens are refused for " +
                              QByteArray::number(seconds) + " s"),
                 log.constData());
    QVERIFY2(!log.contains("127.0.0.2") && !log.contains("wrong-token") && !log.contains(kToken),
             log.constData());
}

// Over TLS, to a client that trusts the test's authority only: the certificate served is the
// file's, the page, /api/status, the login form's cookie Secure, /live over wss with an https
// Origin and not with an http one; plain HTTP to the same port gets no answer. The log says TLS
// and holds neither the token nor the key.
void TestGatewayHttp::servedOverTls() {
    if (tool("openssl").isEmpty())
        QSKIP("openssl is not installed (apt-get install openssl): it makes the certificates");
    const QString dir = m_tls.path();
    Sim sim;
    QVERIFY(sim.start({"--address", "150"}));
    const QString tokenFile = writeFile(m_dir->path() + "/token", QByteArray(kToken) + "\n");
    QVERIFY(m_gateway->start(
        {"-p", sim.name(), "--addresses", "150", "--data", m_dir->path() + "/data", "--http",
         QStringLiteral("127.0.0.1:%1").arg(m_port), "--http-token", tokenFile, "--http-cert",
         dir + "/server.crt", "--http-key", dir + "/server.key"}));
    const QList<QSslCertificate> ca = QSslCertificate::fromPath(dir + "/ca.crt");
    QCOMPARE(ca.size(), 1);
    const QString base = QStringLiteral("https://127.0.0.1:%1").arg(m_port);
    const QList<QPair<QByteArray, QByteArray>> bearer{
        {"Authorization", QByteArray("Bearer ") + kToken}};
    QTRY_COMPARE_WITH_TIMEOUT(requestUrl(QUrl(base + "/api/status"), "GET", bearer, {}, ca).status,
                              200, 15000);
    QNetworkAccessManager manager;
    QNetworkRequest probe(QUrl(base + "/healthz"));
    QSslConfiguration trusting = QSslConfiguration::defaultConfiguration();
    trusting.setCaCertificates(ca);
    probe.setSslConfiguration(trusting);
    probe.setRawHeader("Authorization", bearer[0].second);
    std::unique_ptr<QNetworkReply> reply(manager.get(probe));
    QTRY_VERIFY_WITH_TIMEOUT(reply->isFinished(), 10000);
    QCOMPARE(reply->sslConfiguration().peerCertificate(),
             QSslCertificate::fromPath(dir + "/server.crt").value(0));
    const QSsl::SslProtocol protocol = reply->sslConfiguration().sessionProtocol();
    QVERIFY(protocol == QSsl::TlsV1_2 || protocol == QSsl::TlsV1_3);

    const Answer page = requestUrl(QUrl(base + "/"), "GET", bearer, {}, ca);
    QCOMPARE(page.status, 200);
    QVERIFY(page.header("Content-Type").startsWith("text/html"));
    const Answer login = requestUrl(QUrl(base + "/login"), "POST",
                                    {{"Content-Type", "application/x-www-form-urlencoded"}},
                                    "token=" + QByteArray(kToken).toPercentEncoding(), ca);
    QCOMPARE(login.status, 303);
    const QList<QNetworkCookie> set = QNetworkCookie::parseCookies(login.header("Set-Cookie"));
    QCOMPARE(set.size(), 1);
    QVERIFY(set[0].isSecure());
    QVERIFY(set[0].isHttpOnly());

    struct Origin {
        QByteArray origin;
        bool served;
    };
    for (const Origin& o : {Origin{"https://127.0.0.1:" + QByteArray::number(m_port), true},
                            Origin{"http://127.0.0.1:" + QByteArray::number(m_port), false}}) {
        QNetworkRequest r(QUrl(QStringLiteral("wss://127.0.0.1:%1/live").arg(m_port)));
        r.setRawHeader("Authorization", bearer[0].second);
        r.setRawHeader("Origin", o.origin);
        LiveClient live(r, &trusting);
        QSignalSpy errors(&live.socket(),
                          qOverload<QAbstractSocket::SocketError>(&QWebSocket::error));
        if (o.served) {
            QTRY_VERIFY_WITH_TIMEOUT(live.count() > 0, 10000);
            QCOMPARE(live.first()["type"].toString(), QStringLiteral("status"));
        } else {
            QVERIFY2(errors.size() > 0 || errors.wait(10000), o.origin.constData());
            QCOMPARE(live.count(), 0);
        }
    }

    const Answer plain = get(m_port, "/healthz");
    QCOMPARE(plain.status, 0);
    QVERIFY(plain.error != QNetworkReply::NoError);
    QTcpSocket raw;
    raw.connectToHost(QHostAddress::LocalHost, m_port);
    QVERIFY(raw.waitForConnected(10000));
    raw.write(requestHead(m_port, "GET", "/healthz", bearer, 0));
    QTRY_VERIFY_WITH_TIMEOUT(raw.state() == QAbstractSocket::UnconnectedState, 15000);
    QVERIFY2(!raw.readAll().startsWith("HTTP/"), "plain HTTP was answered in plain HTTP");

    const QByteArray log = m_gateway->err();
    QVERIFY2(log.contains(QStringLiteral("http: listening on 127.0.0.1:%1 over TLS (token "
                                         "required)")
                              .arg(m_port)
                              .toUtf8()),
             log.constData());
    QVERIFY2(!log.contains(kToken), log.constData());
    QFile key(dir + "/server.key");
    QVERIFY(key.open(QIODevice::ReadOnly));
    for (const QByteArray& line : key.readAll().split('\n'))
        if (line.size() > 20) QVERIFY2(!log.contains(line), "the log holds a line of the key");
}

// A /live page that stops reading is closed once more than 1 MiB waits for it; another page keeps
// its feed, and the bus keeps being polled.
void TestGatewayHttp::stalledPageDropped() {
    Sim sim;
    QVERIFY(sim.start({"--address", "150", "--address", "151"}));
    QVERIFY(startGateway({"-p", sim.name(), "--addresses", "150,151", "--interval", "0"}));
    LiveClient reading(liveRequest(m_port));
    QTRY_VERIFY_WITH_TIMEOUT(reading.count() > 0, 10000);
    StalledPage stalled(m_port);
    QVERIFY(stalled.upgraded());
    // Log records of the longest text, each pushed to both pages, until the gateway closes the
    // stalled one.
    constexpr int kBatch = 300;
    constexpr int kMostBatches = 40;
    auto dropped = [this] { return m_gateway->err().contains("stopped reading"); };
    for (int batch = 0; batch < kMostBatches && !dropped(); ++batch) {
        for (int i = 0; i < kBatch; ++i) {
            const QByteArray text = QByteArray::number(batch * kBatch + i).rightJustified(240, '-');
            QCOMPARE(sim.control("@15" + QByteArray::number(i % 2) + " log " + text).trimmed(),
                     QByteArray("ok"));
        }
        QTRY_VERIFY_WITH_TIMEOUT(dropped() || (sim.control("@150 state").contains(" logs=0 ") &&
                                               sim.control("@151 state").contains(" logs=0 ")),
                                 30000);
    }
    QVERIFY2(dropped(), m_gateway->err().constData());
    QVERIFY2(m_gateway->err().contains("http: the /live page at 127.0.0.1 stopped reading"),
             m_gateway->err().constData());
    QVERIFY2(stalled.readToTheEnd(), "the stalled page's connection is still open");

    QCOMPARE(reading.socket().state(), QAbstractSocket::ConnectedState);
    QCOMPARE(sim.control("@151 card 0A0B0C0D").trimmed(), QByteArray("ok"));
    QTRY_VERIFY_WITH_TIMEOUT(
        !reading.of("event").isEmpty() &&
            reading.of("event").last()["body"].toString() == QLatin1String("0A0B0C0D"),
        10000);
    const qint64 polls =
        terminalOf(get(m_port, "/api/status").json(), "bus1", 150)["polls"].toInteger();
    QTRY_VERIFY_WITH_TIMEOUT(
        terminalOf(get(m_port, "/api/status").json(), "bus1", 150)["polls"].toInteger() > polls,
        10000);
    QVERIFY(m_gateway->running());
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
    // TLS: @NAME is the file NAME of initTestCase's.
    const QString local = QStringLiteral("127.0.0.1:%1").arg(freePort());
    auto tls = [&](const char* certificate, const char* key) {
        return QStringList{"--http", local, "--http-cert", certificate, "--http-key", key};
    };
    QTest::newRow("certificate without key")
        << QStringList{"--http", local, "--http-cert", "@server.crt"} << QByteArray()
        << QByteArray() << 64 << "http: http-cert without http-key: TLS needs both";
    QTest::newRow("key without certificate in the file")
        << QStringList{} << ("http = " + local.toUtf8() + "\nhttp-key = @server.key")
        << QByteArray() << 65 << "http: http-key without http-cert: TLS needs both";
    QTest::newRow("no certificate file") << tls("@none.crt", "@server.key") << QByteArray()
                                         << QByteArray() << 65 << "@none.crt: No such file";
    QTest::newRow("a key as the certificate")
        << tls("@server.key", "@server.key") << QByteArray() << QByteArray() << 65
        << "@server.key: holds no certificate in PEM";
    QTest::newRow("a certificate as the key")
        << tls("@server.crt", "@cert-as.key") << QByteArray() << QByteArray() << 65
        << "@cert-as.key: holds no private key in PEM";
    QTest::newRow("the key of another certificate")
        << tls("@server.crt", "@other.key") << QByteArray() << QByteArray() << 65
        << "@other.key: is not the key of the certificate";
    QTest::newRow("a key every user may read")
        << tls("@server.crt", "@open.key") << QByteArray() << QByteArray() << 65
        << "@open.key: every user of this machine may read this key";
    QTest::newRow("an encrypted key") << tls("@server.crt", "@enc.key") << QByteArray()
                                      << QByteArray() << 65 << "@enc.key: the key is encrypted";
}

void TestGatewayHttp::refusedAtStart() {
    QFETCH(QStringList, args);
    QFETCH(QByteArray, config);
    QFETCH(QByteArray, token);
    QFETCH(int, status);
    QFETCH(QString, message);
    const bool usesTls = (args.join(u' ') + QString::fromUtf8(config)).contains(u'@');
    if (usesTls && tool("openssl").isEmpty())
        QSKIP("openssl is not installed (apt-get install openssl): it makes the certificates");
    const QString tlsDir = m_tls.path() + u'/';
    args.replaceInStrings(QStringLiteral("@"), tlsDir);
    config.replace("@", tlsDir.toUtf8());
    message.replace(QStringLiteral("@"), tlsDir);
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
    // No line of a certificate or key file is quoted.
    for (const char* name : {"server.crt", "server.key", "other.key"}) {
        QFile pem(tlsDir + QLatin1String(name));
        if (!usesTls || !pem.open(QIODevice::ReadOnly)) continue;
        for (const QByteArray& line : pem.readAll().split('\n'))
            if (line.size() > 20 && !line.startsWith("-----"))
                QVERIFY2(!err.contains(line), err.constData());
    }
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
