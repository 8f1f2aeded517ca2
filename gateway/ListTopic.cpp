/*
 * Builds and recognises the MQTT topics korvel/GATEWAY/BUS/ADDRESS/LIST under which terminal list
 * summaries are retained. It can build them from the config, test a topic's text against that
 * shape, and give wildcard filters that match every such topic of a gateway.
 */
#include "gateway/ListTopic.h"

#include "gateway/ListNames.h"

namespace korvel::gateway {

namespace {
QByteArray prefix(const QString& gateway) { return "korvel/" + gateway.toUtf8() + '/'; }
}  // namespace

QByteArray listTopic(const QString& gateway, const QString& bus, int address, const QString& list) {
    return prefix(gateway) + bus.toUtf8() + '/' + QByteArray::number(address) + '/' + list.toUtf8();
}

QSet<QByteArray> configuredListTopics(const QString& gateway, const QList<BusConfig>& buses) {
    QSet<QByteArray> topics;
    // Each address of each kept list, for cards and for meals, gives one topic; the set keeps one
    // copy of an address named twice.
    for (const BusConfig& bus : buses)
        for (const auto& [kind, list] : {std::pair{ListKind::Cards, QStringLiteral("cards")},
                                         std::pair{ListKind::Meals, QStringLiteral("meals")}})
            for (const KeptList& kept : keptLists(bus, kind))
                for (const int address : kept.addresses)
                    topics.insert(listTopic(gateway, bus.name, address, list));
    return topics;
}

bool isListTopic(const QString& gateway, const QByteArray& topic) {
    const QByteArray start = prefix(gateway);
    if (!topic.startsWith(start)) return false;
    const QList<QByteArray> levels = topic.mid(start.size()).split('/');
    // After the prefix, e.g. bus0/3/cards splits into three levels. A deeper or shallower topic is
    // refused, and so is an empty bus or address level; the address is not checked to be a number.
    if (levels.size() != 3 || levels[0].isEmpty() || levels[1].isEmpty()) return false;
    for (const char* list : kListNames)
        if (levels[2] == list) return true;
    return false;
}

QList<QByteArray> listTopicFilters(const QString& gateway) {
    QList<QByteArray> out;
    // Each "+" matches one level, so one filter covers any bus and any address for one list name.
    for (const char* list : kListNames) out << prefix(gateway) + "+/+/" + list;
    return out;
}

}  // namespace korvel::gateway
