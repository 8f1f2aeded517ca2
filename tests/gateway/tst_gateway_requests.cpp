// The bus's request queue end to end: korvel-gateway, korvel-sim and mosquitto as processes.
// Polling goes on whatever waits; a full queue answers busy, a lost port port-lost, a request
// past its time expired, and none of them reaches a terminal.
#include <QElapsedTimer>
#include <QTest>

#include "tests/gateway/GatewayFixture.h"

using namespace korvel::gwtest;

namespace {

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

private:
    bool startAll(const QByteArray& bus);
    // The responses so far, by transaction.
    QMap<QString, QJsonObject> responses();
    MqttRig m_rig;
};

void TestGatewayRequests::initTestCase() {
    if (!Broker::available()) QSKIP(MqttRig::kNoBroker);
}

void TestGatewayRequests::init() { QVERIFY(m_rig.start()); }

void TestGatewayRequests::cleanup() { m_rig.stop(); }

bool TestGatewayRequests::startAll(const QByteArray& bus) {
    const QString conf = m_rig.dir->filePath(QStringLiteral("gateway.ini"));
    QFile f(conf);
    if (!f.open(QIODevice::WriteOnly)) return false;
    f.write("[gateway]\nname = t1\ndata = " + m_rig.dir->path().toUtf8() +
            "/data\nmqtt = " + m_rig.broker->url().toUtf8() + "\n[hall]\n" + bus);
    f.close();
    if (!m_rig.gateway->start({QStringLiteral("--config"), conf})) return false;
    return QTest::qWaitFor([this] { return m_rig.sub->last("korvel/t1/state") == "online"; },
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

QTEST_GUILESS_MAIN(TestGatewayRequests)
#include "tst_gateway_requests.moc"
