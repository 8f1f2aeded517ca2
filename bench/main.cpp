// korvel-bench: the console's figures against the floor of the pty path, in one run. Prints a
// table, then one `RESULT name=value` line per figure.

#include <QApplication>
#include <QCommandLineParser>
#include <cstdio>
#include <functional>

#include "bench/CardsBench.h"
#include "bench/CliBench.h"
#include "bench/FleetBench.h"
#include "bench/GatewayBench.h"
#include "bench/PostgresBench.h"
#include "bench/JobsBench.h"
#include "bench/LinkBench.h"
#include "bench/StartupBench.h"
#include "bench/WindowBench.h"

using namespace korvel::bench;

// Parses the options, fills BenchSetup with clamped values, runs the chosen sections in table
// order and prints one report. Exits 1 when any section could not run.
int main(int argc, char** argv) {
    // The window sections show the real window; nothing is drawn on a screen.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QCommandLineParser cli;
    cli.setApplicationDescription(
        "Round trips, waiting cost, online monitoring, address search, start-up and a paced line "
        "of the console, each against a raw termios client on the same simulator.");
    cli.addHelpOption();
    cli.addOptions({
        {"transactions", "Transactions per batch (default 2000).", "N", "2000"},
        {"repetitions", "Repetitions of each comparison (default 5, at least 3).", "N", "5"},
        {"monitor-ms", "Length of one online monitoring run (default 2000).", "MS", "2000"},
        {"scan-addresses", "Addresses the scan section probes from 5 (default 250, all).", "N",
         "250"},
        {"soak-ms", "Length of the monitor memory run (default 60000).", "MS", "60000"},
        {"section",
         "Run only this section: rtt, tcp, waiting, paced, monitor, monitor-inspector, search, "
         "startup, cli, scan, jobs-monitor, monitor-memory, collect, gateway, fleet, cards "
         "(repeatable; default all but fleet and cards, which take minutes and run only when "
         "named); "
         "gateway-backlog and gateway-postgres run one part of gateway.",
         "NAME"},
        {"fleet-gateways", "Gateways of the fleet section (default 8).", "N", "8"},
        {"fleet-rate", "Log records per second per bus in the fleet section, beside a card and a "
         "keypad code (default 10).", "N", "10"},
        {"fleet-quick", "Outages of seconds instead of the real 60 s and 30 s in the fleet section."},
    });
    cli.process(app);

    BenchSetup setup;
    setup.binDir = QCoreApplication::applicationDirPath().toStdString();
    // toInt gives 0 for text that is not a number, so a bad value falls to the floor:
    // --repetitions 1 or abc both become 3.
    setup.transactions = qMax(1, cli.value("transactions").toInt());
    setup.repetitions = qMax(3, cli.value("repetitions").toInt());
    setup.monitorMs = qMax(100, cli.value("monitor-ms").toInt());

    Report report;
    LinkBench link(setup);
    WindowBench window(setup);
    StartupBench startup(setup);
    CliBench commandLine(setup);
    JobsBench jobs(setup);
    GatewayBench gateway(setup);
    FleetBench fleet(setup);
    // Fleet gateways are held to 1..64 and records per second to 1..1000.
    fleet.gateways = qBound(1, cli.value("fleet-gateways").toInt(), 64);
    fleet.logsPerSecond = qBound(1, cli.value("fleet-rate").toInt(), 1000);
    fleet.quick = cli.isSet("fleet-quick");
    // The scan probes 1..250 addresses; the soak lasts at least 5 s.
    jobs.scanAddresses = qBound(1, cli.value("scan-addresses").toInt(), 250);
    jobs.soakMs = qMax(5000, cli.value("soak-ms").toInt());
    // The order here is the run order. The lambdas capture by reference; PostgresBench and
    // CardsBench are built fresh at each call.
    const std::pair<QString, std::function<bool()>> sections[] = {
        {"rtt", [&] { return link.roundTrips(report); }},
        {"tcp", [&] { return link.tcpRoundTrips(report); }},
        {"waiting", [&] { return link.waiting(report); }},
        {"paced", [&] { return link.paced(report); }},
        {"monitor", [&] { return window.monitoring(report); }},
        {"monitor-inspector", [&] { return window.monitoringWithInspector(report); }},
        {"search", [&] { return window.addressSearch(report); }},
        {"startup", [&] { return startup.run(report); }},
        {"cli", [&] { return commandLine.run(report); }},
        {"scan", [&] { return jobs.scan(report); }},
        {"jobs-monitor", [&] { return jobs.monitor(report); }},
        {"monitor-memory", [&] { return jobs.monitorMemory(report); }},
        {"collect", [&] { return jobs.collect(report); }},
        {"gateway", [&] { return gateway.run(report); }},
        {"gateway-backlog", [&] { return gateway.backlog(report); }},
        {"gateway-postgres", [&] { return PostgresBench(setup).run(report); }},
        {"fleet", [&] { return fleet.run(report); }},
        {"cards", [&] { return CardsBench(setup).run(report); }},
    };
    const QStringList onlyWhenNamed = {"fleet", "cards"};
    const QStringList chosen = cli.values("section");
    int failed = 0;
    for (const auto& [name, run] : sections) {
        // The parts of a section run only when named: "gateway" runs them all; the fleet and
        // the card list take minutes and run only when named.
        const bool part =
            name.startsWith(QLatin1String("gateway-")) || onlyWhenNamed.contains(name);
        // With no --section, every part is skipped. With sections named, only exact names run, so
        // "--section gateway --section fleet" runs those two and not gateway-backlog.
        if (chosen.isEmpty() ? part : !chosen.contains(name)) continue;
        std::fprintf(stderr, "korvel-bench: %s ...\n", qPrintable(name));
        // A failed section is counted and the loop carries on with the rest.
        if (!run()) {
            std::fprintf(stderr, "korvel-bench: section %s could not run\n", qPrintable(name));
            ++failed;
        }
    }
    // Printed even when sections failed, so the figures gathered so far are kept.
    report.print();
    return failed ? 1 : 0;
}
