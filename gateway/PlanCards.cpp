/*
 * Runs plan-cards, which prints a plan for each terminal without touching any bus. PlanCommand
 * parses the arguments and the config. The code then checks the config's central-list rule and
 * finds the store's folder. When a store exists, the card ledger is opened read-only. For each
 * kept card list, the source is read and planned once, and each of its terminals gets a plan from
 * planTerminalCards, built from that list and the cards the ledger holds for the terminal. A
 * failure of one list is said on stderr and sets status 65 while the other lists go on; a ledger
 * error ends the run at once.
 */
#include "gateway/PlanCards.h"

#include <QCommandLineParser>
#include <QFileInfo>
#include <cstdio>

#include "gateway/CardLedger.h"
#include "gateway/CardPlan.h"
#include "gateway/CardSource.h"
#include "gateway/PlanCommand.h"
#include "gateway/Store.h"
#include "protocol/TableImport.h"

namespace korvel::gateway {

int runPlanCards(const QStringList& arguments) {
    const PlanCommand command("plan-cards");
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Prints what would be written to and deleted from each terminal so that it holds its\n"
        "bus's card list (cards = FILE or postgres:NAME), or its group's, from the store's\n"
        "ledger; no bus is touched."));
    parser.addHelpOption();
    const QCommandLineOption config({QStringLiteral("c"), QStringLiteral("config")},
                                    QStringLiteral("The gateway's config file."),
                                    QStringLiteral("FILE"));
    const QCommandLineOption data(QStringLiteral("data"),
                                  QStringLiteral("The store's folder; default: the config's."),
                                  QStringLiteral("DIR"));
    const QCommandLineOption json(QStringLiteral("json"),
                                  QStringLiteral("JSON Lines: an object per request, then one "
                                                 "summary per terminal."));
    parser.addOptions({config, data, json});
    int status = 0;
    // start returns nothing both after printing the help (status 0) and after a failure it has
    // already said, so returning status covers both cases.
    const auto parsed = command.start(parser, config, arguments, &status);
    if (!parsed) return status;
    const QString configFile = command.configFile();
    QString error = centralListRule(*parsed);
    if (!error.isEmpty()) return command.fail(PlanCommand::kData, error);
    // --data wins over the config's data folder; when both are empty there is no store to plan
    // from, which is a usage failure (64).
    const QString dir = parser.isSet(data) ? parser.value(data) : parsed->dataDir;
    if (dir.isEmpty())
        return command.fail(PlanCommand::kUsage,
                            QStringLiteral("no store: --data DIR or data = DIR"));

    // A gateway that never ran has no store: then every card of a list is new.
    CardLedger ledger;
    // Only an existing store file is opened; when there is none, each terminal is planned against
    // an empty list of held cards and gets no last count.
    const bool hasStore = QFileInfo::exists(Store::fileName(dir));
    if (!hasStore)
        command.say(
            QStringLiteral("%1: no store yet: every card is new").arg(Store::fileName(dir)));
    else if (!ledger.openReadOnly(dir))
        return command.fail(PlanCommand::kData, ledger.error());

    bool anyList = false;
    // Each card list with the terminals that keep it: a bus's, a group's ([BUS.GROUP]).
    for (const auto& [bus, list] : keptLists(parsed->buses, ListKind::Cards)) {
        // With bus "north" and group "east" this gives "north.east"; a list with no group is named
        // by the bus alone.
        const QString where = list.group.isEmpty() ? bus.name : bus.name + u'.' + list.group;
        anyList = true;
        // A list that cannot be read skips its own terminals only: status keeps 65 while the later
        // lists are still planned.
        const auto bytes = readCardSourceOnce(list.source, *parsed, &error);
        if (!bytes) {
            command.say(QStringLiteral("[%1]: %2: no plan for its terminals").arg(where, error));
            status = PlanCommand::kData;
            continue;
        }
        const protocol::ImportPlan source =
            protocol::planImportOnce(list.source, *bytes, QStringLiteral("add-card"));
        for (const QString& e : source.errors) command.say(e);
        // Rows left out of a list make the exit status 65, yet its terminals are still planned
        // from the rows that were read.
        if (!source.errors.isEmpty()) status = PlanCommand::kData;
        if (!source.readable) {
            command.say(QStringLiteral("[%1]: %2 is no card list: no plan for its terminals")
                            .arg(where, list.source));
            continue;
        }
        for (const int address : list.addresses) {
            const QList<LedgerCard> had =
                hasStore ? ledger.cards(bus.name, address) : QList<LedgerCard>{};
            TerminalCardPlan plan = planTerminalCards(bus.name, address, source, had);
            if (hasStore) plan.counted = ledger.lastCount(bus.name, address);
            // The ledger's error is checked after each terminal's queries; plans already written
            // stay on stdout, and the run then stops with 65.
            if (!ledger.error().isEmpty()) return command.fail(PlanCommand::kData, ledger.error());
            putOut(parser.isSet(json) ? cardPlanJson(plan)
                                      : cardPlanText(plan, list.source).toUtf8());
        }
    }
    // Plans on stdout are flushed before any final message goes to stderr, so the two keep their
    // order when they share one terminal.
    std::fflush(stdout);
    // A config where no bus keeps a card list is a data failure even when nothing else went wrong.
    if (!anyList)
        return command.fail(
            PlanCommand::kData,
            QStringLiteral("%1: no bus names a card list (cards = FILE or postgres:NAME)")
                .arg(configFile));
    return status;
}

}  // namespace korvel::gateway
