#include <QJsonArray>
#include <QSignalSpy>
#include <QTest>

#include "GatewayFixture.h"
#include "gateway/CommandLine.h"
#include "gateway/Gateway.h"
#include "gateway/Metrics.h"
#include "gateway/Sink.h"
#include "gateway/Status.h"
#include "gateway/StatusJson.h"
#include "gateway/Store.h"

using namespace korvel::gateway;
using namespace korvel::gwtest;

namespace {

// A sink known only through the interface: it keeps what it is given in memory. While away it
// takes nothing, and a stop asked while it is away waits until it is back.
class MemorySink : public Sink {
public:
    QString name() const override { return QStringLiteral("memory"); }
    bool open(const QString& dataDir, QString* error) override {
        if (m_store.open(dataDir, true, false)) return true;
        *error = m_store.error();
        return false;
    }
    void start() override { setPresent(true); }
    void stop() override {
        m_stopAsked = true;
        finishIfPresent();
    }
    void kick() override {
        if (!m_present) return;
        for (;;) {
            const QList<StoredItem> items = m_store.pending(name(), 0, 7);
            if (items.isEmpty()) return;
            QList<qint64> seqs;
            for (const StoredItem& item : items) seqs << item.seq;
            if (!m_store.markSent(name(), seqs)) return emit failed(m_store.error());
            m_items += items;
            countDelivered(items.size());
        }
    }
    void setPresent(bool present) {
        m_present = present;
        emit connectionChanged(present);
        kick();
        if (m_stopAsked) finishIfPresent();
    }
    QList<qint64> seqs() const {
        QList<qint64> out;
        for (const StoredItem& item : m_items) out << item.seq;
        return out;
    }
    bool stopAsked() const { return m_stopAsked; }

private:
    void finishIfPresent() {
        if (!m_present || m_stopped) return;
        kick();
        m_stopped = true;
        emit stopped();
    }

    Store m_store;
    QList<StoredItem> m_items;
    bool m_present = false;
    bool m_stopAsked = false;
    bool m_stopped = false;
};

// Every stored item's seq, oldest first, as the store holds them.
QList<qint64> storedSeqs(const QString& dir) {
    Store store;
    if (!store.open(dir, false, false)) return {};
    QList<qint64> seqs;
    for (const StoredItem& item : store.items(0, 0, 100000)) seqs << item.seq;
    return seqs;
}

// The memory sink's row of /api/status.
QJsonObject sinkRow(Gateway& gateway) {
    const QJsonArray sinks = statusJson(gateway.status()->snapshot())["sinks"].toArray();
    for (const QJsonValue& s : sinks)
        if (s["name"].toString() == QLatin1String("memory")) return s.toObject();
    return {};
}

// A sample of /metrics, or -1 when it is missing.
double metric(Gateway& gateway, const QByteArray& series) {
    const QByteArray text = metricsText(gateway.status()->snapshot(), ProcessSample());
    for (const QByteArray& line : text.split('\n'))
        if (line.startsWith(series + ' ')) return line.mid(series.size() + 1).toDouble();
    return -1;
}

}  // namespace

// A sink added through the interface alone, in a gateway polling korvel-sim terminals.
class TestGatewaySinks : public QObject {
    Q_OBJECT
private slots:
    void sinkThroughTheInterface();
};

// Every stored item reaches the sink once, in seq order; its connection, backlog and count are
// in the status and the metrics; while it is away the items wait and come when it is back; the
// stop waits for it.
void TestGatewaySinks::sinkThroughTheInterface() {
    Sim sim;
    QVERIFY(sim.start({"--address", "150", "--address", "151"}));
    QTemporaryDir dir;
    const QString data = dir.path() + "/data";
    Flags flags;
    flags["port"] = sim.name();
    flags["addresses"] = "150,151";
    flags["interval"] = "10";
    flags["data"] = data;
    flags["name"] = "t";
    flags["http"] = QStringLiteral("127.0.0.1:%1").arg(freePort());
    GatewayConfig config;
    QCOMPARE(applyFlags(config, flags, "host"), QString());
    Gateway gateway(config);
    auto owned = std::make_unique<MemorySink>();
    MemorySink* sink = owned.get();
    gateway.addSink(std::move(owned));
    QString error;
    QVERIFY2(gateway.start(&error), qPrintable(error));
    QSignalSpy finished(&gateway, &Gateway::finished);
    QCOMPARE(sinkRow(gateway)["connected"].toBool(), true);

    QCOMPARE(sim.control("@150 logs 10").trimmed(), QByteArray("ok"));
    QCOMPARE(sim.control("@151 card 0A0B0C10").trimmed(), QByteArray("ok"));
    QCOMPARE(sim.control("@151 logs 10").trimmed(), QByteArray("ok"));
    QTRY_COMPARE_WITH_TIMEOUT(storedSeqs(data).size(), 22, 20000);  // the card's log record too
    QTRY_COMPARE_WITH_TIMEOUT(sink->seqs(), storedSeqs(data), 10000);
    QCOMPARE(sinkRow(gateway)["backlog"].toInteger(), 0);
    QCOMPARE(metric(gateway, R"(korvel_gateway_sink_delivered_total{sink="memory"})"), 22.0);

    // Away: the items wait in the outbox, visible as its backlog.
    sink->setPresent(false);
    QTRY_COMPARE_WITH_TIMEOUT(sinkRow(gateway)["connected"].toBool(), false, 5000);
    QCOMPARE(metric(gateway, R"(korvel_gateway_sink_connected{sink="memory"})"), 0.0);
    QCOMPARE(sim.control("@150 logs 5").trimmed(), QByteArray("ok"));
    QTRY_COMPARE_WITH_TIMEOUT(sinkRow(gateway)["backlog"].toInteger(), 5, 20000);
    QCOMPARE(metric(gateway, R"(korvel_gateway_outbox_backlog{sink="memory"})"), 5.0);
    QCOMPARE(sink->seqs().size(), 22);

    // Back: what waited comes, after what came before, and nothing twice.
    sink->setPresent(true);
    QTRY_COMPARE_WITH_TIMEOUT(sinkRow(gateway)["backlog"].toInteger(), 0, 5000);
    QCOMPARE(sink->seqs(), storedSeqs(data));
    QCOMPARE(metric(gateway, R"(korvel_gateway_sink_connected{sink="memory"})"), 1.0);

    // A stop while the sink is away: the buses end, then the gateway waits for the sink.
    sink->setPresent(false);
    QCOMPARE(sim.control("@151 logs 3").trimmed(), QByteArray("ok"));
    QTRY_COMPARE_WITH_TIMEOUT(sinkRow(gateway)["backlog"].toInteger(), 3, 20000);
    gateway.stop();
    QTRY_VERIFY_WITH_TIMEOUT(sink->stopAsked(), 10000);
    QCOMPARE(gateway.state(), Gateway::State::StoppingSinks);
    QCOMPARE(finished.size(), 0);
    sink->setPresent(true);
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 10000);
    QCOMPARE(finished.first().first().toInt(), 0);
    QCOMPARE(gateway.state(), Gateway::State::Stopped);
    const QList<qint64> all = storedSeqs(data);
    QCOMPARE(all.size(), 30);
    QCOMPARE(sink->seqs(), all);
}

QTEST_GUILESS_MAIN(TestGatewaySinks)
#include "tst_gateway_sinks.moc"
