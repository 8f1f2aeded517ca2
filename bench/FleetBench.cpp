/*
 * Runs a fleet of korvel-gateway processes against a private mosquitto broker, a private
 * PostgreSQL and a persistent mosquitto_sub; each gateway polls two paced korvel-sim buses of
 * eight terminals. Fleet::run sets up the services before the members, because each gateway's
 * config names the broker URL and the database conninfo. It then starts a one-second traffic timer
 * and goes through the phases in a fixed order: warm-up, database outage, broker outage, killing
 * the last gateway, a settling period, steady figures, drain, and the exactly-once check. The
 * phases share the member list, the counters the traffic timer raises and the wall-clock marks
 * taken along the way. If any phase fails, the run ends and the temporary folder stays in place.
 */
#include "bench/FleetBench.h"

#include <signal.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <numeric>

#include "bench/EventLoop.h"
#include "bench/FleetCheck.h"
#include "bench/FleetServices.h"
#include "bench/SimProcess.h"
#include "bench/Stats.h"
#include "gateway/Store.h"

namespace korvel::bench {

namespace {

constexpr int kBuses = 2;
constexpr int kTerminals = 8;  // addresses 150..157 on each bus
constexpr int kFirstAddress = 150;
// The wait between metric reads while a catch-up is being watched.
constexpr int kSampleMs = 250;
// Upper bounds, in ms, on one catch-up and on the drain; the run fails when either is passed.
constexpr int kCatchUpLimitMs = 300000;
constexpr int kDrainLimitMs = 300000;

// How long each phase lasts, in seconds: the real outages, or seconds for a try-out.
struct Phases {
    int warmUp, database, broker, afterKill;
};
// The real set is a 20 s warm-up, 60 s without the database, 30 s without the broker and 10 s
// after the kill. The quick set keeps the same order with shorter phases and is chosen by
// FleetBench's quick option.
constexpr Phases kRealPhases{20, 60, 30, 10};
constexpr Phases kQuickPhases{5, 10, 5, 5};

// Unix seconds with millisecond resolution, the same scale as the PostgreSQL epoch values and the
// subscriber's arrival stamps it is compared with.
double nowEpochS() { return double(QDateTime::currentMSecsSinceEpoch()) / 1000; }

void say(const QString& text) { std::fprintf(stderr, "korvel-bench: fleet: %s\n", qPrintable(text)); }

// One gateway of the fleet: its folder, its status port, its two simulated buses.
struct Member {
    QString name;
    QString dir;
    // The loopback port of the status server, from freeLoopbackPort. It is kept across a restart,
    // so startMember writes the same config again.
    quint16 http = 0;
    SimProcess sims[kBuses];
    FleetChild process;
    double cpu0 = 0, polls0 = 0;  // at the end of the warm-up
    // Set for the killed gateway. Its CPU and poll counters start over with the new process, so
    // steadyFigures leaves it out.
    bool restarted = false;
};

// The state of one sink over a catch-up: what each gateway had pending and had delivered when
// the far end came back.
struct CatchUp {
    QByteArray label;  // sink="postgres" or sink="mqtt"
    // Indexed like m_members: one entry per gateway, in member order.
    std::vector<double> backlog0, delivered0;
};

class Fleet {
public:
    Fleet(const BenchSetup& setup, const FleetBench& options)
        : m_setup(setup), m_options(options), m_phases(options.quick ? kQuickPhases : kRealPhases) {}
    bool run(Report& report);

private:
    bool startServices();
    bool startMember(Member& m);
    void traffic();
    bool startCatchUp(CatchUp* c, const QByteArray& sink);
    bool waitCaughtUp(const CatchUp& c, double* seconds);
    bool databaseOutage(Report& report);
    bool brokerOutage(Report& report);
    bool killOne();
    bool drain();
    bool check(Report& report);
    void steadyFigures(Report& report);
    QByteArray metrics(const Member& m) const { return httpGet(m.http, QStringLiteral("/metrics")); }
    QString subscriberFile() const { return m_dir.filePath(QStringLiteral("subscriber.txt")); }

