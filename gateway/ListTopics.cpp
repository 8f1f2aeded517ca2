#include "gateway/ListTopics.h"

#include <QJsonDocument>

#include "gateway/MqttClient.h"
#include "gateway/Status.h"
#include "gateway/StatusJson.h"

namespace korvel::gateway {

namespace {
QByteArray prefix(const QString& gateway) { return "korvel/" + gateway.toUtf8() + '/'; }
}  // namespace

QByteArray listTopic(const QString& gateway, const QString& bus, int address, const QString& list) {
    return prefix(gateway) + bus.toUtf8() + '/' + QByteArray::number(address) + '/' + list.toUtf8();
}

QSet<QByteArray> configuredListTopics(const QString& gateway, const QList<BusConfig>& buses) {
    QSet<QByteArray> topics;
    for (const BusConfig& bus : buses)
        if (!bus.cardsFile.isEmpty())
            for (const int address : bus.addressList)
                topics.insert(listTopic(gateway, bus.name, address, QStringLiteral("cards")));
    return topics;
}

bool isListTopic(const QString& gateway, const QByteArray& topic) {
    const QByteArray start = prefix(gateway);
    if (!topic.startsWith(start)) return false;
    const QList<QByteArray> levels = topic.mid(start.size()).split('/');
    if (levels.size() != 3 || levels[0].isEmpty() || levels[1].isEmpty()) return false;
    for (const char* list : kListNames)
        if (levels[2] == list) return true;
    return false;
}

QList<QByteArray> ListTopics::filters(const QString& gateway) {
    QList<QByteArray> out;
    for (const char* list : kListNames) out << prefix(gateway) + "+/+/" + list;
    return out;
}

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
        if (m_published.value(it.key()) == it.value()) continue;
        if (m_client.publish(it.key(), it.value(), 1, true) < 0) return;
        m_published.insert(it.key(), it.value());
    }
}

bool ListTopics::isStale(const QByteArray& topic) const {
    if (!isListTopic(m_gateway, topic) || m_configured.contains(topic)) return false;
    for (const ListSummaryAt& l : m_status.listSummaries())
        if (listTopic(m_gateway, l.bus, l.address, l.list) == topic) return false;
    return true;
}

}  // namespace korvel::gateway
