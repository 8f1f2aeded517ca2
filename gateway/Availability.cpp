/*
 * Publishes retained availability: the gateway's state topic and one topic per terminal, under
 * korvel/<gateway>/. setOnline() records each terminal and publishes it until stop(); announce()
 * repeats everything for a new connection. goodbye() marks everything offline, waits for
 * acknowledgements or kGoodbyeMs, disconnects, and emits done() at most once, guarded by m_done.
 */
#include "gateway/Availability.h"

#include <QTimer>

#include "gateway/MqttClient.h"

namespace korvel::gateway {

namespace {

QByteArray onlineText(bool online) { return online ? "online" : "offline"; }

}  // namespace

Availability::Availability(MqttClient& client, QString gateway, QObject* parent)
    : QObject(parent), m_client(client), m_gateway(std::move(gateway)) {}

QByteArray Availability::topic(const QString& rest) const {
    return QStringLiteral("korvel/%1/%2").arg(m_gateway, rest).toUtf8();
}

QList<int> Availability::announce() {
    if (m_stopped) return {};
    QList<int> mids{m_client.publish(topic(QStringLiteral("state")), "online", 1, true)};
    for (auto it = m_terminals.cbegin(); it != m_terminals.cend(); ++it)
        mids << m_client.publish(topic(it.key() + QStringLiteral("/availability")),
                                 onlineText(it.value()), 1, true);
    return mids;
}

void Availability::setOnline(const QString& bus, int address, bool online) {
    // For bus "north" and address 150 the key is "north/150", giving
    // korvel/<gateway>/north/150/availability; it is stored even when stopped, so goodbye() still
    // covers it.
    const QString key = bus + u'/' + QString::number(address);
    m_terminals[key] = online;
    if (!m_stopped)
        m_client.publish(topic(key + QStringLiteral("/availability")), onlineText(online), 1, true);
}

void Availability::stop() { m_stopped = true; }

void Availability::goodbye() {
    m_stopped = true;
    if (!m_client.isConnected()) return finish();
    QList<QByteArray> topics;
    for (auto it = m_terminals.cbegin(); it != m_terminals.cend(); ++it)
        topics << topic(it.key() + QStringLiteral("/availability"));
    topics << topic(QStringLiteral("state"));
    for (const QByteArray& t : topics) {
        const int mid = m_client.publish(t, "offline", 1, true);
        // Ids of zero or less are not tracked, so they never hold up the disconnect.
        if (mid > 0) m_waiting.insert(mid);
    }
    connect(&m_client, &MqttClient::published, this, &Availability::onPublished);
    QTimer::singleShot(kGoodbyeMs, this, &Availability::disconnectNow);
    // With nothing to await it disconnects now; when the timer fires later, m_disconnecting turns
    // that call into a no-op.
    if (m_waiting.isEmpty()) disconnectNow();
}

void Availability::onPublished(int mid) {
    // remove() is true only for one of the goodbye's ids, so acknowledgements of other messages
    // are ignored.
    if (m_waiting.remove(mid) && m_waiting.isEmpty()) disconnectNow();
}

void Availability::disconnectNow() {
    if (m_disconnecting) return;
    m_disconnecting = true;
    connect(&m_client, &MqttClient::disconnected, this, &Availability::finish);
    QTimer::singleShot(kGoodbyeMs, this, &Availability::finish);
    m_client.disconnectCleanly();
}

void Availability::finish() {
    if (m_done) return;
    m_done = true;
    emit done();
}

}  // namespace korvel::gateway
