#include "bench/CardsBench.h"

#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTimer>
#include <QWebSocket>
#include <cstdio>
#include <map>

#include "bench/CliBench.h"
#include "bench/EventLoop.h"
#include "bench/FleetServices.h"
#include "bench/GatewayBench.h"
#include "bench/SimProcess.h"
#include "bench/Stats.h"
#include "gateway/ListAudit.h"

namespace korvel::bench {

namespace {

constexpr int kCards = 10000;
constexpr int kLoaded = 150;   // the empty terminal the list is loaded into
constexpr int kShowing = 151;  // the terminal cards are shown to meanwhile
constexpr int kCardEveryMs = 250;
constexpr int kStatusEveryMs = 500;
constexpr int kLoadWaitMs = 600000;
constexpr int kLateEventMs = 5000;
constexpr int kConnectTries = 20;
// A poll and its short reply: 16 bytes of 10 bits at 115200, then the 2 ms turnaround.
constexpr double kPollWireS = 16 * 10 / 115200.0 + 0.002;
const std::vector<std::string> kPacedLine = {"--pace", "--baud", "115200", "--turnaround", "2"};

QByteArray cardList() {
    QByteArray csv = "id,type,expiry,asn,name\n";
    for (int n = 1; n <= kCards; ++n)
        csv += QByteArray::number(n, 16).toUpper().rightJustified(8, '0') +
               ",01,311230,ASN00001,Card " + QByteArray::number(n) + '\n';
    return csv;
}

bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

bool startSim(SimProcess& sim, const BenchSetup& setup, const std::vector<int>& addresses) {
    std::vector<std::string> args = kPacedLine;
    for (const int a : addresses) {
        args.push_back("--address");
        args.push_back(std::to_string(a));
    }
    std::string error;
    if (sim.start(setup.simProgram(), args, &error)) return true;
    std::fprintf(stderr, "korvel-bench: %s\n", error.c_str());
    return false;
}

// The prefix of a control line aimed at terminal `address`.
std::string aimedAt(int address) {
    std::string prefix = "@";
    prefix += std::to_string(address);
    return prefix + ' ';
}

// The cards terminal `address` of `sim` holds, from its state line; -1 when it does not say.
int simCards(SimProcess& sim, int address) {
    const std::vector<std::string> s = sim.control(aimedAt(address) + "state");
    const size_t at = s.empty() ? std::string::npos : s[0].find(" cards=");
    return at == std::string::npos ? -1 : std::stoi(s[0].substr(at + 7));
}

// The `cards` summary of terminal `address` in /api/status; empty while there is none.
QJsonObject cardsSummary(quint16 port, int address) {
    const QJsonObject status = QJsonDocument::fromJson(httpGet(port, "/api/status")).object();
    for (const QJsonValue& bus : status[u"buses"].toArray())
        for (const QJsonValue& t : bus[u"terminals"].toArray())
            if (t[u"address"].toInt() == address) return t[u"cards"].toObject();
    return {};
}

// When the summary's apply ended, in ms since the epoch; 0 before the first.
qint64 appliedMs(const QJsonObject& summary) {
    const QString applied = summary[u"applied"].toString();
    return applied.isEmpty()
               ? 0
               : QDateTime::fromString(applied, Qt::ISODateWithMs).toMSecsSinceEpoch();
}

// Waits until terminal `address` has its whole list: the summary then, empty on a time-out.
QJsonObject awaitLoaded(quint16 port, int address) {
    QJsonObject summary;
    waitFor(
        [&] {
            runFor(kStatusEveryMs);
            summary = cardsSummary(port, address);
            return summary[u"state"].toString() == u"done" && appliedMs(summary) > 0;
        },
        kLoadWaitMs);
    return summary[u"state"].toString() == u"done" ? summary : QJsonObject();
}

// A gateway polling `addresses` of the bus of `sim` at its default interval, every terminal to
// hold the list cards.csv of `dir`, its store under `dir` and its status served on `port`.
bool startGateway(FleetChild& gateway, const BenchSetup& setup, const SimProcess& sim,
                  const QString& dir, const QString& addresses, quint16 port) {
    const QString config = dir + QStringLiteral("/gateway.ini");
    const QByteArray ini = QStringLiteral(
                               "[gateway]\nname = b\ndata = %1/data\nhttp = 127.0.0.1:%2\n"
                               "[hall]\nport = %3\naddresses = %4\ncards = %1/cards.csv\n")
                               .arg(dir)
                               .arg(port)
                               .arg(QString::fromStdString(sim.path()), addresses)
                               .toUtf8();
    return writeFile(config, ini) &&
           gateway.start(QString::fromStdString(setup.binDir) + QStringLiteral("/korvel-gateway"),
                         {"--config", config}, dir + QStringLiteral("/gateway.log"));
}

// Cards shown to one terminal at a steady rate, each taken away before the next, and the time
// from showing each to its event on the gateway's live feed.
class CardShower {
public:
    CardShower(SimProcess& sim, quint16 port) : m_sim(sim), m_port(port) {
        QObject::connect(&m_socket, &QWebSocket::textMessageReceived,
                         [this](const QString& text) { arrived(text); });
        QObject::connect(&m_timer, &QTimer::timeout, [this] { showNext(); });
    }
    // Connects to /live (the gateway may still be starting) and starts showing cards.
    bool start() {
        for (int i = 0; i < kConnectTries; ++i) {
            m_socket.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/live").arg(m_port)));
            if (waitFor([this] { return m_socket.state() == QAbstractSocket::ConnectedState; },
                        1000))
                break;
            m_socket.abort();
        }
        if (m_socket.state() != QAbstractSocket::ConnectedState) return false;
        m_timer.start(kCardEveryMs);
        return true;
    }
    // Stops showing and waits a while for the events still on their way.
    void stop() {
        m_timer.stop();
        waitFor([this] { return m_waiting.empty(); }, kLateEventMs);
        m_socket.close();
    }
    const std::vector<double>& latenciesMs() const { return m_ms; }
    int shown() const { return m_shown; }
    int missing() const { return int(m_waiting.size()); }

private:
    void showNext() {
        const std::string at = aimedAt(kShowing);
        if (m_shown > 0) m_sim.control(at + "remove");
        char id[16];
        std::snprintf(id, sizeof id, "%08X", 0x6ACB0000 + m_shown++);
        m_waiting[QString::fromLatin1(id)] = wallUs();
        m_sim.control(at + "card " + id);
    }
    void arrived(const QString& text) {
        const QJsonObject o = QJsonDocument::fromJson(text.toUtf8()).object();
        if (o[u"type"].toString() != u"event" || o[u"kind"].toString() != u"card" ||
            o[u"address"].toInt() != kShowing)
            return;
        const auto it = m_waiting.find(o[u"body"].toString());
        if (it == m_waiting.end()) return;
        m_ms.push_back((wallUs() - it->second) / 1000);
        m_waiting.erase(it);
    }

