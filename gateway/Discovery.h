#pragma once

#include <QList>
#include <QObject>
#include <QString>

#include "gateway/GatewayConfig.h"

namespace korvel::gateway {

class MqttClient;

// Home Assistant MQTT discovery: on every connection, the retained configs of every configured
// terminal (discoveryMessages), so a home automation server finds them without setup.
class Discovery : public QObject {
    Q_OBJECT
public:
    Discovery(MqttClient& client, QString gateway, QList<BusConfig> buses,
              QObject* parent = nullptr);

    // Publishes on every connection from now on.
    void start();
    void stop();

private:
    void publishAll();

    MqttClient& m_client;
    QString m_gateway;
    QList<BusConfig> m_buses;
    bool m_stopped = false;
};

}  // namespace korvel::gateway
