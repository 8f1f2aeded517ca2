/*
 * Turns a status snapshot into the JSON objects that the status server serves and pushes.
 * statusJson walks sinks, buses with their terminals, the store and the recent events. It builds
 * each terminal through terminalJson, which reuses listSummaryJson for any card or meal summary
 * present. Stored items go through itemObject in its Terminal or Live view. Values that are not
 * yet known become JSON null instead of 0 or an empty string. liveMessage tags any object with its
 * message type and encodes it compactly.
 */
#include "gateway/StatusJson.h"

#include <QJsonArray>
#include <QJsonDocument>

#include "gateway/ItemJson.h"

namespace korvel::gateway {

namespace {

QJsonValue lastJson(const std::optional<StoredItem>& item) {
    // No item stored yet gives null, so clients can tell that from an empty item.
    if (!item) return QJsonValue::Null;
    return itemObject(*item, ItemView::Terminal);
}

// The terminal's clock as last read: null until the gateway has read it.
QJsonValue clockJson(const ClockStatus& c) {
    // A checkedMs of 0 means the clock was never read. The whole clock object is then null, not a
    // 1970 timestamp.
    if (c.checkedMs == 0) return QJsonValue::Null;
    return QJsonObject{{"checked", rfc3339Local(c.checkedMs)},
                       {"drift", c.driftS ? QJsonValue(*c.driftS) : QJsonValue::Null},
                       {"state", c.state}};
}

QJsonObject terminalJson(const TerminalStatus& t) {
    // The failure total sums every kind. The poll rate is kept to one decimal: 12.345 becomes
    // qRound(123.45) / 10.0 = 12.3.
    QJsonObject o{{"address", t.address},
                  {"online", t.online},
                  {"polls", t.polls},
                  {"failures", t.failureCount()},
                  {"poll_rate", qRound(t.pollRate * 10) / 10.0},
                  {"last_event", lastJson(t.lastEvent)},
                  {"last_record", lastJson(t.lastRecord)},
                  {"clock", clockJson(t.clock)}};
    // A terminal without a list has no "cards" or "meals" key at all, rather than a null one.
    if (t.cards) o.insert("cards", listSummaryJson(*t.cards));
    if (t.meals) o.insert("meals", listSummaryJson(*t.meals));
    return o;
}

}  // namespace

QJsonObject listSummaryJson(const ListSummary& l) {
    const auto orNull = [](const QString& text) {
        // An empty text maps to null so clients need not tell "" apart from missing.
        return text.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(text);
    };
    return QJsonObject{{"source", l.source},
                       {"applied", l.appliedMs ? QJsonValue(rfc3339Local(l.appliedMs))
                                               : QJsonValue(QJsonValue::Null)},
                       {"state", l.state},
                       {"unchanged", l.unchanged},
                       {"added", l.added},
                       {"updated", l.updated},
                       {"deleted", l.deleted},
                       {"refused", l.refused},
                       {"failed", l.failed},
                       {"errors", l.errors},
                       {"lacking", l.lacking},
                       {"counted", l.counted ? QJsonValue(*l.counted) : QJsonValue::Null},
                       {"reloaded", l.reloaded},
                       {"detail", orNull(l.detail)}};
}

QJsonObject statusJson(const StatusSnapshot& s) {
    QJsonArray sinks;
    // A sink carries only its name, connection and backlog. A backlog of -1 passes through
    // unchanged.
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
    for (const StoredItem& item : s.events) events << itemObject(item, ItemView::Live);
    const QJsonObject store{
        {"writable", s.store.fault.isEmpty()},
        {"fault", s.store.fault.isEmpty() ? QJsonValue(QJsonValue::Null) : s.store.fault},
        {"bytes", s.store.bytes >= 0 ? QJsonValue(s.store.bytes) : QJsonValue(QJsonValue::Null)},
        {"removed", s.store.removed}};
    return QJsonObject{{"gateway", s.gateway},
                       {"started", rfc3339Local(s.startedMs)},
                       {"time", rfc3339Local(s.timeMs)},
                       {"sinks", sinks},
                       {"buses", buses},
                       {"store", store},
                       {"events", events}};
}

QByteArray liveMessage(const char* type, QJsonObject object) {
    // An existing "type" key in the object is replaced by the given type.
    object.insert(QStringLiteral("type"), QString::fromLatin1(type));
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

}  // namespace korvel::gateway
