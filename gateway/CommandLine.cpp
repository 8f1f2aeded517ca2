#include "gateway/CommandLine.h"

#include <QRegularExpression>

#include "gateway/HttpConfig.h"
#include "gateway/PostgresConninfo.h"
#include "host/AddressList.h"
#include "link/codec/LineSettings.h"

namespace korvel::gateway {

QString topicNameOf(const QString& hostName) {
    QString name = hostName.left(64);
    static const QRegularExpression bad(QStringLiteral("[^A-Za-z0-9_-]"));
    name.replace(bad, QStringLiteral("-"));
    return name.isEmpty() ? QStringLiteral("gateway") : name;
}

QString applyFlags(GatewayConfig& config, const Flags& flags, const QString& hostName) {
    if (!flags.name.isEmpty()) {
        if (!validTopicName(flags.name))
            return QStringLiteral("--name: \"%1\" is not 1-64 letters, digits, - or _")
                .arg(flags.name);
        config.name = flags.name;
    }
    if (config.name.isEmpty()) config.name = topicNameOf(hostName);
    if (!flags.data.isEmpty()) config.dataDir = flags.data;
    if (!flags.discovery.isEmpty()) {
        if (flags.discovery != QLatin1String("homeassistant") &&
            flags.discovery != QLatin1String("none"))
            return QStringLiteral("--discovery: \"%1\" is not homeassistant or none")
                .arg(flags.discovery);
        config.discovery = flags.discovery == QLatin1String("none") ? QString() : flags.discovery;
    }
    if (!flags.mqtt.isEmpty()) {
        QString error;
        if (!parseMqttUrl(flags.mqtt, &error)) return QStringLiteral("--mqtt: ") + error;
        config.mqtt = flags.mqtt;
    }
    if (!flags.http.isEmpty()) {
        QString error;
        if (!parseHttpAddress(flags.http, &error)) return QStringLiteral("--http: ") + error;
        config.http = flags.http;
    }
    if (!flags.httpToken.isEmpty()) config.httpToken = flags.httpToken;
    if (!flags.postgres.isEmpty()) {
        const QString error = checkPostgresConninfo(flags.postgres);
        if (!error.isEmpty()) return QStringLiteral("--postgres: ") + error;
        config.postgres = flags.postgres;
    }
    if (!flags.postgresPasswordFile.isEmpty())
        config.postgresPasswordFile = flags.postgresPasswordFile;
    if (!flags.port.isEmpty()) {
        if (config.buses.size() > 1)
            return QStringLiteral(
                       "--port: the config file has %1 buses; name the port in its group")
                .arg(config.buses.size());
        if (config.buses.isEmpty()) {
            BusConfig bus;
            bus.name = QStringLiteral("bus1");
            config.buses << bus;
        }
        config.buses[0].port = flags.port;
    }
    for (BusConfig& bus : config.buses) {
        if (!flags.baud.isEmpty()) {
            bool ok = false;
            const int baud = flags.baud.toInt(&ok);
            if (!ok || !link::terminalSpeeds().contains(baud))
                return QStringLiteral("--baud: \"%1\" is not %2")
                    .arg(flags.baud, link::terminalSpeedText(QStringLiteral(" or ")));
            bus.baud = baud;
        }
        if (!flags.addresses.isEmpty()) {
            QString error;
            const QList<int> list = host::parseAddressList(flags.addresses, &error);
            if (list.isEmpty()) return QStringLiteral("--addresses: ") + error;
            bus.addresses = flags.addresses;
            bus.addressList = list;
        }
        if (!flags.interval.isEmpty()) {
            bool ok = false;
            const int ms = flags.interval.toInt(&ok);
            if (!ok || ms < 0 || ms > 60000)
                return QStringLiteral("--interval: \"%1\" is not a number from 0 to 60000")
                    .arg(flags.interval);
            bus.intervalMs = ms;
        }
        if (bus.addressList.isEmpty())
            return QStringLiteral("bus %1: no addresses (--addresses LIST)").arg(bus.name);
    }
    if (config.buses.isEmpty())
        return QStringLiteral("no bus: -p PORT --addresses LIST, or --config FILE");
    if (config.dataDir.isEmpty()) return QStringLiteral("no store: --data DIR");
    return {};
}

}  // namespace korvel::gateway
