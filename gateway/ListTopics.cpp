/*
 * Publishes the status's list summaries as retained MQTT messages at QoS 1. It remembers what went
 * out on the current connection, so that update() resends only changed payloads. announce() starts
 * a connection afresh, update() follows the status, and stop() silences both. isStale() tells
 * discovery which retained list topics of this gateway no longer belong.
 */
#include "gateway/ListTopics.h"

#include <QJsonDocument>

#include "gateway/MqttClient.h"
#include "gateway/Status.h"
#include "gateway/StatusJson.h"

namespace korvel::gateway {

ListTopics::ListTopics(MqttClient& client, const Status& status, QString gateway,
                       QSet<QByteArray> configured, QObject* parent)
    : QObject(parent),
      m_client(client),
      m_status(status),
      m_gateway(std::move(gateway)),
      m_configured(std::move(configured)) {}

QHash<QByteArray, QByteArray> ListTopics::current() const {
    QHash<QByteArray, QByteArray> out;
    for (const ListSummaryAt& l : m_status.listSummaries())
        out.insert(listTopic(m_gateway, l.bus, l.address, l.list),
                   QJsonDocument(listSummaryJson(l.summary)).toJson(QJsonDocument::Compact));
    return out;
}

QList<int> ListTopics::announce() {
    // Cleared first, so after a publish fails midway m_published holds only the topics actually
    // sent; a later update() on a live connection sends the rest.
    m_published.clear();
    if (m_stopped) return {};
    QList<int> mids;
    const QHash<QByteArray, QByteArray> now = current();
    for (auto it = now.cbegin(); it != now.cend(); ++it) {
        const int mid = m_client.publish(it.key(), it.value(), 1, true);
        if (mid < 0) return mids;  // the connection is going; all again on the next one
        m_published.insert(it.key(), it.value());
        mids << mid;
    }
    return mids;
}

void ListTopics::update() {
    if (m_stopped || !m_client.isConnected()) return;
    const QHash<QByteArray, QByteArray> now = current();
    for (auto it = now.cbegin(); it != now.cend(); ++it) {
        // A topic not yet published reads as an empty payload, which never equals a compact JSON
        // object (at least "{}"), so it is sent.
        if (m_published.value(it.key()) == it.value()) continue;
        // On a failed publish the topic stays unrecorded and is tried again by the next update or
        // announce.
        if (m_client.publish(it.key(), it.value(), 1, true) < 0) return;
        m_published.insert(it.key(), it.value());
    }
}

bool ListTopics::isStale(const QByteArray& topic) const {
    // A configured topic is never stale, even when the status holds no summary for it.
    if (!isListTopic(m_gateway, topic) || m_configured.contains(topic)) return false;
    for (const ListSummaryAt& l : m_status.listSummaries())
        if (listTopic(m_gateway, l.bus, l.address, l.list) == topic) return false;
    return true;
}

}  // namespace korvel::gateway