    const BenchSetup& m_setup;
    const FleetBench& m_options;
    const Phases m_phases;
    // Kept when a run fails and removed only when the whole run passes.
    QTemporaryDir m_dir{QDir::tempPath() + QStringLiteral("/korvel-fleet-XXXXXX")};
    FleetBroker m_broker;
    FleetDatabase m_database;
    FleetChild m_subscriber;
    std::vector<std::unique_ptr<Member>> m_members;
    QTimer m_traffic;
    // The number of traffic ticks so far; it picks which terminal gets which line.
    int m_turn = 0;
    // Shared by every bus of every gateway, so each card number is used only once across the
    // fleet.
    qint64 m_cards = 0;
    qint64 m_made = 0;  // log records, cards and keypad codes put into the terminals
    // Control lines answered with nothing or with an error; they are reported as a note, not as a
    // failure.
    int m_trafficErrors = 0;
    double m_steady0 = 0;   // wall microseconds at the end of the warm-up
    double m_traffic0 = 0;  // and at the start of the traffic
    double m_trafficS = 0;  // how long the traffic ran
};

// The broker, the database and the subscriber must all be up before any gateway starts.
bool Fleet::startServices() {
    if (!m_dir.isValid()) return false;
    m_dir.setAutoRemove(false);  // kept for a look when something fails; removed at success
    if (!m_broker.start(m_dir.path())) {
        say(QStringLiteral("mosquitto did not start"));
        return false;
    }
    if (!m_database.create(m_dir.path())) {
        say(QStringLiteral("PostgreSQL: ") + m_database.error());
        return false;
    }
    // The persistent subscriber: QoS 1, its session kept (-c) across the broker's restart.
    QString sub = QStandardPaths::findExecutable(QStringLiteral("mosquitto_sub"));
    // The subscriber writes one line per message to subscriberFile(): arrival time, topic and
    // payload (-F "%U %t %p"). lateArrivals and subscriberCopies parse that layout. The client id
    // includes the bench's pid.
    if (sub.isEmpty() ||
        !m_subscriber.start(sub,
                            {"-h", "127.0.0.1", "-p", QString::number(m_broker.port()), "-q", "1",
                             "-c", "-i", QStringLiteral("korvel-fleet-%1").arg(::getpid()), "-F",
                             "%U %t %p", "-t", "korvel/+/+/+/event", "-t", "korvel/+/+/+/log"},
                            subscriberFile())) {
        say(QStringLiteral("mosquitto_sub did not start"));
        return false;
    }
    return true;
}

// Writes the gateway's ini file into its folder and starts korvel-gateway on it. killOne also uses
// it to restart a gateway on the same folder, store and port. For the first bus, the section reads
// [bus1] with addresses 150-157 on the pty of sims[0].
bool Fleet::startMember(Member& m) {
    QString config = QStringLiteral("[gateway]\nname = %1\ndata = %2/data\nmqtt = %3\npostgres = "
                                    "%4\nhttp = 127.0.0.1:%5\n")
                         .arg(m.name, m.dir, m_broker.url(), m_database.conninfo())
                         .arg(m.http);
    for (int b = 0; b < kBuses; ++b)
        config += QStringLiteral("[bus%1]\nport = %2\naddresses = %3-%4\n")
                      .arg(b + 1)
                      .arg(QString::fromStdString(m.sims[b].path()))
                      .arg(kFirstAddress)
                      .arg(kFirstAddress + kTerminals - 1);
    QFile f(m.dir + QStringLiteral("/gateway.ini"));
    if (!f.open(QIODevice::WriteOnly)) return false;
    f.write(config.toUtf8());
    f.close();
    return m.process.start(QString::fromStdString(m_setup.binDir) + QStringLiteral("/korvel-gateway"),
                           {"--config", f.fileName()}, m.dir + QStringLiteral("/gateway.log"));
}

// Each second, on each bus: log records at one terminal, a card (which writes a log record too)
// at the next, a keypad code at the one after; the terminals taken in turn.
void Fleet::traffic() {
    // at(k) picks the terminal k places after the turn's own. On turn 1 the logs go to 151, the
    // card to 152 and the key code to 153; on turn 8 they go to 150, 151 and 152.
    const int turn = ++m_turn;
    for (const auto& m : m_members) {
        for (SimProcess& sim : m->sims) {
            const auto at = [&](int k) {
                return QStringLiteral("@%1 ").arg(kFirstAddress + (turn + k) % kTerminals).toStdString();
            };
            char card[16];
            // The card number is F plus seven hex digits: the 26th card is F000001A.
            std::snprintf(card, sizeof card, "F%07llX", static_cast<unsigned long long>(++m_cards));
            const std::string lines[] = {at(0) + "logs " + std::to_string(m_options.logsPerSecond),
                                         at(1) + "card " + card, at(1) + "remove",
                                         at(2) + "key " + std::to_string(1000 + turn % 9000)};
            for (const std::string& line : lines) {
                const std::vector<std::string> answer = sim.control(line);
                // rfind with a position of 0 tests whether the answer starts with "error".
                if (answer.empty() || answer[0].rfind("error", 0) == 0) ++m_trafficErrors;
            }
            // This is counted even when a control line was refused.
            m_made += m_options.logsPerSecond + 3;  // the records, the card, its record, the code
        }
    }
}
// Records, for each gateway in member order, the backlog and the delivered total of one sink at
// the moment the far end is back. An unreadable status page makes the catch-up fail.
bool Fleet::startCatchUp(CatchUp* c, const QByteArray& sink) {
    c->label = "sink=\"" + sink + "\"";
    for (const auto& m : m_members) {
        const QByteArray text = metrics(*m);
        if (text.isEmpty()) return false;
        c->backlog0.push_back(metricSum(text, "korvel_gateway_outbox_backlog", c->label));
        c->delivered0.push_back(metricSum(text, "korvel_gateway_sink_delivered_total", c->label));
    }
    return true;
}

// Waits until every gateway delivered what it had pending when the far end came back (the
// sinks deliver oldest first, so as many deliveries since as were pending then); the seconds.
bool Fleet::waitCaughtUp(const CatchUp& c, double* seconds) {
    const double t0 = wallUs();
    const bool done = waitFor(
        [&] {
            // Each check first runs the event loop for kSampleMs, so the traffic timer keeps
            // firing during the catch-up.
            runFor(kSampleMs);
            for (size_t i = 0; i < m_members.size(); ++i) {
                const double delivered =
                    metricSum(metrics(*m_members[i]), "korvel_gateway_sink_delivered_total", c.label);
                // With 500 pending and 1200 delivered at the start, a gateway counts as caught up
                // once its delivered total reaches 1700.
                if (delivered - c.delivered0[i] < c.backlog0[i]) return false;
            }
            return true;
        },
        kCatchUpLimitMs);
    *seconds = (wallUs() - t0) / 1e6;
    return done;
}

// The database stopped with pg_ctl for a while, started again on its port: how fast the items
// stored meanwhile go in, and how long until every gateway's backlog is gone.
bool Fleet::databaseOutage(Report& report) {
    say(QStringLiteral("database stopped for %1 s").arg(m_phases.database));
    if (!m_database.stop()) return false;
    runFor(m_phases.database * 1000);
    if (!m_database.start()) return false;
    // The wall time of the restart; the query below uses it to split rows into before and after.
    const double back = nowEpochS();
    CatchUp c;
    double seconds = 0;
    if (!startCatchUp(&c, "postgres") || !waitCaughtUp(c, &seconds)) {
        say(QStringLiteral("the database's backlog did not go within %1 s").arg(kCatchUpLimitMs / 1000));
        return false;
    }
    // The rows taken before the database came back and inserted after: the backlog.
    const auto spans = m_database.rows(
        QStringLiteral("SELECT gateway, count(*), extract(epoch FROM max(inserted) - min(inserted)), "
                       "extract(epoch FROM min(inserted)), extract(epoch FROM max(inserted)) "
                       "FROM korvel_items WHERE received < to_timestamp(%1) AND inserted >= "
                       "to_timestamp(%1) GROUP BY gateway")
            .arg(back, 0, 'f', 3));
    // Each result row holds the gateway in column 0, the count in 1, the span in seconds in 2, and
    // the first and last insert times in 3 and 4. first and last cover all gateways. Each span has
    // a floor of 1 ms, so a gateway with a single row does not divide by zero.
    double rows = 0, first = 1e18, last = 0;
    std::vector<double> perGateway;
    for (const QStringList& s : spans) {
        rows += s[1].toDouble();
        first = std::min(first, s[3].toDouble());
        last = std::max(last, s[4].toDouble());
        perGateway.push_back(s[1].toDouble() / std::max(s[2].toDouble(), 1e-3));
    }
    const double backlog = std::accumulate(c.backlog0.begin(), c.backlog0.end(), 0.0);
    // For example, 4000 rows inserted between 100.0 s and 108.0 s give 500 items/s.
    const double fleetRate = rows / std::max(last - first, 1e-3);
    const std::string section = "fleet: database stopped " + std::to_string(m_phases.database) + " s";
    report.row(section, "items pending when it came back", backlog, "items");
    report.row(section, "backlog gone after", seconds, "s");
    // How long after the restart the first held-back row was inserted.
    report.row(section, "first backlog row after it came back", first - back, "s");
    report.row(section, "items/s into PostgreSQL, fleet, first to last backlog row", fleetRate, "1/s");
    report.row(section, "items/s into PostgreSQL, one gateway (median)", median(perGateway), "1/s");
    report.result("fleet_pg_backlog_items", backlog);
    report.result("fleet_backlog_gone_s", seconds);
    report.result("fleet_pg_reconnect_s", first - back);
    report.result("fleet_pg_catchup_items_per_s", fleetRate);
    report.result("fleet_pg_catchup_items_per_s_per_gateway", median(perGateway));
    return true;
}

// Arrival times (Unix seconds) of the subscriber's messages that the gateways received before
// `before`, from `since` on.
std::vector<double> lateArrivals(const QString& file, double since, double before) {
    // Parses the subscriber's "arrival topic payload" lines: a and b are the first two spaces, and
    // the payload's "time" field is when the gateway received the item. Lines without two spaces,
    // lines that arrived before `since`, and payloads without a valid time are skipped.
    std::vector<double> times;
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) return times;
    while (!f.atEnd()) {
        const QByteArray line = f.readLine();
        const qsizetype a = line.indexOf(' '), b = line.indexOf(' ', a + 1);
        if (a < 0 || b < 0) continue;
        const double arrival = line.left(a).toDouble();
        if (arrival < since) continue;
        const QJsonObject o = QJsonDocument::fromJson(line.mid(b + 1)).object();
        const QDateTime received = QDateTime::fromString(o.value("time").toString(), Qt::ISODateWithMs);
        if (received.isValid() && double(received.toMSecsSinceEpoch()) / 1000 < before)
            times.push_back(arrival);
    }
    return times;
}

// The broker stopped and started again with its persistence: how fast the kept items reach the
// persistent subscriber, and how long until the gateways' backlogs are gone.
bool Fleet::brokerOutage(Report& report) {
    say(QStringLiteral("broker stopped for %1 s").arg(m_phases.broker));
    m_broker.stop();
    runFor(m_phases.broker * 1000);
    // Started again on the same folder, which holds its persisted state.
    if (!m_broker.start(m_dir.path())) return false;
    const double back = nowEpochS();
    CatchUp c;
    double seconds = 0;
    if (!startCatchUp(&c, "mqtt") || !waitCaughtUp(c, &seconds)) {
        say(QStringLiteral("the broker's backlog did not go within %1 s").arg(kCatchUpLimitMs / 1000));
        return false;
    }
    runFor(1000);  // the subscriber's last messages of the backlog
    // Both bounds are the restart time, which keeps the messages the gateways took in before the
    // broker returned and that reached the subscriber after it.
    const std::vector<double> times = lateArrivals(subscriberFile(), back, back);
    const double span = times.empty() ? 0
                                      : *std::max_element(times.begin(), times.end()) -
                                            *std::min_element(times.begin(), times.end());
    // With no such messages, the span is 0 and the rate comes out as 0.
    const double rate = double(times.size()) / std::max(span, 1e-3);
    const std::string section = "fleet: broker stopped " + std::to_string(m_phases.broker) + " s";
    report.row(section, "items pending when it came back",
               std::accumulate(c.backlog0.begin(), c.backlog0.end(), 0.0), "items");
    report.row(section, "backlog gone after", seconds, "s");
    report.row(section, "messages/s at the subscriber, first to last of the backlog", rate, "1/s");
    report.result("fleet_mqtt_backlog_gone_s", seconds);
    report.result("fleet_mqtt_catchup_msgs_per_s", rate);
    return true;
}

// The last gateway killed with SIGKILL and started again on the same store.
bool Fleet::killOne() {
    // The last member is the one killed; its restarted flag keeps it out of steadyFigures.
    Member& m = *m_members.back();
    say(QStringLiteral("%1 killed and started again").arg(m.name));
    // SIGKILL gives the gateway no chance to shut down; the later check shows whether its stored
    // items still reach both sinks.
    m.process.stop(SIGKILL);
    m.restarted = true;
    return startMember(m);
}

// Traffic stopped: every terminal emptied, every gateway's backlog gone on both sinks.
bool Fleet::drain() {
    // The timer stops first, so no new items arrive and the terminals and backlogs can only
    // shrink. m_trafficS measures the traffic up to this point.
    m_traffic.stop();
    m_trafficS = (wallUs() - m_traffic0) / 1e6;
    say(QStringLiteral("traffic stopped; waiting for the terminals and the backlogs to empty"));
    const auto terminalsEmpty = [&] {
        for (const auto& m : m_members)
            for (SimProcess& sim : m->sims)
                for (int t = 0; t < kTerminals; ++t) {
                    const std::vector<std::string> s = sim.control(
                        QStringLiteral("@%1 state").arg(kFirstAddress + t).toStdString());
                    // The spaces on both sides make the test match the whole field and its value,
                    // so neither a longer key nor a longer number starting with 0 counts.
                    if (s.empty() || s[0].find(" logs=0 ") == std::string::npos ||
                        s[0].find(" queued=0 ") == std::string::npos)
                        return false;
                }
        return true;
    };
    const auto backlogsGone = [&] {
        for (const auto& m : m_members) {
            const QByteArray text = metrics(*m);
            // No label here: the backlog summed over both sinks must be zero.
            if (text.isEmpty() || metricSum(text, "korvel_gateway_outbox_backlog") > 0) return false;
        }
        return true;
    };
    // Checked once a second for up to kDrainLimitMs.
    return waitFor([&] { runFor(1000); return terminalsEmpty() && backlogsGone(); }, kDrainLimitMs);
}

// CPU per 1000 polls, polls per second and resident memory of the gateways that ran the whole
// time, from the end of the warm-up to now.
void Fleet::steadyFigures(Report& report) {
    // Counted from m_steady0, so both outages, the kill and the settling time all fall inside the
    // window.
    const double seconds = (wallUs() - m_steady0) / 1e6;
    std::vector<double> cpuPer1000, cpuPerS, pollsPerS, rss;
    for (const auto& m : m_members) {
        if (m->restarted) continue;
        const double polls = metricSum(metrics(*m), "korvel_gateway_polls_total") - m->polls0;
        const double cpu = processCpuS(m->process.pid()) - m->cpu0;
        // Polls are floored at 1, so a gateway that made no polls still gives a figure (its CPU
        // seconds times 1000) instead of dividing by zero.
        cpuPer1000.push_back(cpu / std::max(polls, 1.0) * 1000);
        cpuPerS.push_back(cpu / seconds);
        pollsPerS.push_back(polls / seconds);
        rss.push_back(processRssMb(m->process.pid()));
    }
    // For example, 200 polls/s per gateway is 100 per bus, so a bus's eight terminals take 8 / 100
    // * 1000 = 80 ms per cycle.
    const double perBus = median(pollsPerS) / kBuses;
    const std::string section = "fleet: one gateway, " + std::to_string(kBuses) + " buses of " +
                                std::to_string(kTerminals) + " terminals, over " +
                                std::to_string(int(seconds)) + " s (median of the gateways)";
    report.row(section, "polls/s", median(pollsPerS), "1/s");
    report.row(section, "poll cycle of a bus", kTerminals / std::max(perBus, 1e-3) * 1000, "ms");
    report.row(section, "CPU s per 1000 polls", median(cpuPer1000), "s");
    report.row(section, "CPU s per s (polls, items, both sinks)", median(cpuPerS), "s/s");
    report.row(section, "resident memory, largest gateway", *std::max_element(rss.begin(), rss.end()), "MB");
    report.result("fleet_polls_per_s_per_gateway", median(pollsPerS));
    report.result("fleet_poll_cycle_ms", kTerminals / std::max(perBus, 1e-3) * 1000);
    report.result("fleet_cpu_s_per_1000_polls", median(cpuPer1000));
    report.result("fleet_cpu_s_per_s_per_gateway", median(cpuPerS));
    report.result("fleet_rss_mb_per_gateway", *std::max_element(rss.begin(), rss.end()));
}

// The subscriber's event and log messages, by gateway and seq.
std::vector<FleetCopy> subscriberCopies(const QString& file) {
    // Uses the same line layout as lateArrivals, with b as the second space. Lines without it, or
    // whose payload has no seq, are skipped. The store id is left empty, since only the gateway
    // and the seq come from the message.
    std::vector<FleetCopy> copies;
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) return copies;
    while (!f.atEnd()) {
        const QByteArray line = f.readLine();
        const qsizetype b = line.indexOf(' ', line.indexOf(' ') + 1);
        const QJsonObject o = QJsonDocument::fromJson(line.mid(b + 1)).object();
        if (b > 0 && o.contains("seq"))
            copies.push_back({o.value("gateway").toString(), {}, o.value("seq").toInteger()});
    }
    return copies;
}

