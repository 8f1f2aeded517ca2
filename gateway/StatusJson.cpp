#include "gateway/StatusJson.h"

#include <QJsonArray>
#include <QJsonDocument>

#include "gateway/Messages.h"
#include "link/codec/TextCodec.h"

namespace korvel::gateway {

namespace {

QJsonValue lastEventJson(const std::optional<StoredItem>& item) {
    if (!item) return QJsonValue::Null;
    return QJsonObject{{"time", rfc3339Local(item->timeMs)},
                       {"kind", QString::fromLatin1(item->kind)},
                       {"body", link::fromWire(item->record)},
                       {"seq", item->seq}};
}

QJsonValue lastRecordJson(const std::optional<StoredItem>& item) {
    if (!item) return QJsonValue::Null;
    return QJsonObject{{"time", rfc3339Local(item->timeMs)},
                       {"record", link::fromWire(item->record)},
                       {"seq", item->seq}};
}

QJsonObject terminalJson(const TerminalStatus& t) {
    return QJsonObject{{"address", t.address},
                       {"online", t.online},
                       {"polls", t.polls},
                       {"failures", t.failureCount()},
                       {"poll_rate", qRound(t.pollRate * 10) / 10.0},
                       {"last_event", lastEventJson(t.lastEvent)},
                       {"last_record", lastRecordJson(t.lastRecord)}};
}

}  // namespace

QJsonObject statusJson(const StatusSnapshot& s) {
    QJsonArray sinks;
    for (const SinkStatus& sink : s.sinks)
        sinks << QJsonObject{
            {"name", sink.name}, {"connected", sink.connected}, {"backlog", sink.backlog}};
    QJsonArray buses;
    for (const BusStatus& bus : s.buses) {
        QJsonArray terminals;
        for (const TerminalStatus& t : bus.terminals) terminals << terminalJson(t);
        buses << QJsonObject{
            {"name", bus.name}, {"port", bus.port}, {"open", bus.open}, {"terminals", terminals}};
    }
    QJsonArray events;
    for (const StoredItem& item : s.events) events << eventJson(item);
    return QJsonObject{{"gateway", s.gateway},
                       {"started", rfc3339Local(s.startedMs)},
                       {"time", rfc3339Local(s.timeMs)},
                       {"sinks", sinks},
                       {"buses", buses},
                       {"events", events}};
}

QJsonObject eventJson(const StoredItem& item) {
    return QJsonObject{{"time", rfc3339Local(item.timeMs)},
                       {"bus", item.bus},
                       {"address", item.address},
                       {"kind", QString::fromLatin1(item.kind)},
                       {"body", link::fromWire(item.record)},
                       {"seq", item.seq}};
}

QJsonObject recordJson(const StoredItem& item) {
    return QJsonObject{{"time", rfc3339Local(item.timeMs)},
                       {"bus", item.bus},
                       {"address", item.address},
                       {"record", link::fromWire(item.record)},
                       {"seq", item.seq}};
}

QByteArray liveMessage(const char* type, QJsonObject object) {
    object.insert(QStringLiteral("type"), QString::fromLatin1(type));
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

}  // namespace korvel::gateway
