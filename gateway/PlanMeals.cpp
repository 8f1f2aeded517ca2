/*
 * Runs plan-meals, which reads from terminals but never writes to them. It first takes the store's
 * lock, so it cannot share the buses' ports with a running gateway. For each kept meal list it
 * reads and plans the file as write-meal requests, then opens that bus's port. For each terminal,
 * readEntries asks with read-meal for every entry the list names, and planTerminalMeals compares
 * those answers with the list. A failure with one list, port or terminal is said on stderr and
 * sets the exit status, and the run goes on with the next one; the status set last is the one
 * returned.
 */
#include "gateway/PlanMeals.h"

#include <QCommandLineParser>
#include <cstdio>

#include "gateway/MealPlan.h"
#include "gateway/PlanCommand.h"
#include "gateway/StoreLock.h"
#include "link/engine/Link.h"
#include "link/port/AnyPort.h"
#include "link/port/PortErrorText.h"
#include "link/port/RuntimeError.h"
#include "protocol/TableImport.h"
#include "protocol/Verdict.h"

namespace korvel::gateway {

namespace {

// Exit statuses 69 (a port or terminal that cannot be reached) and 75 (the gateway is running),
// next to PlanCommand's 64 and 65.
constexpr int kUnavailable = 69;
constexpr int kTemporary = 75;

// Reads every entry `list` names from the terminal at `address`: the data of those it holds.
// Nothing with *error when a read gets no answer.
std::optional<QHash<QString, QByteArray>> readEntries(link::Link& link, const BusConfig& bus,
                                                      int address, const protocol::ImportPlan& list,
                                                      QString* error) {
    // Maps each key the terminal holds to its data; keys it refused stay out, so the plan writes
    // them.
    QHash<QString, QByteArray> held;
    for (const protocol::ImportRow& row : list.rows) {
        // The key is split on slashes into request arguments: a key "3/lunch" becomes read-meal,
        // 3, lunch.
        const protocol::PlannedRequest plan =
            protocol::planRequest(
                QStringList{QStringLiteral("read-meal")} + row.request.key.split(u'/'), {})
                .request;
        const link::Request request = plan.linkRequest(address, bus.timeoutMs);
        link::Outcome outcome;
        // A port error ends the reads of this terminal at once; the message names the port, not
        // the entry.
        try {
            outcome = link.send(request);
        } catch (const link::RuntimeError& e) {
            *error = QStringLiteral("%1: %2").arg(bus.port, link::portErrorWords(e));
            return std::nullopt;
        }
        // An accepted read records the entry's data. A refusal means the terminal lacks the entry,
        // and it is skipped. Any other verdict, such as no answer, ends the terminal's reads with
        // an error that names the key.
        const protocol::Verdict verdict = protocol::judge(request, outcome);
        if (verdict == protocol::Verdict::Accepted)
            held.insert(row.request.key, outcome.data());
        else if (verdict != protocol::Verdict::Refused) {  // a refusal: it lacks the entry
            *error = QStringLiteral("read %1: %2")
                         .arg(row.request.key, protocol::verdictName(verdict, outcome.resultCode));
            return std::nullopt;
        }
    }
    return held;
}

}  // namespace

int runPlanMeals(const QStringList& arguments) {
    const PlanCommand command("plan-meals");
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Prints the meal entries that would be written to each terminal so that it holds its\n"
        "bus's or its group's meal list (meals = FILE), from the entries read from the\n"
        "terminals; nothing is written. It opens the buses' ports: run it while the gateway is\n"
        "stopped."));
    parser.addHelpOption();
    const QCommandLineOption config({QStringLiteral("c"), QStringLiteral("config")},
                                    QStringLiteral("The gateway's config file."),
                                    QStringLiteral("FILE"));
    const QCommandLineOption json(QStringLiteral("json"),
                                  QStringLiteral("JSON Lines: an object per entry to write, then "
                                                 "one summary per terminal."));
    parser.addOptions({config, json});
    int status = 0;
    const auto parsed = command.start(parser, config, arguments, &status);
    if (!parsed) return status;
    const QString configFile = command.configFile();
    QString error;
    const GatewayConfig& gateway = *parsed;
    // A running gateway holds the store's lock and its buses' ports.
    StoreLock lock;
    // The lock is only taken when the config names a data folder; failing to take it is read as a
    // running gateway, giving status 75.
    if (!gateway.dataDir.isEmpty() && !lock.take(gateway.dataDir, &error))
        return command.fail(
            kTemporary,
            QStringLiteral("%1: the gateway runs: it holds the buses' ports; stop it to "
                           "plan, or see each terminal's last apply in its status")
                .arg(error));

    bool anyList = false;
    // Each meal list with the terminals that keep it: a bus's, a group's ([BUS.GROUP]).
    for (const auto& [bus, list] : keptLists(gateway.buses, ListKind::Meals)) {
        const QString where = list.group.isEmpty() ? bus.name : bus.name + u'.' + list.group;
        anyList = true;
        // Meal lists are files only, read with the same 16 MiB cap as the config.
        const auto bytes = readSmallFile(list.source, &error);
        if (!bytes) {
            command.say(QStringLiteral("[%1]: %2: no plan for its terminals").arg(where, error));
            status = PlanCommand::kData;
            continue;
        }
        const protocol::ImportPlan entries =
            protocol::planImportOnce(list.source, *bytes, QStringLiteral("write-meal"));
        for (const QString& e : entries.errors) command.say(e);
        if (!entries.errors.isEmpty()) status = PlanCommand::kData;
        if (!entries.readable) {
            command.say(QStringLiteral("[%1]: %2 is no meal list: no plan for its terminals")
                            .arg(where, list.source));
            continue;
        }
        // The port is opened per list, so two groups on one bus each open and close it in turn.
        link::AnyPort port;
        try {
            port.setPortName(bus.port);
            // A baud of 9600 gives "9600,N,8,1": no parity, 8 data bits, 1 stop bit.
            port.setSettings(QStringLiteral("%1,N,8,1").arg(bus.baud));
            port.open();
        } catch (const link::RuntimeError& e) {
            command.say(QStringLiteral("[%1]: %2: %3: no plan for its terminals")
                            .arg(bus.name, bus.port, link::portErrorWords(e)));
            // The port that cannot be opened skips every terminal of this list; status 69.
            status = kUnavailable;
            continue;
        }
        link::Link link(port);
        for (const int address : list.addresses) {
            const auto held = readEntries(link, bus, address, entries, &error);
            if (!held) {
                command.say(QStringLiteral("%1 %2: %3: no plan for it")
                                .arg(bus.name)
                                .arg(address)
                                .arg(error));
                status = kUnavailable;
                // When the port is no longer open after the failure, the remaining terminals of
                // this list cannot be asked and are skipped; otherwise the next terminal is tried.
                if (!port.isOpen()) break;
                continue;
            }
            const TerminalMealPlan plan = planTerminalMeals(bus.name, address, entries, *held);
            const QByteArray out =
                parser.isSet(json) ? mealPlanJson(plan) : mealPlanText(plan, list.source).toUtf8();
            putOut(out);
            // Each plan is flushed as soon as it is made, so it shows while the later terminals
            // are still being read.
            std::fflush(stdout);
        }
        // The port is closed before the next list, which may open the same one.
        port.close();
    }
    if (!anyList)
        return command.fail(
            PlanCommand::kData,
            QStringLiteral("%1: no bus names a meal list (meals = FILE)").arg(configFile));
    return status;
}

}  // namespace korvel::gateway
