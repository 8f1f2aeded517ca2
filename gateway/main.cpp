// korvel-gateway: the always-on host of an installation. Polls every bus, stores every event and
// log record before the terminal hears its answer, and hands them to an MQTT broker.
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QHostInfo>
#include <cstdio>

#include "gateway/CommandLine.h"
#include "gateway/ConfigFile.h"
#include "gateway/Export.h"
#include "gateway/Gateway.h"
#include "gateway/PlanCards.h"
#include "gateway/PlanMeals.h"
#include "host/StopSignals.h"
#include "korvel/Version.h"

using namespace korvel::gateway;

namespace {

// These follow the sysexits convention (64 bad usage, 65 bad data), the statuses the help text
// promises.
constexpr int kUsage = 64;
constexpr int kData = 65;

// Prints the message on stderr after the program's name and returns the status, so a caller can
// write return fail(...).
int fail(int status, const QString& message) {
    std::fprintf(stderr, "korvel-gateway: %s\n", message.toUtf8().constData());
    return status;
}

// Parses the flags, lays them over an optional config file, checks the rules that span several
// options, then starts the gateway and runs the event loop until Gateway::finished gives the exit
// status.
int runGateway(QCoreApplication& app) {
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Polls the terminals of one or more buses, stores every card, keypad code and log record\n"
        "before the terminal is answered, and publishes them to an MQTT broker and PostgreSQL.\n"
        "\n"
        "  korvel-gateway -p PORT [--speed BAUD] --addresses LIST --data DIR [--mqtt URL]\n"
        "                 [--postgres CONNINFO [--postgres-password-file FILE]]\n"
        "                 [--http [HOST:]PORT [--http-token FILE]\n"
        "                  [--http-cert FILE --http-key FILE]]\n"
        "  korvel-gateway --config FILE\n"
        "  korvel-gateway export --data DIR [--since SEQ|TIME] [--format csv|json]\n"
        "  korvel-gateway plan-cards --config FILE [--data DIR] [--json]\n"
        "  korvel-gateway plan-meals --config FILE [--json]\n"
        "\n"
        "Flags override the config file. SIGTERM or SIGINT stop it after the requests in flight.\n"
        "Exit status: 0 stopped by a signal, 64 bad usage, 65 a bad config file or a password,\n"
        "token, certificate or key file that cannot be read or is not one, 75 what may mend by\n"
        "itself: the store in use by another gateway or not writable at the start, the HTTP\n"
        "address in use.\n"
        "A store that fills up later does not stop it: cards are still answered, log records\n"
        "stay with the terminals until the store writes again.\n"
        "\n"
        "With --http beyond loopback (0.0.0.0, ::, an address) a token file is required: without\n"
        "one the gateway exits 64 (--http) or 65 (the config file's http key)."));
    parser.addHelpOption();
    parser.addVersionOption();
    addSettingOptions(parser);
    // parse() is used instead of process(), so a parse error exits 64 through fail, and help and
    // version must be handled by hand below.
    if (!parser.parse(app.arguments())) return fail(kUsage, parser.errorText());
    if (parser.isSet(QStringLiteral("help"))) {
        std::fputs(parser.helpText().toUtf8().constData(), stdout);
        return 0;
    }
    if (parser.isSet(QStringLiteral("version"))) {
        std::printf("korvel-gateway %s\n", korvel::kVersion);
        return 0;
    }
    // Subcommands were already sent off in main, so any positional argument left here is a usage
    // error.
    if (!parser.positionalArguments().isEmpty())
        return fail(kUsage,
                    QStringLiteral("unexpected \"%1\"").arg(parser.positionalArguments().first()));

    GatewayConfig gateway;
    const QString config = QStringLiteral("config");
    if (parser.isSet(config)) {
        const QString file = parser.value(config);
        QFile f(file);
        if (!f.open(QIODevice::ReadOnly))
            return fail(kData, QStringLiteral("%1: %2").arg(file, f.errorString()));
        // Only the first MiB of the file is read and parsed.
        const ConfigParse parsed = parseConfig(f.read(1024 * 1024));
        if (!parsed.ok())
            return fail(
                kData,
                QStringLiteral("%1:%2: %3").arg(file).arg(parsed.errorLine).arg(parsed.error));
        gateway = parsed.config;
    }
    // The flags are applied after the file, so a flag wins over the same key in the file.
    const QString error = applyFlags(gateway, flagsOf(parser), QHostInfo::localHostName());
    if (!error.isEmpty()) return fail(kUsage, error);
    // Each rule below is blamed on its flag when that flag was given (64, bad usage); otherwise
    // the value came from the config file (65). For example, httpTokenRule failing with --http on
    // the command line gives 64, with http only in the file 65.
    const QString listError = centralListRule(gateway);
    if (!listError.isEmpty())
        return fail(parser.isSet(QStringLiteral("postgres")) ? kUsage : kData, listError);
    const QString httpError = httpTokenRule(gateway);
    if (!httpError.isEmpty())
        return fail(parser.isSet(QStringLiteral("http")) ? kUsage : kData, httpError);
    const QString tlsError = httpTlsRule(gateway);
    if (!tlsError.isEmpty())
        return fail(
            parser.isSet(QStringLiteral("http-cert")) || parser.isSet(QStringLiteral("http-key"))
                ? kUsage
                : kData,
            tlsError);

    korvel::host::StopSignals stopSignals;
    Gateway g(gateway);
    // A stop signal calls Gateway::stop, and Gateway::finished ends the event loop with the
    // gateway's status, which becomes the process's exit status.
    QObject::connect(&stopSignals, &korvel::host::StopSignals::stopRequested, &g, &Gateway::stop);
    QObject::connect(&g, &Gateway::finished, &app, [&app](int status) { app.exit(status); });
    QString startError;
    // The gateway chooses the failure status, such as 75 for a store another gateway already
    // holds.
    if (!g.start(&startError)) return fail(g.startStatus(), startError);
    // The temporary QByteArray from toUtf8() lives until the end of the full expression, so its
    // constData stays valid for the whole fprintf call.
    std::fprintf(stderr, "korvel-gateway: %s: %lld bus(es), store %s%s\n",
                 gateway.name.toUtf8().constData(), qint64(gateway.buses.size()),
                 gateway.dataDir.toUtf8().constData(),
                 gateway.mqtt.isEmpty() ? "" : (", broker " + gateway.mqtt).toUtf8().constData());
    return app.exec();
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("korvel-gateway"));
    QCoreApplication::setApplicationVersion(QString::fromLatin1(korvel::kVersion));
    // value(1) is empty when there is no argument, so a bare run falls through to runGateway.
    // mid(1) drops the program name, which makes the subcommand's name its first argument.
    if (app.arguments().value(1) == QLatin1String("export"))
        return runExport(app.arguments().mid(1));
    if (app.arguments().value(1) == QLatin1String("plan-cards"))
        return runPlanCards(app.arguments().mid(1));
    if (app.arguments().value(1) == QLatin1String("plan-meals"))
        return runPlanMeals(app.arguments().mid(1));
    return runGateway(app);
}
