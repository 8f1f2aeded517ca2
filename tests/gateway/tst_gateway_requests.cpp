// The bus's request queue end to end: korvel-gateway, korvel-sim and mosquitto as processes.
// Polling goes on whatever waits; a full queue answers busy, a lost port port-lost, a request
// past its time expired, and none of them reaches a terminal. A request runs once whatever the
// broker delivers again, only when the config lets the broker run it, and a bad one is answered
// with what could be read of it.
#include <QElapsedTimer>
#include <QTest>

#include "tests/gateway/GatewayFixture.h"

using namespace korvel::gwtest;

namespace {

// mosquitto_pub with `args` after the broker's address and the topic (QoS 1); true once sent.
bool publishWith(quint16 port, const QString& topic, const QStringList& args) {
    QProcess p;
    p.start(
        tool("mosquitto_pub"),
        QStringList{"-h", "127.0.0.1", "-p", QString::number(port), "-q", "1", "-t", topic} + args);
    return p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// `count` read-clock requests to the address where no terminal answers, transactions PREFIX0...
QList<QByteArray> toSilentTerminal(const QByteArray& prefix, int count) {
    QList<QByteArray> lines;
    for (int i = 0; i < count; ++i)
        lines << R"({"transaction":")" + prefix + QByteArray::number(i) +
                     R"(","address":199,"command":"read-clock"})";
    return lines;
}

}  // namespace

class TestGatewayRequests : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cardAnsweredWhileRequestsWait();
    void lostPortAnswersAtOnce();
    void expiredNeverSent();
    void fullQueueAnswersBusy();
    void retainedRequestRefused();
    void repeatedTransactionRunsOnce_data();
    void repeatedTransactionRunsOnce();
    void crashedRequestNotRunAgain();
    void requestsAllowedByConfig_data();
    void requestsAllowedByConfig();
    void badRequestsAnswered_data();
    void badRequestsAnswered();
    void badDecisionLoggedShort_data();
    void badDecisionLoggedShort();

private:
    bool startAll(const QByteArray& bus, const QByteArray& gateway = {});
    // Ends the gateway as a signal does and starts it again on the same config.
    bool restart(int signal);
    // The responses so far, by transaction.
    QMap<QString, QJsonObject> responses();
    MqttRig m_rig;
};

void TestGatewayRequests::initTestCase() {
    if (!Broker::available()) QSKIP(MqttRig::kNoBroker);
}

void TestGatewayRequests::init() { QVERIFY(m_rig.start()); }

void TestGatewayRequests::cleanup() { m_rig.stop(); }

bool TestGatewayRequests::startAll(const QByteArray& bus, const QByteArray& gateway) {
    const QString conf = m_rig.dir->filePath(QStringLiteral("gateway.ini"));
    QFile f(conf);
    if (!f.open(QIODevice::WriteOnly)) return false;
    f.write("[gateway]\nname = t1\ndata = " + m_rig.dir->path().toUtf8() +
            "/data\nmqtt = " + m_rig.broker->url().toUtf8() + "\n" + gateway + "[hall]\n" + bus);
    f.close();
    if (!m_rig.gateway->start({QStringLiteral("--config"), conf})) return false;
    return QTest::qWaitFor([this] { return m_rig.sub->last("korvel/t1/state") == "online"; },
                           15000);
}

bool TestGatewayRequests::restart(int signal) {
    const qsizetype onlineBefore = m_rig.sub->on("korvel/t1/state").size();
    m_rig.gateway->kill(signal);
    if (!m_rig.gateway->waitForEnd()) return false;
    const QString conf = m_rig.dir->filePath(QStringLiteral("gateway.ini"));
    if (!m_rig.gateway->start({QStringLiteral("--config"), conf})) return false;
    return QTest::qWaitFor(
        [&] {
            const QList<Message> states = m_rig.sub->on("korvel/t1/state");
            return states.size() > onlineBefore + (signal == SIGKILL ? 0 : 1) &&
                   states.last().payload == "online";
        },
        15000);
}

