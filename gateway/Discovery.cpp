#include "gateway/Discovery.h"

#include "gateway/DiscoveryMessages.h"
#include "gateway/MqttClient.h"

namespace korvel::gateway {

Discovery::Discovery(MqttClient& client, QString gateway, QList<BusConfig> buses, QObject* parent)
    : QObject(parent), m_client(client), m_gateway(std::move(gateway)), m_buses(std::move(buses)) {}

void Discovery::start() {
    connect(&m_client, &MqttClient::connected, this, &Discovery::publishAll);
}

void Discovery::stop() { m_stopped = true; }

void Discovery::publishAll() {
    if (m_stopped) return;
    for (const BusConfig& bus : m_buses)
        for (const int address : bus.addressList)
            for (const auto& [topic, payload] : discoveryMessages(m_gateway, bus.name, address))
                m_client.publish(topic, payload, 1, true);
}

}  // namespace korvel::gateway