// The gateways stopped, their stores read; each item in PostgreSQL exactly once and at the
// subscriber.
bool Fleet::check(Report& report) {
    // Stops each gateway and reads its store. The resulting seq sets, the database rows and the
    // subscriber's copies are then handed to checkFleet.
    std::map<QString, FleetStore> stores;
    for (const auto& m : m_members) {
        // The gateway is stopped first, so nothing is written to its store while it is read.
        m->process.stop(SIGTERM);
        gateway::Store store;
        if (!store.open(m->dir + QStringLiteral("/data"), false, false)) {
            say(m->name + QStringLiteral(": the store cannot be read: ") + store.error());
            return false;
        }
        FleetStore& s = stores[m->name];
        s.storeId = store.storeId();
        // Reads pages of up to 10000 items, each starting after the last seq of the page before,
        // until a page comes back empty.
        for (qint64 after = 0;;) {
            const QList<gateway::StoredItem> page = store.items(after, 0, 10000);
            if (page.isEmpty()) break;
            for (const gateway::StoredItem& item : page) s.seqs.insert(item.seq);
            after = page.last().seq;
        }
    }
    std::vector<FleetCopy> rows;
    for (const QStringList& r : m_database.rows(QStringLiteral("SELECT gateway, store_id, seq FROM korvel_items")))
        rows.push_back({r[0], r[1], r[2].toLongLong()});
    // The broker has acknowledged every item; the subscriber gets the last ones a moment later.
    FleetCheckResult result;
    // Retried each second for up to 30 s until no subscriber copy is missing. On a time-out, the
    // last result is the one judged.
    waitFor(
        [&] {
            runFor(1000);
            result = checkFleet(stores, rows, subscriberCopies(subscriberFile()));
            return result.mqttMissing == 0;
        },
        30000);
    m_subscriber.stop(SIGTERM);
    const bool passed = result.passed();
    say(QStringLiteral("exactly once: %1: %2")
            .arg(passed ? QStringLiteral("PASSED") : QStringLiteral("FAILED"),
                 QString::fromStdString(result.summary())));
    const std::string section = "fleet: every stored item";
    report.row(section, "items stored by the fleet", double(result.storeItems), "items");
    report.row(section, "items put into the terminals", double(m_made), "items");
    report.row(section, "in PostgreSQL once and at the subscriber", passed ? 1 : 0, "", "1", passed);
    report.note("fleet: " + result.summary());
    report.result("fleet_items_total", double(result.storeItems));
    // What the gateways stored per second while the traffic ran, each.
    report.result("fleet_items_per_s_per_gateway",
                  double(result.storeItems) / std::max(m_trafficS, 1.0) / double(stores.size()));
    report.result("fleet_mqtt_repeats", double(result.mqttRepeats));
    report.result("fleet_exactly_once", passed ? 1 : 0);
    return passed;
}