QMap<QString, QJsonObject> TestGatewayRequests::responses() {
    QMap<QString, QJsonObject> byTransaction;
    for (const Message& m : m_rig.sub->on("/response"))
        byTransaction.insert(m.json()["transaction"].toString(), m.json());
    return byTransaction;
}

// Twenty requests to a silent address each take a full time-out. A card shown at 151 meanwhile
// reaches the broker within one poll cycle and one of those requests: the interval, one
// time-out, and less than half a time-out for the polls of two answering terminals and the way
// through the store to the broker. Without a turn for polls between requests it waits for all.
void TestGatewayRequests::cardAnsweredWhileRequestsWait() {
    constexpr int kTimeoutMs = 1000;
    constexpr int kIntervalMs = 20;
    Sim sim;
    QVERIFY(sim.start({"--address", "150", "--address", "151"}));
    QVERIFY(startAll("port = " + sim.name().toUtf8() +
                     "\naddresses = 150,151\ninterval = " + QByteArray::number(kIntervalMs) +
                     "\ntimeout = " + QByteArray::number(kTimeoutMs) + "\n"));
    QTRY_COMPARE_WITH_TIMEOUT(m_rig.sub->last("korvel/t1/hall/151/availability"),
                              QByteArray("online"), 10000);
    QVERIFY(publishLines(m_rig.broker->port(), "korvel/t1/request", toSilentTerminal("r", 20)));
    // The queue is being worked: the first request has had its time-out.
    QTRY_VERIFY_WITH_TIMEOUT(responses().contains("r0"), 10000);

    QElapsedTimer sinceCard;
    sinceCard.start();
    QCOMPARE(sim.control("@151 card 0A0B0C0D").trimmed(), QByteArray("ok"));
    QTRY_COMPARE_WITH_TIMEOUT(m_rig.sub->on("/151/event").size(), 1, 30000);
    const qint64 answeredMs = sinceCard.elapsed();
    const qsizetype waiting = 20 - responses().size();
    qInfo("card at 151 on the broker after %lld ms, %lld requests still waiting", answeredMs,
          qint64(waiting));
    QVERIFY2(waiting >= 15, "the requests were still waiting when the card came");
    QVERIFY2(answeredMs < kIntervalMs + kTimeoutMs + kTimeoutMs / 2,
             qPrintable(QString::number(answeredMs)));
    QCOMPARE(m_rig.sub->on("/151/event").first().json()["body"].toString(),
             QStringLiteral("0A0B0C0D"));
    QTRY_COMPARE_WITH_TIMEOUT(sim.requests(151).value(17), 1, 5000);
    for (const QJsonObject& o : responses())
        QCOMPARE(o["outcome"].toString(), QStringLiteral("timeout"));
}

