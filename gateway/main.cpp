// korvel-gateway: the always-on host of an installation. Polls every bus, stores every event and
// log record before the terminal hears its answer, and hands them to an MQTT broker.
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QHostInfo>
#include <cstdio>

#include "gateway/CommandLine.h"
#include "gateway/Export.h"
#include "gateway/Gateway.h"
#include "gateway/HttpConfig.h"
#include "host/StopSignals.h"
#include "korvel/Version.h"

using namespace korvel::gateway;

namespace {

constexpr int kUsage = 64;
constexpr int kData = 65;

int fail(int status, const QString& message) {
    std::fprintf(stderr, "korvel-gateway: %s\n", message.toUtf8().constData());
    return status;
}

QCommandLineOption option(const QStringList& names, const char* help, const char* value = nullptr) {
    return value ? QCommandLineOption(names, QString::fromLatin1(help), QString::fromLatin1(value))
                 : QCommandLineOption(names, QString::fromLatin1(help));
}

int runGateway(QCoreApplication& app) {
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Polls the terminals of one or more buses, stores every card, keypad code and log record\n"
        "before the terminal is answered, and publishes them to an MQTT broker and PostgreSQL.\n"
        "\n"
        "  korvel-gateway -p PORT [-b BAUD] --addresses LIST --data DIR [--mqtt URL]\n"
        "                 [--postgres CONNINFO [--postgres-password-file FILE]]\n"
        "                 [--http [HOST:]PORT [--http-token FILE]]\n"
        "  korvel-gateway --config FILE\n"
        "  korvel-gateway export --data DIR [--since SEQ|TIME] [--format csv|json]\n"
        "\n"
        "Flags override the config file. SIGTERM or SIGINT stop it after the requests in flight.\n"
        "Exit status: 0 stopped by a signal, 64 bad usage, 65 a bad config file, a store that\n"
        "cannot be opened or written, or a password or token file that cannot be read.\n"
        "\n"
        "With --http beyond loopback (0.0.0.0, ::, an address) a token file is required: without\n"
        "one the gateway exits 64 (--http) or 65 (the config file's http key)."));
    parser.addHelpOption();
    parser.addVersionOption();
    const auto config =
        option({"config"}, "Read the gateway and its buses from FILE (INI).", "FILE");
    const auto port = option(
        {"p", "port"}, "The bus's port: a device, tcp://HOST:PORT or rfc2217://HOST:PORT.", "PORT");
    const auto baud = option({"b", "baud"}, "Line speed (default 115200).", "BAUD");
    const auto addresses = option({"addresses"}, "The terminals: 150,151 or 5-9,150.", "LIST");
    const auto interval = option(
        {"interval"}, "The least time between two polls of one terminal (default 50).", "MS");
    const auto data = option({"data"}, "The store's folder.", "DIR");
    const auto mqtt =
        option({"mqtt"}, "The broker: mqtt://HOST[:PORT] or mqtts://HOST[:PORT].", "URL");
    const auto name =
        option({"name"}, "The gateway's name in the topics (default: the host name).", "NAME");
    const auto discovery =
        option({"discovery"}, "Publish Home Assistant discovery: homeassistant or none.", "KIND");
    const auto postgres = option({"postgres"},
                                 "Also copy every stored item into PostgreSQL, given as a libpq "
                                 "connection string without a password (\"host=H port=P "
                                 "dbname=D user=U\" or postgresql://USER@HOST:PORT/DB).",
                                 "CONNINFO");
    const auto postgresPassword = option({"postgres-password-file"},
                                         "The database password: the first line of FILE (default: "
                                         "libpq's PGPASSFILE or ~/.pgpass).",
                                         "FILE");
    parser.addOptions({config, port, baud, addresses, interval, data, mqtt, name, discovery});
    const auto http = option({"http"},
                             "Serve /metrics, /healthz, /api/status, /live and the status page on "
                             "HOST:PORT (e.g. 0.0.0.0:8080), or on PORT of 127.0.0.1; nothing "
                             "listens without it.",
                             "[HOST:]PORT");
    const auto httpToken =
        option({"http-token"},
               "The token the status server wants: the first line of FILE (16 or more "
               "characters). Required when HOST is not a loopback address.",
               "FILE");
    parser.addOptions({postgres, postgresPassword, http, httpToken});
    if (!parser.parse(app.arguments())) return fail(kUsage, parser.errorText());
    if (parser.isSet(QStringLiteral("help"))) {
        std::fputs(parser.helpText().toUtf8().constData(), stdout);
        return 0;
    }
    if (parser.isSet(QStringLiteral("version"))) {
        std::printf("korvel-gateway %s\n", korvel::kVersion);
        return 0;
    }
    if (!parser.positionalArguments().isEmpty())
        return fail(kUsage,
                    QStringLiteral("unexpected \"%1\"").arg(parser.positionalArguments().first()));

    GatewayConfig gateway;
    if (parser.isSet(config)) {
        const QString file = parser.value(config);
        QFile f(file);
        if (!f.open(QIODevice::ReadOnly))
            return fail(kData, QStringLiteral("%1: %2").arg(file, f.errorString()));
        const ConfigParse parsed = parseConfig(f.read(1024 * 1024));
        if (!parsed.ok())
            return fail(
                kData,
                QStringLiteral("%1:%2: %3").arg(file).arg(parsed.errorLine).arg(parsed.error));
        gateway = parsed.config;
    }
    Flags flags{parser.value(config),    parser.value(port),     parser.value(baud),
                parser.value(addresses), parser.value(interval), parser.value(data),
                parser.value(mqtt),      parser.value(name),     parser.value(discovery)};
    flags.http = parser.value(http);
    flags.httpToken = parser.value(httpToken);
    flags.postgres = parser.value(postgres);
    flags.postgresPasswordFile = parser.value(postgresPassword);
    const QString error = applyFlags(gateway, flags, QHostInfo::localHostName());
    if (!error.isEmpty()) return fail(kUsage, error);
    const QString httpError = httpTokenRule(gateway);
    if (!httpError.isEmpty()) return fail(parser.isSet(http) ? kUsage : kData, httpError);

    korvel::host::StopSignals stopSignals;
    Gateway g(gateway);
    QObject::connect(&stopSignals, &korvel::host::StopSignals::stopRequested, &g, &Gateway::stop);
    QObject::connect(&g, &Gateway::finished, &app, [&app](int status) { app.exit(status); });
    QString startError;
    if (!g.start(&startError)) return fail(kData, startError);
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
    if (app.arguments().value(1) == QLatin1String("export"))
        return runExport(app.arguments().mid(1));
    return runGateway(app);
}