// The first three fields of /proc/loadavg (the 1, 5 and 15 minute load averages), or empty when
// the file cannot be read.
QString loadAverage() {
    QFile f(QStringLiteral("/proc/loadavg"));
    return f.open(QIODevice::ReadOnly) ? QString::fromLatin1(f.readAll()).section(' ', 0, 2) : QString();
}

bool Fleet::run(Report& report) {
    report.note("fleet: load average at the start " + loadAverage().toStdString());
    if (!startServices()) return false;
    // Each simulator paces its line at 115200 baud with a turnaround of 2 and answers on addresses
    // 150..157, the range that each bus section names.
    std::vector<std::string> simArgs{"--pace", "--baud", "115200", "--turnaround", "2"};
    for (int t = 0; t < kTerminals; ++t) {
        simArgs.push_back("--address");
        simArgs.push_back(std::to_string(kFirstAddress + t));
    }
    for (int i = 0; i < m_options.gateways; ++i) {
        auto m = std::make_unique<Member>();
        // Names run gw01, gw02 and so on: two digits, zero-padded.
        m->name = QStringLiteral("gw%1").arg(i + 1, 2, 10, QLatin1Char('0'));
        m->dir = m_dir.filePath(m->name);
        m->http = freeLoopbackPort();
        QDir().mkpath(m->dir);
        for (SimProcess& sim : m->sims) {
            std::string error;
            if (!sim.start(m_setup.simProgram(), simArgs, &error)) {
                say(QString::fromStdString(error));
                return false;
            }
        }
        if (!startMember(*m)) return false;
        m_members.push_back(std::move(m));
    }
    // A gateway counts as up once its /metrics returns anything; every gateway must be up within
    // 30 s.
    if (!waitFor([&] {
            return std::all_of(m_members.begin(), m_members.end(),
                               [&](const auto& m) { return !metrics(*m).isEmpty(); });
        }, 30000)) {
        say(QStringLiteral("a gateway's status server did not answer"));
        return false;
    }
    say(QStringLiteral("%1 gateways, %2 terminals, in %3").arg(m_members.size()).arg(m_members.size() * kBuses * kTerminals).arg(m_dir.path()));
    QObject::connect(&m_traffic, &QTimer::timeout, [this] { traffic(); });
    m_traffic.start(1000);
    // Marks the start of the traffic; drain measures m_trafficS from it, and check uses that for
    // the per-second item rate.
    m_traffic0 = wallUs();
    runFor(m_phases.warmUp * 1000);
    // The baselines are taken after the warm-up, so start-up polls and CPU stay out of the steady
    // figures.
    for (const auto& m : m_members) {
        m->cpu0 = processCpuS(m->process.pid());
        m->polls0 = metricSum(metrics(*m), "korvel_gateway_polls_total");
    }
    m_steady0 = wallUs();
    // The phases short-circuit: a failed outage skips the rest and leaves the folder in place.
    if (!databaseOutage(report) || !brokerOutage(report) || !killOne()) return false;
    runFor(m_phases.afterKill * 1000);
    // Taken while the traffic still runs, before drain stops it.
    steadyFigures(report);
    if (!drain()) {
        say(QStringLiteral("the terminals or the backlogs did not empty"));
        return false;
    }
    const bool passed = check(report);
    report.note("fleet: load average at the end " + loadAverage().toStdString());
    if (m_trafficErrors) report.note("fleet: " + std::to_string(m_trafficErrors) + " control lines refused");
    if (passed) m_dir.setAutoRemove(true);
    return passed;
}

}  // namespace

// Needs mosquitto_sub on the PATH and an installed PostgreSQL; without them, a note explains why
// there are no fleet figures and the run fails.
bool FleetBench::run(Report& report) {
    if (QStandardPaths::findExecutable(QStringLiteral("mosquitto_sub")).isEmpty() ||
        !FleetDatabase::installed()) {
        report.note("fleet: needs mosquitto, mosquitto_sub and PostgreSQL 15");
        return false;
    }
    Fleet fleet(m_setup, *this);
    return fleet.run(report);
}

}  // namespace korvel::bench