// The port goes while requests wait: each is answered port-lost (the one on the wire may end
// port-error), a request while it is gone is answered port-lost at once, and when the port is
// back nothing of what waited reaches the terminal; a new request does.
void TestGatewayRequests::lostPortAnswersAtOnce() {
    const QByteArray link = m_rig.dir->filePath(QStringLiteral("bus")).toUtf8();
    auto sim = std::make_unique<Sim>();
    QVERIFY(sim->start({"--address", "150", "--link", QString::fromUtf8(link)}));
    QVERIFY(startAll("port = " + link + "\naddresses = 150\ninterval = 20\ntimeout = 500\n"));
    QTRY_COMPARE_WITH_TIMEOUT(m_rig.sub->last("korvel/t1/hall/150/availability"),
                              QByteArray("online"), 10000);
    QList<QByteArray> lines = toSilentTerminal("r", 6);
    for (const char* t : {"c0", "c1", "c2"})
        lines << R"({"transaction":")" + QByteArray(t) + R"(","address":150,"command":"check"})";
    QVERIFY(publishLines(m_rig.broker->port(), "korvel/t1/request", lines));
    QTRY_VERIFY_WITH_TIMEOUT(responses().contains("r0"), 10000);
    QVERIFY(sim->stop());
    QTRY_COMPARE_WITH_TIMEOUT(responses().size(), 9, 10000);
    QMap<QString, QJsonObject> r = responses();
    for (const char* t : {"c0", "c1", "c2"}) {
        QCOMPARE(r[t]["outcome"].toString(), QStringLiteral("port-lost"));
        QCOMPARE(r[t]["bus"].toString(), QStringLiteral("hall"));
        QCOMPARE(r[t]["address"].toInt(), 150);
        QVERIFY(r[t]["message"].toString().contains(QString::fromUtf8(link)));
    }
    for (int i = 1; i < 6; ++i) {
        const QString outcome = r[QStringLiteral("r%1").arg(i)]["outcome"].toString();
        QVERIFY2(outcome == "port-lost" || outcome == "port-error" || outcome == "timeout",
                 qPrintable(outcome));
    }

    QVERIFY(publish(m_rig.broker->port(), "korvel/t1/request",
                    R"({"transaction":"gone","address":150,"command":"check"})"));
    QTRY_VERIFY_WITH_TIMEOUT(responses().contains("gone"), 5000);
    QCOMPARE(responses()["gone"]["outcome"].toString(), QStringLiteral("port-lost"));

    sim = std::make_unique<Sim>();
    QVERIFY(sim->start({"--address", "150", "--link", QString::fromUtf8(link)}));
    QTRY_VERIFY_WITH_TIMEOUT(m_rig.gateway->err().contains("port back"), 10000);
    QVERIFY(publish(m_rig.broker->port(), "korvel/t1/request",
                    R"({"transaction":"back","address":150,"command":"check"})"));
    QTRY_VERIFY_WITH_TIMEOUT(responses().contains("back"), 10000);
    QCOMPARE(responses()["back"]["outcome"].toString(), QStringLiteral("ok"));
    QCOMPARE(sim->requests(150).value(10), 1);  // only the one sent after the port came back
}

// A request that asks to wait at most a second, behind requests that take longer: answered
// expired and never sent; the one behind it with the default time is sent.
void TestGatewayRequests::expiredNeverSent() {
    Sim sim;
    QVERIFY(sim.start({"--address", "150"}));
    QVERIFY(startAll("port = " + sim.name().toUtf8() +
                     "\naddresses = 150\ninterval = 20\ntimeout = 300\n"));
    QTRY_COMPARE_WITH_TIMEOUT(m_rig.sub->last("korvel/t1/hall/150/availability"),
                              QByteArray("online"), 10000);
    const int before = sim.requests(150).value(10);
    QList<QByteArray> lines = toSilentTerminal("r", 8);  // 8 time-outs of 300 ms, one by one
    lines << R"({"transaction":"late","address":150,"command":"check","expires":1})"
          << R"({"transaction":"fresh","address":150,"command":"check"})";
    QVERIFY(publishLines(m_rig.broker->port(), "korvel/t1/request", lines));
    QTRY_VERIFY_WITH_TIMEOUT(responses().contains("late") && responses().contains("fresh"), 20000);
    const QMap<QString, QJsonObject> r = responses();
    QCOMPARE(r["late"]["outcome"].toString(), QStringLiteral("expired"));
    QCOMPARE(r["late"]["command"].toString(), QStringLiteral("check"));
    QVERIFY(!r["late"]["message"].toString().isEmpty());
    QCOMPARE(r["fresh"]["outcome"].toString(), QStringLiteral("ok"));
    QCOMPARE(sim.requests(150).value(10) - before, 1);  // only "fresh" reached the terminal
}

