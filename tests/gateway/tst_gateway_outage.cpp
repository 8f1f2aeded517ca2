#include <QRandomGenerator>
#include <QSet>
#include <QTest>

#include "tests/gateway/GatewayFixture.h"

using namespace korvel::gwtest;

namespace {

// The log records a subscriber saw, per terminal, repeats dropped by seq; false when a terminal's
// seqs went backwards (out of order) after dropping repeats.
struct Received {
    QMap<int, QList<QByteArray>> records;  // address -> records in arrival order
    int repeats = 0;
    bool inOrder = true;
};

Received received(Subscriber& sub) {
    Received r;
    QSet<qint64> seen;
    QMap<int, qint64> lastSeq;
    for (const Message& m : sub.on("/log")) {
        const QJsonObject o = m.json();
        const qint64 seq = o["seq"].toInteger();
        if (seen.contains(seq)) {
            ++r.repeats;
            continue;
        }
        seen.insert(seq);
        const int address = o["address"].toInt();
        if (seq < lastSeq.value(address)) r.inOrder = false;
        lastSeq[address] = seq;
        r.records[address] << o["record"].toString().toLatin1();
    }
    return r;
}

}  // namespace

// Nothing lost when the broker goes away for a while, nor when the gateway is killed again and
// again: everything ends in the store and on the broker, in order per terminal.
class TestGatewayOutage : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void brokerDownThirtySeconds();
    void killedTwentyTimes();
};

void TestGatewayOutage::initTestCase() {
    if (!Broker::available())
        QSKIP(
            "mosquitto and mosquitto_sub are not installed (apt-get install mosquitto "
            "mosquitto-clients): the gateway's MQTT tests need a real broker");
}

// The broker stops for 30 s while records keep coming: the bus is polled and every record
// acknowledged throughout; afterwards every record reaches the subscriber, in order.
void TestGatewayOutage::brokerDownThirtySeconds() {
    QTemporaryDir dir;
    Broker broker;
    QVERIFY(broker.start(dir.path()));
    Subscriber sub;
    QVERIFY(sub.start(broker.port()));
    Sim sim;
    QVERIFY(sim.start({"--address", "150", "--address", "151"}));
    GatewayRun gateway;
    QVERIFY(gateway.start({"-p", sim.name(), "--addresses", "150,151", "--interval", "20", "--data",
                           dir.path() + "/data", "--mqtt", broker.url(), "--name", "o1"}));
    QTRY_COMPARE_WITH_TIMEOUT(sub.last("korvel/o1/state"), QByteArray("online"), 10000);
    QCOMPARE(sim.control("@150 logs 20").trimmed(), QByteArray("ok"));
    QTRY_COMPARE_WITH_TIMEOUT(received(sub).records.value(150).size(), 20, 10000);

    broker.stop();
    QTRY_VERIFY_WITH_TIMEOUT(gateway.err().contains("broker: "), 5000);
    // Records keep coming for 30 s while the broker is away.
    const int batches = feedLogsFor({{&sim, 150}, {&sim, 151}}, 30000);
    QVERIFY(batches > 0);
    QVERIFY(broker.start(dir.path()));
    const int total150 = 20 + 10 * batches, total151 = 10 * batches;
    QTRY_VERIFY_WITH_TIMEOUT(received(sub).records.value(150).size() == total150 &&
                                 received(sub).records.value(151).size() == total151,
                             30000);
    const Received r = received(sub);
    QVERIFY(r.inOrder);
    QVERIFY(countsUp(r.records[150], 1, total150));
    QVERIFY(countsUp(r.records[151], 1, total151));
    gateway.kill(SIGTERM);
    QVERIFY(gateway.waitForEnd(10000));
    // What the gateway said, for an end that is not a clean exit.
    QVERIFY2(gateway.exitCode() == 0, gateway.err().right(4000).constData());
}

// SIGKILL at 20 random moments while 500 records are taken: every record in the store once, and
// on the broker at least once (repeats only of the same seq), in order per terminal.
void TestGatewayOutage::killedTwentyTimes() {
    QTemporaryDir dir;
    Broker broker;
    QVERIFY(broker.start(dir.path()));
    Subscriber sub;
    QVERIFY(sub.start(broker.port()));
    Sim sim;
    QVERIFY(sim.start({"--address", "150", "--address", "151"}));
    QCOMPARE(sim.control("@150 logs 250").trimmed(), QByteArray("ok"));
    QCOMPARE(sim.control("@151 logs 250").trimmed(), QByteArray("ok"));
    const QStringList args{"-p",         sim.name(),   "--addresses", "150,151",
                           "--interval", "10",         "--data",      dir.path() + "/data",
                           "--mqtt",     broker.url(), "--name",      "k1"};
    QRandomGenerator random(22);
    for (int kill = 0; kill < 20; ++kill) {
        GatewayRun gateway;
        QVERIFY(gateway.start(args));
        QTest::qWait(int(random.bounded(80, 400)));  // a random moment, on purpose
        gateway.kill(SIGKILL);
    }
    GatewayRun last;
    QVERIFY(last.start(args));
    QTRY_VERIFY_WITH_TIMEOUT(sim.control("@150 state").contains(" logs=0 ") &&
                                 sim.control("@151 state").contains(" logs=0 "),
                             60000);
    QTRY_VERIFY_WITH_TIMEOUT(received(sub).records.value(150).size() >= 250 &&
                                 received(sub).records.value(151).size() >= 250,
                             30000);
    last.kill(SIGTERM);
    QVERIFY(last.waitForEnd(10000));
    // What the gateway said, for an end that is not a clean exit.
    QVERIFY2(last.exitCode() == 0, last.err().right(4000).constData());

    const QList<QJsonObject> rows = exported(dir.path() + "/data");
    QMap<int, QList<QByteArray>> stored;
    for (const QJsonObject& o : rows) {
        stored[o["address"].toInt()] << o["record"].toString().toLatin1();
        QCOMPARE(o["sinks"].toString(), QStringLiteral("mqtt=sent"));
    }
    QVERIFY2(countsUp(stored[150], 1, 250), "every record stored once, in order");
    QVERIFY2(countsUp(stored[151], 1, 250), "every record stored once, in order");
    const Received r = received(sub);
    QVERIFY(r.inOrder);
    QVERIFY(countsUp(r.records[150], 1, 250));
    QVERIFY(countsUp(r.records[151], 1, 250));
    qInfo("repeats on the broker (same seq): %d", r.repeats);
}

QTEST_GUILESS_MAIN(TestGatewayOutage)
#include "tst_gateway_outage.moc"
