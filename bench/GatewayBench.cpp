#include "bench/GatewayBench.h"

#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <cstdio>
#include <memory>

#include "bench/EventLoop.h"
#include "bench/FleetServices.h"
#include "bench/GatewayPageBench.h"
#include "bench/PostgresBench.h"
#include "bench/SimProcess.h"
#include "bench/Stats.h"
#include "gateway/GatewayConfig.h"
#include "gateway/ItemJson.h"
#include "gateway/MqttClient.h"
#include "gateway/Store.h"
#include "link/codec/FrameCodec.h"

namespace korvel::bench {

namespace {

constexpr int kPacedBaud = 115200;
constexpr int kTurnaroundMs = 2;
constexpr int kShortRequest = 8;  // a request frame with a code byte alone
// Cards of the latency figure: of 300 the p99 is the fourth slowest, not the slowest one, which
// is often the first card after the start.
constexpr int kEvents = 300;
constexpr int kDrainRecords = 600;
// mosquitto_pub sends this many in about half a second: long enough for a stable rate on a
// shared machine (3000 took under 0.1 s, a few scheduler slices).
constexpr int kBacklogRecords = 20000;
constexpr int kCpuSeconds = 10;
// What "logs N" makes: 14 clock digits, "0", an 8-digit id.
constexpr int kLogRecordBytes = 23;

// A child process stopped by its pid.
class Child {
public:
    ~Child() { stop(SIGTERM); }
    bool start(const QString& program, const QStringList& args) {
        m_p.start(program, args);
        return m_p.waitForStarted(5000);
    }
    void stop(int number) {
        if (m_p.state() == QProcess::NotRunning) return;
        ::kill(pid_t(m_p.processId()), number);
        if (!m_p.waitForFinished(10000)) {
            ::kill(pid_t(m_p.processId()), SIGKILL);
            m_p.waitForFinished(5000);
        }
    }
    qint64 pid() const { return m_p.processId(); }

private:
    QProcess m_p;
};

class Broker {
public:
    bool start(const QString& dir) {
        if (!m_port) {
            QTcpServer probe;
            probe.listen(QHostAddress::LocalHost, 0);
            m_port = probe.serverPort();
        }
        const QString conf = dir + QStringLiteral("/mosquitto.conf");
        QFile f(conf);
        if (!f.open(QIODevice::WriteOnly)) return false;
        // The subscriber's queue is bounded (1000 messages by default): a backlog published
        // faster than the subscriber takes it would be dropped for it, and never counted.
        f.write(
            QStringLiteral("listener %1 127.0.0.1\nallow_anonymous true\nmax_queued_messages 0\n")
                .arg(m_port)
                .toUtf8());
        f.close();
        m_child = std::make_unique<Child>();
        if (!m_child->start(QStandardPaths::findExecutable(QStringLiteral("mosquitto")),
                            {"-c", conf}))
            return false;
        return waitForListener(m_port, 5000);
    }
    void stop() { m_child.reset(); }
    QString url() const { return QStringLiteral("mqtt://127.0.0.1:%1").arg(m_port); }
    gateway::MqttUrl mqttUrl() const { return {QStringLiteral("127.0.0.1"), m_port, false}; }

private:
    std::unique_ptr<Child> m_child;
    quint16 m_port = 0;
};

// The subscriber: counts and times the messages of one topic filter.
class Subscriber {
public:
    explicit Subscriber(const gateway::MqttUrl& url) {
        gateway::MqttClient::Options o;
        o.url = url;
        o.clientId = QStringLiteral("bench-%1").arg(::getpid());
        m_client = std::make_unique<gateway::MqttClient>(o);
        QObject::connect(
            m_client.get(), &gateway::MqttClient::messageReceived,
            [this](const QByteArray&, const QByteArray&) { m_times.push_back(wallUs()); });
        m_client->subscribe("korvel/#", 1);
    }
    bool start() {
        m_client->start();
        return waitFor([this] { return m_client->isConnected(); }, 5000);
    }
    // Arrival times of the messages on `leaf` topics; the filter is set by the caller.
    const std::vector<double>& times() const { return m_times; }
    void clear() { m_times.clear(); }

private:
    std::unique_ptr<gateway::MqttClient> m_client;
    std::vector<double> m_times;
};

bool startSim(SimProcess& sim, const BenchSetup& setup, const std::vector<std::string>& args) {
    std::string error;
    if (sim.start(setup.simProgram(), args, &error)) return true;
    std::fprintf(stderr, "korvel-bench: %s\n", error.c_str());
    return false;
}

// Says why a part of the section could not run; false.
bool failed(const std::string& why) {
    std::fprintf(stderr, "korvel-bench: gateway: %s\n", why.c_str());
    return false;
}

QString gatewayProgram(const BenchSetup& setup) {
    return QString::fromStdString(setup.binDir) + QStringLiteral("/korvel-gateway");
}

// Polls terminal 150 of `sim` has answered so far.
double terminalPolls(SimProcess& sim) {
    // One line for the terminal, then the line's and the faults' lines.
    const std::vector<std::string> c = sim.control("counters", 3);
    const std::string& line = c.empty() ? std::string() : c[0];
    const size_t at = line.find("11:");
    return at == std::string::npos ? 0.0 : std::stod(line.substr(at + 3));
}

// Polls per second of terminal 150 of `sim` over `ms`.
double pollRate(SimProcess& sim, double ms) {
    const double p0 = terminalPolls(sim), t0 = wallUs();
    runFor(int(ms));
    return (terminalPolls(sim) - p0) / ((wallUs() - t0) / 1e6);
}

// The reference for a backlog: mosquitto_pub reading `count` messages of the gateway's log
// records' size from its input (-l) and publishing them at QoS 1 to `broker`; the seconds
// between the first and the last message's arrival at `sub`, or 0 when it failed.
double mosquittoPubSeconds(const Broker& broker, Subscriber& sub, int count) {
    gateway::StoredItem item{1,
                             QDateTime::currentMSecsSinceEpoch(),
                             QStringLiteral("bus1"),
                             150,
                             gateway::ItemKind::Log,
                             "10304501280812110000042",
                             {}};
    QByteArray lines;
    for (int i = 1; i <= count; ++i) {
        item.seq = i;
        lines += gateway::itemJson(item, gateway::ItemView::Mqtt, QStringLiteral("b")) + '\n';
    }
    sub.clear();
    QProcess pub;
    pub.start(QStandardPaths::findExecutable(QStringLiteral("mosquitto_pub")),
              {"-h", "127.0.0.1", "-p", QString::number(broker.mqttUrl().port), "-q", "1", "-l",
               "-t", "korvel/reference/bus1/150/log"});
    if (!pub.waitForStarted(5000)) return 0;
    pub.write(lines);
    pub.closeWriteChannel();
    if (!waitFor([&] { return int(sub.times().size()) >= count; }, 120000)) return 0;
    pub.waitForFinished(10000);
    return (sub.times().back() - sub.times().front()) / 1e6;
}

// The gateway "b" on terminal 150 of `sim`, polling back to back (or every `intervalMs`), its
// store under `dir`.
bool startGateway(Child& gateway, const BenchSetup& setup, const SimProcess& sim,
                  const QString& dir, const Broker& broker, int intervalMs = 0) {
    return gateway.start(gatewayProgram(setup),
                         {"-p", QString::fromStdString(sim.path()), "--addresses", "150",
                          "--interval", QString::number(intervalMs), "--data", dir + "/data",
                          "--mqtt", broker.url(), "--name", "b"});
}

}  // namespace

double commitMedianMs(const QString& dir) {
    gateway::Store store;
    if (!store.open(dir)) return 0;
    std::vector<double> ms;
    for (int i = 0; i < 100; ++i) {
        const double t0 = wallUs();
        store.add({0, 0, QStringLiteral("b"), 150, gateway::ItemKind::Log, "10304501280812110000042", {}}, {"mqtt"});
        ms.push_back((wallUs() - t0) / 1000);
    }
    return median(ms);
}

bool GatewayBench::run(Report& report) {
    // The status page needs no broker.
    if (!gatewayPagePollRatio(m_setup, report)) return false;
    bool broker = true;
    if (QStandardPaths::findExecutable(QStringLiteral("mosquitto")).isEmpty())
        report.note("gateway: mosquitto is not installed; no broker figures");
    else
        broker = latency(report) && drain(report, 0) && drain(report, gateway::BusConfig{}.intervalMs) &&
                 cpu(report) && backlog(report);
    return broker && PostgresBench(m_setup).run(report);
}

// A card shown at the simulator to its event at the subscriber, minus one poll cycle (the
// wait for the poll that finds it), polling back to back.
bool GatewayBench::latency(Report& report) {
    QTemporaryDir dir;
    Broker broker;
    SimProcess sim;
    if (!broker.start(dir.path()) || !startSim(sim, m_setup, {"--address", "150"})) return false;
    Subscriber sub(broker.mqttUrl());
    if (!sub.start()) return false;
    Child gateway;
    if (!startGateway(gateway, m_setup, sim, dir.path(), broker)) return false;
    waitFor([&] { return sub.times().size() >= 2; }, 5000);  // state and availability
    // The poll cycle, from the terminal's poll count over a second.
    const double p0 = terminalPolls(sim), t0 = wallUs();
    waitFor([] { return false; }, 1000);
    const double cycleMs = (wallUs() - t0) / 1000 / std::max(1.0, terminalPolls(sim) - p0);
    std::vector<double> ms;
    for (int i = 0; i < kEvents; ++i) {
        sub.clear();
        char card[16];
        std::snprintf(card, sizeof card, "%08X", 0x6ACB0000 + i);
        const double shown = wallUs();
        sim.control(std::string("card ") + card);
        if (!waitFor([&] { return !sub.times().empty(); }, 5000)) return false;
        ms.push_back((sub.times().front() - shown) / 1000 - cycleMs);
        sim.control("remove");
        waitFor([&] { return sub.times().size() >= 2; }, 1000);  // the card's log record
    }
    const Summary s = summarize(ms);
    const std::string section = "gateway: card event to subscriber";
    report.row(section, "poll cycle", cycleMs, "ms");
    report.row(section, "latency p50", s.median, "ms");
    report.row(section, "latency p99", s.p99, "ms", "<= 5", s.p99 <= 5);
    report.result("gateway_event_latency_ms_p50", s.median);
    report.result("gateway_event_latency_ms_p99", s.p99);
    return true;
}

// Log records stored, acknowledged and published per second on the paced 115200 line, over the
// rate the wire allows (poll, reply with the record after the turnaround, acknowledgement):
// polling back to back, and at the gateway's default interval, which paces idle polls only.
bool GatewayBench::drain(Report& report, int intervalMs) {
    QTemporaryDir dir(QStringLiteral("korvel-bench-XXXXXX"));  // not a tmpfs: fsync costs here
    Broker broker;
    SimProcess sim;
    if (!broker.start(dir.path()) ||
        !startSim(sim, m_setup,
                  {"--address", "150", "--pace", "--baud", "115200", "--turnaround", "2"}))
        return false;
    Subscriber sub(broker.mqttUrl());
    if (!sub.start()) return false;
    Child gateway;
    if (!startGateway(gateway, m_setup, sim, dir.path(), broker, intervalMs)) return false;
    waitFor([&] { return sub.times().size() >= 2; }, 5000);
    sub.clear();
    const double t0 = wallUs();
    sim.control("logs " + std::to_string(kDrainRecords));
    if (!waitFor([&] { return int(sub.times().size()) >= kDrainRecords; }, 120000)) return false;
    const double seconds = (sub.times().back() - t0) / 1e6;
    const double bytes = 2 * kShortRequest + link::kFrameOverhead + 3 + kLogRecordBytes;
    const double wireSeconds = bytes * 10 / kPacedBaud + kTurnaroundMs / 1000.0;
    const double rate = kDrainRecords / seconds;
    const double ratio = rate * wireSeconds;
    if (intervalMs > 0) {
        const std::string section =
            "gateway: log records, paced 115200, --interval " + std::to_string(intervalMs);
        report.row(section, "records/s one per interval would give", 1000.0 / intervalMs, "1/s");
        report.row(section, "records/s stored, acknowledged, published", rate, "1/s");
        report.row(section, "drained / wire", ratio, "x", ">= 0.8", ratio >= 0.8);
        report.result("gateway_drain_ratio_at_interval", ratio);
        return true;
    }
    const double commitMs = commitMedianMs(dir.filePath(QStringLiteral("probe.db")));
    const std::string section = "gateway: log records, paced 115200";
    report.row(section, "records/s the wire allows", 1 / wireSeconds, "1/s");
    report.row(section, "records/s stored, acknowledged, published", rate, "1/s");
    report.row(section, "drained / wire", ratio, "x", ">= 0.8", ratio >= 0.8);
    report.row(section, "one durable commit here (median)", commitMs, "ms");
    report.row(section, "drained / (wire + commit)", rate * (wireSeconds + commitMs / 1000), "x");
    report.result("gateway_drain_ratio", ratio);
    return true;
}

// CPU of the gateway per polled terminal: 32 terminals on 4 buses at --interval 50.
bool GatewayBench::cpu(Report& report) {
    QTemporaryDir dir;
    SimProcess sims[4];
    QString config = QStringLiteral("[gateway]\nname = b\ndata = %1/data\n").arg(dir.path());
    for (int b = 0; b < 4; ++b) {
        std::vector<std::string> args;
        for (int t = 0; t < 8; ++t) {
            args.push_back("--address");
            args.push_back(std::to_string(150 + t));
        }
        if (!startSim(sims[b], m_setup, args)) return false;
        config += QStringLiteral("[bus%1]\nport = %2\naddresses = 150-157\ninterval = 50\n")
                      .arg(b + 1)
                      .arg(QString::fromStdString(sims[b].path()));
    }
    QFile f(dir.filePath(QStringLiteral("gateway.ini")));
    if (!f.open(QIODevice::WriteOnly)) return false;
    f.write(config.toUtf8());
    f.close();
    Child gateway;
    if (!gateway.start(gatewayProgram(m_setup), {"--config", f.fileName()})) return false;
    waitFor([] { return false; }, 1000);  // started and polling
    const double cpu0 = processCpuS(gateway.pid()), wall0 = wallUs();
    waitFor([] { return false; }, kCpuSeconds * 1000);
    const double cpu = processCpuS(gateway.pid()) - cpu0;
    const double seconds = (wallUs() - wall0) / 1e6;
    const double perTerminal = cpu / seconds / 32;
    const std::string section = "gateway: 32 terminals on 4 buses, --interval 50";
    report.row(section, "CPU s per s of polling, whole gateway", cpu / seconds, "s/s");
    report.row(section, "CPU s per s per terminal", perTerminal, "s/s");
    report.result("gateway_cpu_per_terminal", perTerminal);
    return true;
}

// Records taken while the broker is away, then delivered from the store when it is back.
bool GatewayBench::backlog(Report& report) {
    QTemporaryDir dir(QStringLiteral("korvel-bench-XXXXXX"));
    Broker broker;
    SimProcess sim;
    if (!broker.start(dir.path()) || !startSim(sim, m_setup, {"--address", "150"}))
        return failed("backlog: the broker or the simulator did not start");
    broker.stop();
    Child gateway;
    if (!startGateway(gateway, m_setup, sim, dir.path(), broker))
        return failed("backlog: the gateway did not start");
    sim.control("logs " + std::to_string(kBacklogRecords));
    // All taken from the terminal (stored, acknowledged) while the broker is down.
    if (!waitFor(
            [&] {
                const std::vector<std::string> s = sim.control("state");
                return !s.empty() && s[0].find(" logs=0 ") != std::string::npos;
            },
            600000))  // a durable commit each: 1 to 8 ms on this disk under load
        return failed("backlog: the terminal's records were not all taken within 600 s");
    if (!broker.start(dir.path())) return failed("backlog: the broker did not start again");
    Subscriber sub(broker.mqttUrl());
    if (!sub.start()) return failed("backlog: the subscriber did not connect");
    // The state and availability messages come first; the terminal's polls counted from the
    // first record to the last.
    if (!waitFor([&] { return sub.times().size() >= 3; }, 120000))
        return failed("backlog: no record reached the subscriber within 120 s");
    const double p0 = terminalPolls(sim), t0 = wallUs();
    if (!waitFor([&] { return int(sub.times().size()) >= kBacklogRecords + 2; }, 120000))
        return failed("backlog: the subscriber got " + std::to_string(sub.times().size()) +
                      " messages of " + std::to_string(kBacklogRecords + 2) + " within 120 s");
    const double catchUpPolls = (terminalPolls(sim) - p0) / ((wallUs() - t0) / 1e6);
    const double seconds = (sub.times().back() - sub.times()[2]) / 1e6;
    const double rate = kBacklogRecords / std::max(seconds, 1e-6);
    // The same terminal without a backlog, over a second at least.
    const double idlePolls = pollRate(sim, std::max(1000.0, (wallUs() - t0) / 1000));
    const double pollRatio = catchUpPolls / std::max(idlePolls, 1e-6);
    const double pubSeconds = mosquittoPubSeconds(broker, sub, kBacklogRecords);
    if (pubSeconds <= 0) return failed("backlog: mosquitto_pub's messages did not all arrive");
    const double pubRate = kBacklogRecords / pubSeconds;
    const std::string section = "gateway: backlog after a broker outage";
    report.row(section, "records/s delivered from the store", rate, "1/s");
    report.row(section, "messages/s mosquitto_pub -l -q 1 (same count, same size)", pubRate, "1/s");
    report.row(section, "gateway / mosquitto_pub", rate / pubRate, "x", ">= 0.8",
               rate / pubRate >= 0.8);
    report.row(section, "polls/s while catching up", catchUpPolls, "1/s");
    report.row(section, "polls/s without a backlog", idlePolls, "1/s");
    report.row(section, "catching up / without", pollRatio, "x", ">= 0.9", pollRatio >= 0.9);
    report.result("gateway_backlog_vs_mosquitto_pub", rate / pubRate);
    report.result("gateway_catchup_poll_ratio", pollRatio);
    report.result("gateway_backlog_rate", rate);
    return true;
}

}  // namespace korvel::bench