// 1020 requests to a silent address at once: the first 1000 wait (the bound), those beyond it
// are answered busy at once; when the port then goes, every waiting one is answered port-lost,
// so each request has exactly one answer.
void TestGatewayRequests::fullQueueAnswersBusy() {
    constexpr int kSent = 1020;
    constexpr int kBound = 1000;
    Sim sim;
    QVERIFY(sim.start({"--address", "150"}));
    QVERIFY(startAll("port = " + sim.name().toUtf8() +
                     "\naddresses = 150\ninterval = 20\ntimeout = 200\n"));
    QVERIFY(publishLines(m_rig.broker->port(), "korvel/t1/request", toSilentTerminal("q", kSent)));
    // Requests are taken in order: once the last is answered (busy, at once), all have come.
    QTRY_VERIFY_WITH_TIMEOUT(responses().contains("q1019"), 20000);
    QCOMPARE(responses()["q1019"]["outcome"].toString(), QStringLiteral("busy"));
    QVERIFY(sim.stop());
    QTRY_COMPARE_WITH_TIMEOUT(responses().size(), kSent, 20000);
    QCOMPARE(m_rig.sub->on("/response").size(), kSent);  // none answered twice
    const QMap<QString, QJsonObject> r = responses();
    int busy = 0;
    for (int i = 0; i < kSent; ++i) {
        const QString outcome = r[QStringLiteral("q%1").arg(i)]["outcome"].toString();
        if (outcome != "busy") continue;
        ++busy;
        QVERIFY2(i >= kBound, "a request within the bound was refused");
    }
    QVERIFY2(busy >= 1 && busy <= kSent - kBound, qPrintable(QString::number(busy)));
}

// A retained write-clock waiting on the broker before the gateway starts: refused with the
// reason at the start and again at the next start, and the terminal's clock is never written.
void TestGatewayRequests::retainedRequestRefused() {
    Sim sim;
    QVERIFY(sim.start({"--address", "150"}));
    QVERIFY(publishWith(m_rig.broker->port(), "korvel/t1/request",
                        {"-r", "-m",
                         R"({"transaction":"RET","address":150,"command":"write-clock",)"
                         R"("args":["10000001010125"]})"}));
    QVERIFY(startAll("port = " + sim.name().toUtf8() + "\naddresses = 150\ninterval = 20\n",
                     "mqtt-requests = read-only, write-clock\n"));
    QTRY_COMPARE_WITH_TIMEOUT(m_rig.sub->on("/response").size(), 1, 10000);
    QVERIFY(restart(SIGTERM));
    QTRY_COMPARE_WITH_TIMEOUT(m_rig.sub->on("/response").size(), 2, 10000);
    // A request after both starts: the bus works, and its answer comes after any late one.
    QVERIFY(publish(m_rig.broker->port(), "korvel/t1/request",
                    R"({"transaction":"after","address":150,"command":"check"})"));
    QTRY_COMPARE_WITH_TIMEOUT(m_rig.sub->on("/response").size(), 3, 10000);
    const QList<Message> answers = m_rig.sub->on("/response");
    for (const Message& m : answers.first(2)) {
        QCOMPARE(m.json()["transaction"].toString(), QStringLiteral("RET"));
        QCOMPARE(m.json()["outcome"].toString(), QStringLiteral("bad-request"));
        QVERIFY2(m.json()["message"].toString().contains(QStringLiteral("retained")),
                 m.payload.constData());
    }
    QCOMPARE(answers.last().json()["outcome"].toString(), QStringLiteral("ok"));
    QCOMPARE(sim.requests(150).value(21), 0);  // write-clock never reached the terminal
}

void TestGatewayRequests::repeatedTransactionRunsOnce_data() {
    QTest::addColumn<QString>("when");
    QTest::newRow("while the first waits for the bus") << "waiting";
    QTest::newRow("after the first was answered") << "answered";
    QTest::newRow("after a restart") << "restart";
}

