/*
 * Publishes the configs on each announce() and runs a one-time sweep of the broker. The
 * constructor builds the ordered config list and the set of its topics. On the first announce(),
 * the sweep subscribes to the discovery filter, then to each sweepAlso filter, then to the state
 * topic. onMessage collects the retained topics that are ours but unconfigured. finishSweep runs
 * once, either on the state message or when the single-shot limit fires; it unsubscribes, then
 * clears what was collected with empty retained payloads. sweepAlso only works if it is called
 * before the first announce(), because the subscriptions are made there.
 */
#include "gateway/Discovery.h"

#include "gateway/DiscoveryMessages.h"
#include "gateway/MqttClient.h"
#include "korvel/Version.h"

namespace korvel::gateway {

// m_stateTopic is the same topic that gatewayDiscovery's state sensor reads, so the clearing waits
// on the gateway's own retained state.
Discovery::Discovery(MqttClient& client, QString gateway, const QList<BusConfig>& buses,
                     bool publish, QObject* parent)
    : QObject(parent),
      m_client(client),
      m_gateway(std::move(gateway)),
      m_stateTopic(QStringLiteral("korvel/%1/state").arg(m_gateway).toUtf8()) {
    // When publish is false, m_configs stays empty, so m_configured is empty too and every config
    // of ours found in the sweep counts as stale.
    if (publish) {
        const QString version = QString::fromLatin1(korvel::kVersion);
        m_configs = gatewayDiscovery(m_gateway, version);
        for (const BusConfig& bus : buses)
            for (const int address : bus.addressList)
                m_configs << discoveryMessages(m_gateway, bus.name, address, version);
    }
    // Only topics are kept, so a config on a configured topic is never cleared, even if its old
    // payload differs.
    for (const auto& config : m_configs) m_configured.insert(config.first);
    m_sweepLimit.setSingleShot(true);
    m_sweepLimit.setInterval(kSweepLimitMs);
    connect(&m_sweepLimit, &QTimer::timeout, this, &Discovery::finishSweep);
}

void Discovery::sweepAlso(const QByteArray& filter, std::function<bool(const QByteArray&)> stale,
                          const QString& what) {
    m_extras << Extra{filter, std::move(stale), what, {}};
}

QList<int> Discovery::announce() {
    if (m_stopped) return {};
    QList<int> mids;
    // Each config goes out at QoS 1 and retained, and the ids come back in the order of m_configs.
    for (const auto& [topic, payload] : m_configs) mids << m_client.publish(topic, payload, 1, true);
    if (!m_swept) {
        // After a connection lost in the clearing the client subscribes again by itself, and
        // the state comes again after the configs.
        if (!m_sweeping) {
            // m_sweeping keeps a second announce before the sweep ends from subscribing twice. The
            // limit still restarts, so it counts from the latest connection.
            m_sweeping = true;
            connect(&m_client, &MqttClient::messageReceived, this, &Discovery::onMessage);
            m_client.subscribe(kDiscoveryFilter, 1);
            for (const Extra& extra : std::as_const(m_extras)) m_client.subscribe(extra.filter, 1);
            // The state topic is subscribed last, so its retained message arrives after every
            // retained config and extra.
            m_client.subscribe(m_stateTopic, 1);
        }
        m_sweepLimit.start();
    }
    return mids;
}

void Discovery::stop() { m_stopped = true; }

void Discovery::onMessage(const QByteArray& topic, const QByteArray& payload) {
    if (!m_sweeping) return;
    if (topic == m_stateTopic) return finishSweep();
    for (Extra& extra : m_extras)
        if (!payload.isEmpty() && extra.stale(topic)) extra.seen.insert(topic);
    // For example, removing address 3 from bus1 of gateway gw leaves
    // homeassistant/tag/korvel_gw_bus1_3/card/config unconfigured; its via_device matches, so it
    // is collected.
    if (!payload.isEmpty() && !m_configured.contains(topic) && topic.startsWith("homeassistant/") &&
        topic.endsWith("/config") && isOwnDiscovery(m_gateway, payload))
        m_stale.insert(topic);
}

void Discovery::finishSweep() {
    // Without a connection the limit waits for the next one.
    if (!m_sweeping || !m_client.isConnected()) return;
    // The flags are set and onMessage is disconnected first, so messages that arrive while
    // unsubscribing are ignored.
    m_sweeping = false;
    m_swept = true;
    m_sweepLimit.stop();
    disconnect(&m_client, &MqttClient::messageReceived, this, &Discovery::onMessage);
    m_client.unsubscribe(kDiscoveryFilter);
    for (const Extra& extra : std::as_const(m_extras)) m_client.unsubscribe(extra.filter);
    m_client.unsubscribe(m_stateTopic);
    // Once stopped, the subscriptions still end, but nothing is cleared.
    if (m_stopped) return;
    for (Extra& extra : m_extras) {
        if (extra.seen.isEmpty()) continue;
        for (const QByteArray& topic : std::as_const(extra.seen))
            m_client.publish(topic, {}, 1, true);
        emit note(QStringLiteral("mqtt: cleared %1 retained %2 no longer configured")
                      .arg(extra.seen.size())
                      .arg(extra.what));
        extra.seen.clear();
    }
    // Configs go after the extras, and each set is emptied after its note.
    if (m_stale.isEmpty()) return;
    for (const QByteArray& topic : std::as_const(m_stale)) m_client.publish(topic, {}, 1, true);
    emit note(QStringLiteral("discovery: cleared %1 retained configs no longer configured")
                  .arg(m_stale.size()));
    m_stale.clear();
}

}  // namespace korvel::gateway