    SimProcess& m_sim;
    quint16 m_port;
    QWebSocket m_socket;
    QTimer m_timer;
    std::map<QString, double> m_waiting;  // card id: when it was shown
    std::vector<double> m_ms;
    int m_shown = 0;
};

// Seconds from `startMs` to the end of the apply of `summary`, which must have written the
// whole list; 0 when it did not.
double loadSeconds(const QJsonObject& summary, qint64 startMs, const char* what) {
    if (summary[u"added"].toInt() != kCards || summary[u"failed"].toInt() != 0 ||
        summary[u"refused"].toInt() != 0) {
        std::fprintf(stderr, "korvel-bench: cards: %s: the gateway did not write the list: %s\n",
                     what, QJsonDocument(summary).toJson(QJsonDocument::Compact).constData());
        return 0;
    }
    return (appliedMs(summary) - startMs) / 1000.0;
}

// Where a load's time went, from the audit trail's write times of one terminal: before the first
// write, and the steps between two writes longer than two polls' wire time, which a poll cycle
// between slices takes at least (with the slice's commit and what the polls brought; a stall of
// the machine shows as such a step too).
struct LoadShape {
    double firstWriteS = 0;  // from the start
    int longSteps = 0;
    double longStepsS = 0;
};

LoadShape loadShape(const QString& data, qint64 startMs) {
    gateway::ListAudit audit;
    if (!audit.openReadOnly(data)) return {};
    std::vector<qint64> times;
    for (const gateway::AuditRow& r : audit.rows(0, startMs, 4 * kCards))
        if (r.address == kLoaded && r.op == u"write") times.push_back(r.timeMs);
    if (times.empty()) return {};
    LoadShape shape;
    shape.firstWriteS = (times.front() - startMs) / 1000.0;
    for (size_t i = 1; i < times.size(); ++i) {
        const double stepS = (times[i] - times[i - 1]) / 1000.0;
        if (stepS <= 2 * kPollWireS) continue;
        ++shape.longSteps;
        shape.longStepsS += stepS;
    }
    return shape;
}

// Polls (code 11) terminal `address` of `sim` has answered so far.
double polls(SimProcess& sim, int address) {
    for (const std::string& line : sim.control("counters", 4)) {
        if (line.rfind("terminal=" + std::to_string(address) + ' ', 0) != 0) continue;
        for (const char* code : {"=11:", ",11:"})
            if (const size_t at = line.find(code); at != std::string::npos)
                return std::stod(line.substr(at + 4));
    }
    return 0;
}

}  // namespace

bool CardsBench::run(Report& report) {
    QTemporaryDir dir(QStringLiteral("korvel-bench-XXXXXX"));  // not a tmpfs: fsync costs here
    const QString list = dir.filePath(QStringLiteral("cards.csv"));
    if (!writeFile(list, cardList())) return false;

    // The writes alone: the command line's bulk path into a fresh terminal of its own.
    double aloneS = 0;
    {
        SimProcess fresh;
        if (!startSim(fresh, m_setup, {kLoaded})) return false;
        const double ms =
            CliBench::spawnOnce(m_setup.binDir + "/korvel",
                                {"--port", fresh.path(), "import-cards", list.toStdString()});
        if (ms < 0 || simCards(fresh, kLoaded) != kCards) {
            std::fprintf(stderr, "korvel-bench: cards: korvel import-cards failed\n");
            return false;
        }
        aloneS = ms / 1000;
    }

    SimProcess sim;
    if (!startSim(sim, m_setup, {kLoaded, kShowing})) return false;
    const quint16 port = freeLoopbackPort();
    // The showing terminal gets the list first, by the gateway alone on it, so that its ledger
    // agrees and the second start has the one terminal to load: its time is the load without
    // cards shown.
    double quietS = 0;
    {
        FleetChild gateway;
        const qint64 startMs = QDateTime::currentMSecsSinceEpoch();
        if (!startGateway(gateway, m_setup, sim, dir.path(), QString::number(kShowing), port))
            return false;
        quietS = loadSeconds(awaitLoaded(port, kShowing), startMs, "alone");
        if (quietS <= 0) return false;
    }

    const double polls0 = polls(sim, kLoaded) + polls(sim, kShowing);
    FleetChild gateway;
    const qint64 startMs = QDateTime::currentMSecsSinceEpoch();
    if (!startGateway(gateway, m_setup, sim, dir.path(),
                      QStringLiteral("%1,%2").arg(kLoaded).arg(kShowing), port))
        return false;
    CardShower shower(sim, port);
    if (!shower.start()) {
        std::fprintf(stderr, "korvel-bench: cards: no live feed on port %u\n", port);
        return false;
    }
    const double loadS = loadSeconds(awaitLoaded(port, kLoaded), startMs, "with cards shown");
    const double pollsDuring = polls(sim, kLoaded) + polls(sim, kShowing) - polls0;
    shower.stop();
    if (loadS <= 0 || simCards(sim, kLoaded) != kCards) return false;

    const LoadShape shape = loadShape(dir.filePath(QStringLiteral("data")), startMs);
    const double commitMs = commitMedianMs(dir.filePath(QStringLiteral("probe")));
    const Summary events = summarize(shower.latenciesMs());
    const double ratio = loadS / aloneS;
    const std::string section = "cards: 10000 cards into an empty terminal, paced 115200";
    report.row(section, "korvel import-cards, the writes alone", aloneS, "s");
    report.row(section, "gateway load, no cards shown", quietS, "s");
    report.row(section, "gateway load, cards shown on a second terminal", loadS, "s");
    report.row(section, "gateway load / writes alone", ratio, "x", "<= 1.2", ratio <= 1.2);
    report.row(section, "load beyond the writes alone", loadS - aloneS, "s");
    report.row(section, "of it: start to the first write (import-cards: its start too)",
               shape.firstWriteS, "s");
    report.row(section, "load: polls of both terminals meanwhile", pollsDuring, "");
    report.row(section, "load: their wire time (16 bytes and the turnaround each)",
               pollsDuring * kPollWireS, "s");
    report.row(section, "load: steps between writes longer than two polls (slice ends, stalls)",
               shape.longSteps, "");
    report.row(section, "load: time of those steps", shape.longStepsS, "s");
    report.row(section, "one durable commit here (median), one per slice", commitMs, "ms");
    report.row(section, "cards shown meanwhile, one every " + std::to_string(kCardEveryMs) + " ms",
               shower.shown(), "");
    report.row(section, "of them never on the live feed", shower.missing(), "");
    report.row(section, "shown to live feed p50 (an upper bound)", events.median, "ms");
    report.row(section, "shown to live feed p99 (an upper bound)", events.p99, "ms", "<= 250",
               events.p99 <= 250);
    report.result("cards_load_s", loadS);
    report.result("cards_writes_alone_s", aloneS);
    report.result("cards_load_ratio", ratio);
    report.result("cards_event_p50_ms", events.median);
    report.result("cards_event_p99_ms", events.p99);
    return shower.missing() == 0 && !shower.latenciesMs().empty();
}

}  // namespace korvel::bench