// The same request twice (QoS 1 delivers at least once; a client that saw no answer sends again):
// read-code runs once and both answers are the same bytes, round trip included (not read-clock,
// which the gateway itself sends to keep the clocks). The transaction given to another request then is refused, and nothing more is sent.
void TestGatewayRequests::repeatedTransactionRunsOnce() {
    QFETCH(QString, when);
    Sim sim;
    QVERIFY(sim.start({"--address", "150"}));
    QVERIFY(startAll("port = " + sim.name().toUtf8() +
                     "\naddresses = 150\ninterval = 20\ntimeout = 300\n"));
    QTRY_COMPARE_WITH_TIMEOUT(m_rig.sub->last("korvel/t1/hall/150/availability"),
                              QByteArray("online"), 10000);
    const QByteArray request = R"({"transaction":"T1","address":150,"command":"read-code"})";
    if (when == "waiting") {
        // Two silent-terminal requests ahead keep it waiting while its repeat comes.
        QVERIFY(publishLines(m_rig.broker->port(), "korvel/t1/request",
                             toSilentTerminal("s", 2) << request << request));
        QTRY_COMPARE_WITH_TIMEOUT(responses().size(), 3, 10000);
    } else {
        QVERIFY(publish(m_rig.broker->port(), "korvel/t1/request", request));
        QTRY_COMPARE_WITH_TIMEOUT(m_rig.sub->on("/response").size(), 1, 10000);
        if (when == "restart") QVERIFY(restart(SIGTERM));
        QVERIFY(publish(m_rig.broker->port(), "korvel/t1/request", request));
    }
    QList<QByteArray> answers;
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            answers.clear();
            for (const Message& m : m_rig.sub->on("/response"))
                if (m.json()["transaction"].toString() == "T1") answers << m.payload;
            return answers.size() == 2;
        }(),
        10000);
    QCOMPARE(answers[0], answers[1]);
    QCOMPARE(QJsonDocument::fromJson(answers[0])["outcome"].toString(), QStringLiteral("ok"));
    QCOMPARE(sim.requests(150).value(30), 1);

    const qsizetype before = m_rig.sub->on("/response").size();
    QVERIFY(publish(m_rig.broker->port(), "korvel/t1/request",
                    R"({"transaction":"T1","address":150,"command":"log-count"})"));
    QTRY_COMPARE_WITH_TIMEOUT(m_rig.sub->on("/response").size(), before + 1, 10000);
    const QJsonObject reused = m_rig.sub->on("/response").last().json();
    QCOMPARE(reused["outcome"].toString(), QStringLiteral("bad-request"));
    QVERIFY2(reused["message"].toString().contains(QStringLiteral("another request")),
             qPrintable(reused["message"].toString()));
    QCOMPARE(sim.requests(150).value(249), 0);
    QCOMPARE(sim.requests(150).value(30), 1);
}

// The gateway is killed while a request waits behind slow ones: after the restart a repeat of it
// is answered interrupted (it may have been sent) and is not run; a new transaction runs.
void TestGatewayRequests::crashedRequestNotRunAgain() {
    Sim sim;
    QVERIFY(sim.start({"--address", "150"}));
    QVERIFY(startAll("port = " + sim.name().toUtf8() +
                     "\naddresses = 150\ninterval = 20\ntimeout = 1000\n"));
    QTRY_COMPARE_WITH_TIMEOUT(m_rig.sub->last("korvel/t1/hall/150/availability"),
                              QByteArray("online"), 10000);
    const QByteArray request = R"({"transaction":"C1","address":150,"command":"log-count"})";
    QVERIFY(publishLines(m_rig.broker->port(), "korvel/t1/request",
                         toSilentTerminal("s", 5) << request));
    QTRY_VERIFY_WITH_TIMEOUT(responses().contains("s0"), 10000);
    QVERIFY(restart(SIGKILL));
    QVERIFY(publishLines(m_rig.broker->port(), "korvel/t1/request",
                         {request, R"({"transaction":"C2","address":150,"command":"log-count"})"}));
    QTRY_VERIFY_WITH_TIMEOUT(responses().contains("C1") && responses().contains("C2"), 10000);
    QCOMPARE(responses()["C1"]["outcome"].toString(), QStringLiteral("interrupted"));
    QCOMPARE(responses()["C1"]["command"].toString(), QStringLiteral("log-count"));
    QCOMPARE(responses()["C2"]["outcome"].toString(), QStringLiteral("ok"));
    QCOMPARE(sim.requests(150).value(249), 1);  // C2 only
}

