/*
 * Measures how much a connected status page slows korvel-gateway's polling of simulated terminals.
 * The simulator runs four terminals on a paced line, and the gateway runs as a child process
 * serving HTTP on a free local port. Twelve phases alternate between no page and an open Page that
 * counts /live WebSocket messages and /api/status snapshots. In every phase a card goes in and out
 * at address 150 each half second, and the terminals' own poll counters, read before and after,
 * are summed per condition with the elapsed wall time.
 */
#include "bench/GatewayPageBench.h"

#include <signal.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>
#include <QWebSocket>
#include <cstdio>

#include "bench/EventLoop.h"
#include "bench/SimProcess.h"
#include "bench/Stats.h"

namespace korvel::bench {

namespace {

constexpr int kTerminals = 4;
constexpr int kPhases = 12;  // without, with, without, ...: drift and load fall on both
constexpr int kPhaseMs = 2000;
constexpr int kCardEveryMs = 500;
constexpr int kStatusEveryMs = 500;

// Polls the simulated terminals have answered so far (requests of code 11, summed).
double terminalPolls(SimProcess& sim) {
    double sum = 0;
    for (const std::string& line : sim.control("counters", kTerminals + 2)) {
        // Only lines starting with "terminal=" count; on one such as "terminal=150 requests=10:3
        // 11:42" the search for "11:" starts at "requests=" and stod reads 42. A line missing
        // either marker yields npos and is skipped.
        if (line.rfind("terminal=", 0) != 0) continue;
        const size_t at = line.find("11:", line.find("requests="));
        if (at != std::string::npos) sum += std::stod(line.substr(at + 3));
    }
    return sum;
}

// The page: the live feed and a periodic snapshot, counting what arrives.
class Page {
public:
    explicit Page(quint16 port) : m_port(port) {
        // Messages and snapshots are never reset, so they total every page phase of the run.
        QObject::connect(&m_socket, &QWebSocket::textMessageReceived,
                         [this](const QString&) { ++m_messages; });
        QObject::connect(&m_timer, &QTimer::timeout, [this] { getStatus(); });
    }
    void open() {
        m_socket.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/live").arg(m_port)));
        m_timer.start(kStatusEveryMs);
    }
    void close() {
        m_timer.stop();
        m_socket.close();
    }
    int messages() const { return m_messages; }
    int snapshots() const { return m_snapshots; }

private:
    void getStatus() {
        // Each tick sends a new GET without waiting for the last; a snapshot counts only for a
        // reply with no error and a non-empty body, and each reply is freed with deleteLater.
        QNetworkReply* reply = m_manager.get(
            QNetworkRequest(QUrl(QStringLiteral("http://127.0.0.1:%1/api/status").arg(m_port))));
        QObject::connect(reply, &QNetworkReply::finished, [this, reply] {
            if (reply->error() == QNetworkReply::NoError && !reply->readAll().isEmpty())
                ++m_snapshots;
            reply->deleteLater();
        });
    }

    quint16 m_port;
    QWebSocket m_socket;
    QNetworkAccessManager m_manager;
    QTimer m_timer;
    int m_messages = 0;
    int m_snapshots = 0;
};

}  // namespace

bool gatewayPagePollRatio(const BenchSetup& setup, Report& report) {
    QTemporaryDir dir;
    SimProcess sim;
    // A paced line, as real ones are: the figure is the page's cost to the bus, not to a machine
    // whose cores an unpaced poll loop and the other processes of the run keep busy.
    std::vector<std::string> args{"--pace", "--baud", "115200", "--turnaround", "2"};
    for (int t = 0; t < kTerminals; ++t) {
        args.push_back("--address");
        args.push_back(std::to_string(150 + t));
    }
    std::string error;
    if (!sim.start(setup.simProgram(), args, &error)) {
        std::fprintf(stderr, "korvel-bench: %s\n", error.c_str());
        return false;
    }
    quint16 port = 0;
    {
        // Listening on port 0 lets the system pick a free local port; the probe closes at the end
        // of the block, leaving that port to the gateway's --http.
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        port = probe.serverPort();
    }
    QProcess gateway;
    gateway.start(QString::fromStdString(setup.binDir) + QStringLiteral("/korvel-gateway"),
                  {"-p", QString::fromStdString(sim.path()), "--addresses",
                   QStringLiteral("150-%1").arg(150 + kTerminals - 1), "--interval", "0", "--data",
                   dir.path() + "/data", "--http", QStringLiteral("127.0.0.1:%1").arg(port)});
    if (!gateway.waitForStarted(5000)) return false;
    runFor(1000);  // started and polling
    Page page(port);
    // Index 0 collects the phases without a page and index 1 those with one, as withPage
    // alternates starting at phase 0.
    double seconds[2] = {0, 0};
    double polls[2] = {0, 0};
    int cards = 0;
    for (int phase = 0; phase < kPhases; ++phase) {
        const int withPage = phase % 2;
        if (withPage) page.open();
        runFor(200);  // the page connected and sent its first snapshot
        // Counters are read after the 200 ms settle, so the page's connection set-up falls outside
        // the measured window.
        const double p0 = terminalPolls(sim), t0 = wallUs();
        for (int elapsed = 0; elapsed < kPhaseMs; elapsed += kCardEveryMs) {
            char card[32];
            // The card number grows across all phases, giving each insertion a distinct
            // eight-digit hex value.
            std::snprintf(card, sizeof card, "@150 card %08X", 0x6ACB0000 + cards++);
            sim.control(card);
            runFor(kCardEveryMs / 2);
            sim.control("@150 remove");
            runFor(kCardEveryMs / 2);
        }
        polls[withPage] += terminalPolls(sim) - p0;
        seconds[withPage] += (wallUs() - t0) / 1e6;
        if (withPage) page.close();
    }
    ::kill(pid_t(gateway.processId()), SIGTERM);
    if (!gateway.waitForFinished(10000)) {
        ::kill(pid_t(gateway.processId()), SIGKILL);
        gateway.waitForFinished(5000);
    }
    const double without = polls[0] / seconds[0];
    const double with = polls[1] / seconds[1];
    // For example 400 polls/s without and 380 with give 0.95, which meets the >= 0.9 row.
    const double ratio = with / without;
    const std::string section = "gateway: status page, 4 terminals, paced 115200";
    report.row(section, "polls/s without a page", without, "1/s");
    report.row(section, "polls/s with a page (live feed, snapshot every 0.5 s)", with, "1/s");
    report.row(section, "live messages the page received", page.messages(), "");
    report.row(section, "snapshots the page received", page.snapshots(), "");
    report.row(section, "with / without", ratio, "x", ">= 0.9", ratio >= 0.9);
    report.result("gateway_poll_ratio_with_page", ratio);
    // The return value depends only on the page having received data; the ratio's threshold lives
    // in the report row alone.
    return page.messages() > 0 && page.snapshots() > 0;
}

}  // namespace korvel::bench
