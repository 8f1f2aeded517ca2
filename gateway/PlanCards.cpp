#include "gateway/PlanCards.h"

#include <QCommandLineParser>
#include <QFile>
#include <QFileInfo>
#include <cstdio>

#include "gateway/CardLedger.h"
#include "gateway/CardPlan.h"
#include "gateway/ConfigFile.h"
#include "gateway/Store.h"
#include "protocol/TableImport.h"

namespace korvel::gateway {

namespace {

constexpr int kUsage = 64;
constexpr int kData = 65;
// A card list of the terminals' 10000 cards is well under a megabyte.
constexpr qint64 kLargestList = 16 * 1024 * 1024;

void say(const QString& message) {
    std::fprintf(stderr, "korvel-gateway: plan-cards: %s\n", message.toUtf8().constData());
}

int fail(int status, const QString& message) {
    say(message);
    return status;
}

void put(const QByteArray& bytes) {
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
}

}  // namespace

std::optional<QByteArray> readSmallFile(const QString& name, QString* error) {
    QFile f(name);
    if (!f.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("%1: %2").arg(name, f.errorString());
        return std::nullopt;
    }
    if (f.size() > kLargestList) {
        *error = QStringLiteral("%1: larger than %2 bytes").arg(name).arg(kLargestList);
        return std::nullopt;
    }
    return f.readAll();
}

int runPlanCards(const QStringList& arguments) {
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Prints what would be written to and deleted from each terminal so that it holds its\n"
        "bus's card list (cards = FILE), from the store's ledger; no bus is touched."));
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
    if (!parser.parse(arguments)) return fail(kUsage, parser.errorText());
    if (parser.isSet(QStringLiteral("help"))) {
        std::fputs(parser.helpText().toUtf8().constData(), stdout);
        return 0;
    }
    if (!parser.positionalArguments().isEmpty())
        return fail(kUsage,
                    QStringLiteral("unexpected \"%1\"").arg(parser.positionalArguments().first()));
    if (!parser.isSet(config)) return fail(kUsage, QStringLiteral("no config: --config FILE"));

    const QString configFile = parser.value(config);
    QString error;
    const auto text = readSmallFile(configFile, &error);
    if (!text) return fail(kData, error);
    const ConfigParse parsed = parseConfig(*text);
    if (!parsed.ok())
        return fail(
            kData,
            QStringLiteral("%1:%2: %3").arg(configFile).arg(parsed.errorLine).arg(parsed.error));
    const QString dir = parser.isSet(data) ? parser.value(data) : parsed.config.dataDir;
    if (dir.isEmpty()) return fail(kUsage, QStringLiteral("no store: --data DIR or data = DIR"));

    // A gateway that never ran has no store: then every card of a list is new.
    CardLedger ledger;
    const bool hasStore = QFileInfo::exists(Store::fileName(dir));
    if (!hasStore)
        say(QStringLiteral("%1: no store yet: every card is new").arg(Store::fileName(dir)));
    else if (!ledger.openReadOnly(dir))
        return fail(kData, ledger.error());

    int status = 0;
    bool anyList = false;
    for (const BusConfig& bus : parsed.config.buses) {
        if (bus.cardsFile.isEmpty()) continue;
        anyList = true;
        const auto bytes = readSmallFile(bus.cardsFile, &error);
        if (!bytes) {
            say(QStringLiteral("[%1]: %2: no plan for its terminals").arg(bus.name, error));
            status = kData;
            continue;
        }
        const protocol::ImportPlan source =
            protocol::planImportOnce(bus.cardsFile, *bytes, QStringLiteral("add-card"));
        for (const QString& e : source.errors) say(e);
        if (!source.errors.isEmpty()) status = kData;
        if (!source.readable) {
            say(QStringLiteral("[%1]: %2 is no card list: no plan for its terminals")
                    .arg(bus.name, bus.cardsFile));
            continue;
        }
        for (const int address : bus.addressList) {
            const QList<LedgerCard> had =
                hasStore ? ledger.cards(bus.name, address) : QList<LedgerCard>{};
            TerminalCardPlan plan = planTerminalCards(bus.name, address, source, had);
            if (hasStore) plan.counted = ledger.lastCount(bus.name, address);
            if (!ledger.error().isEmpty()) return fail(kData, ledger.error());
            put(parser.isSet(json) ? cardPlanJson(plan)
                                   : cardPlanText(plan, bus.cardsFile).toUtf8());
        }
    }
    std::fflush(stdout);
    if (!anyList)
        return fail(kData,
                    QStringLiteral("%1: no bus names a card list (cards = FILE)").arg(configFile));
    return status;
}

}  // namespace korvel::gateway