void TestGatewayRequests::requestsAllowedByConfig_data() {
    QTest::addColumn<QByteArray>("setting");  // the mqtt-requests line; empty: the default
    QTest::addColumn<QByteArray>("request");  // "command", "args": [...]
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("outcome");
    QTest::newRow("erase-logs by default")
        << QByteArray() << QByteArray(R"("erase-logs")") << 250 << "not-allowed";
    QTest::newRow("set-address by default")
        << QByteArray() << QByteArray(R"("set-address","args":[160])") << 18 << "not-allowed";
    QTest::newRow("write-clock by default")
        << QByteArray() << QByteArray(R"("write-clock","args":["10000001010125"])") << 21
        << "not-allowed";
    QTest::newRow("read-clock by default")
        << QByteArray() << QByteArray(R"("read-clock")") << 22 << "ok";
    QTest::newRow("write-clock when named")
        << QByteArray("mqtt-requests = read-only, write-clock\n")
        << QByteArray(R"("write-clock","args":["10000001010125"])") << 21 << "ok";
    QTest::newRow("erase-logs not named") << QByteArray("mqtt-requests = read-only, write-clock\n")
                                          << QByteArray(R"("erase-logs")") << 250 << "not-allowed";
    QTest::newRow("check with none")
        << QByteArray("mqtt-requests = none\n") << QByteArray(R"("check")") << 10 << "not-allowed";
}

// What the broker may run is the config's: by default only what reads; another request is
// refused by name with the way to allow it, and never reaches the terminal.
void TestGatewayRequests::requestsAllowedByConfig() {
    QFETCH(QByteArray, setting);
    QFETCH(QByteArray, request);
    QFETCH(int, code);
    QFETCH(QString, outcome);
    Sim sim;
    QVERIFY(sim.start({"--address", "150"}));
    QVERIFY(
        startAll("port = " + sim.name().toUtf8() + "\naddresses = 150\ninterval = 20\n", setting));
    QTRY_COMPARE_WITH_TIMEOUT(m_rig.sub->last("korvel/t1/hall/150/availability"),
                              QByteArray("online"), 10000);
    const int before = sim.requests(150).value(code);
    QVERIFY(publish(m_rig.broker->port(), "korvel/t1/request",
                    R"({"transaction":"A","address":150,"command":)" + request + "}"));
    QTRY_VERIFY_WITH_TIMEOUT(responses().contains("A"), 10000);
    const QJsonObject r = responses()["A"];
    QCOMPARE(r["outcome"].toString(), outcome);
    QCOMPARE(sim.requests(150).value(code) - before, outcome == "ok" ? 1 : 0);
    if (outcome == "not-allowed") {
        const QString message = r["message"].toString();
        QVERIFY2(message.startsWith(r["command"].toString() + u':') &&
                     message.contains(QStringLiteral("mqtt-requests")),
                 qPrintable(message));
    }
}

void TestGatewayRequests::badRequestsAnswered_data() {
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QByteArray>("transaction");  // as the response must write it
    QTest::addColumn<QString>("message");         // words of the message; empty: it ran
    const QByteArray megabyte(1 << 20, 'A');
    QTest::newRow("no transaction") << QByteArray(R"({"address":150,"command":"log-count"})")
                                    << QByteArray("null") << "transaction: missing";
    QTest::newRow("a transaction beyond a double's digits")
        << QByteArray(R"({"transaction":12345678901234567890,"address":150,"command":"log-count"})")
        << QByteArray("12345678901234567890") << QString();
    QTest::newRow("a megabyte")
        << QByteArray(
               R"({"transaction":"M","address":150,"command":"write-message-line","args":["1",")" +
               megabyte + R"("]})")
        << QByteArray("null") << "more than 8192";
    QTest::newRow("a long bad argument")
        << QByteArray(
               R"({"transaction":"L","address":150,"command":"write-message-line","args":["1",")" +
               QByteArray(200, 'B') + R"("]})")
        << QByteArray(R"("L")") << "(200 characters)";
    QTest::newRow("an unknown key")
        << QByteArray(R"({"transaction":"K","address":150,"command":"log-count","expire":5})")
        << QByteArray(R"("K")") << "unknown key \"expire\"";
    QTest::newRow("no address") << QByteArray(R"({"transaction":"N","command":"log-count"})")
                                << QByteArray(R"("N")") << "address: missing";
}

// A bad request is answered bad-request with what could be read of it and is never run; the
// answer quotes a short part of a long value. A good one's transaction comes back as written.
void TestGatewayRequests::badRequestsAnswered() {
    QFETCH(QByteArray, payload);
    QFETCH(QByteArray, transaction);
    QFETCH(QString, message);
    Sim sim;
    QVERIFY(sim.start({"--address", "150"}));
    QVERIFY(startAll("port = " + sim.name().toUtf8() + "\naddresses = 150\ninterval = 20\n"));
    QTRY_COMPARE_WITH_TIMEOUT(m_rig.sub->last("korvel/t1/hall/150/availability"),
                              QByteArray("online"), 10000);
    QFile file(m_rig.dir->filePath(QStringLiteral("payload")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(payload);
    file.close();
    QVERIFY(publishWith(m_rig.broker->port(), "korvel/t1/request", {"-f", file.fileName()}));
    QTRY_COMPARE_WITH_TIMEOUT(m_rig.sub->on("/response").size(), 1, 10000);
    const QByteArray response = m_rig.sub->on("/response").first().payload;
    QVERIFY2(response.startsWith("{\"transaction\":" + transaction + ','), response.constData());
    QVERIFY2(response.size() < 600, response.left(600).constData());
    const QJsonObject o = QJsonDocument::fromJson(response).object();
    if (message.isEmpty()) {
        QCOMPARE(o["outcome"].toString(), QStringLiteral("ok"));
        QCOMPARE(sim.requests(150).value(249), 1);
        return;
    }
    QCOMPARE(o["outcome"].toString(), QStringLiteral("bad-request"));
    QVERIFY2(o["message"].toString().contains(message), response.constData());
    QCOMPARE(sim.requests(150).value(249) + sim.requests(150).value(15), 0);
}

void TestGatewayRequests::badDecisionLoggedShort_data() {
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QString>("said");
    QTest::newRow("a megabyte") << "+11251726112006" + QByteArray(1 << 20, 'A') << "more than 8192";
    QTest::newRow("longer than a frame")
        << "+11251726112006" + QByteArray(300, 'A') << "315 characters, more than 251";
    QTest::newRow("a character the terminal cannot show")
        << "+11251726112006" + QByteArray(200, 'A') + "\u4e2d"
        << "(216 characters)";
}

// A bad decision is ignored with a line in the log that names why and quotes a short part.
void TestGatewayRequests::badDecisionLoggedShort() {
    QFETCH(QByteArray, answer);
    QFETCH(QString, said);
    Sim sim;
    QVERIFY(sim.start({"--address", "150"}));
    QVERIFY(startAll("port = " + sim.name().toUtf8() + "\naddresses = 150\ninterval = 20\n"));
    QFile file(m_rig.dir->filePath(QStringLiteral("payload")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(R"({"seq":1,"answer":")" + answer + "\"}");
    file.close();
    QVERIFY(
        publishWith(m_rig.broker->port(), "korvel/t1/hall/150/decision", {"-f", file.fileName()}));
    QTRY_VERIFY_WITH_TIMEOUT(m_rig.gateway->err().contains("decision: ignored"), 10000);
    for (const QByteArray& line : m_rig.gateway->err().split('\n')) {
        QVERIFY2(line.size() < 400, line.left(400).constData());
        if (line.contains("decision: ignored"))
            QVERIFY2(QString::fromUtf8(line).contains(said), line.constData());
    }
}

QTEST_GUILESS_MAIN(TestGatewayRequests)
#include "tst_gateway_requests.moc"
