#include "gateway/ItemJson.h"

#include <QDateTime>
#include <QJsonDocument>

#include "gateway/ClockJudge.h"
#include "host/LogCsv.h"
#include "link/codec/TextCodec.h"

namespace korvel::gateway {

namespace {

// The keys an item's JSON may hold.
enum Key : unsigned {
    Time = 1u << 0,      // received, RFC 3339 local
    Received = 1u << 1,  // received, RFC 3339 UTC
    Gateway = 1u << 2,
    Bus = 1u << 3,
    Address = 1u << 4,
    Kind = 1u << 5,
    Body = 1u << 6,  // the decoded text of an event
    Record = 1u << 7,
    RecordHex = 1u << 8,
    Seq = 1u << 9,
    Sinks = 1u << 10,
    ClockSuspect = 1u << 11,  // why the record's terminal time is not to be trusted, or null
};

// Which keys each view writes, for events and for log records.
struct ViewKeys {
    ItemView view;
    unsigned event;
    unsigned log;
};
constexpr ViewKeys kViews[] = {
    {ItemView::Mqtt, Time | Gateway | Bus | Address | Kind | Body | Seq,
     Time | Gateway | Bus | Address | Seq | Record | RecordHex | ClockSuspect},
    {ItemView::Export, Seq | Received | Bus | Address | Kind | Record | RecordHex | Sinks,
     Seq | Received | Bus | Address | Kind | Record | RecordHex | Sinks},
    {ItemView::Live, Time | Bus | Address | Kind | Body | Seq,
     Time | Bus | Address | Record | Seq | ClockSuspect},
    {ItemView::Terminal, Time | Kind | Body | Seq, Time | Record | Seq},
};

unsigned keysOf(ItemView view, ItemKind kind) {
    for (const ViewKeys& v : kViews)
        if (v.view == view) return isEvent(kind) ? v.event : v.log;
    return 0;
}

// One CSV field, quoted as RFC 4180 asks when it holds a comma, quote, CR or LF.
QByteArray csvField(const QByteArray& text) {
    if (!text.contains(',') && !text.contains('"') && !text.contains('\r') && !text.contains('\n'))
        return text;
    QByteArray quoted = text;
    quoted.replace('"', "\"\"");
    return '"' + quoted + '"';
}

QString hex(const QByteArray& bytes) { return QString::fromLatin1(bytes.toHex().toUpper()); }

}  // namespace

QString rfc3339Local(qint64 msSinceEpoch) {
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(msSinceEpoch);
    return local.toOffsetFromUtc(local.offsetFromUtc()).toString(Qt::ISODateWithMs);
}

QByteArray itemLeaf(const StoredItem& item) {
    return isEvent(item.kind) ? QByteArrayLiteral("event") : QByteArrayLiteral("log");
}

QJsonObject itemObject(const StoredItem& item, ItemView view, const QString& gateway) {
    const unsigned keys = keysOf(view, item.kind);
    QJsonObject o;
    if (keys & Time) o.insert("time", rfc3339Local(item.timeMs));
    if (keys & Received) o.insert("received", QString::fromLatin1(host::rfc3339Utc(item.timeMs)));
    if (keys & Gateway) o.insert("gateway", gateway);
    if (keys & Bus) o.insert("bus", item.bus);
    if (keys & Address) o.insert("address", item.address);
    if (keys & Kind) o.insert("kind", QString::fromLatin1(itemKindName(item.kind)));
    if (keys & Body) o.insert("body", link::fromWire(item.record));
    if (keys & Record) o.insert("record", link::fromWire(item.record));
    if (keys & RecordHex) o.insert("record_hex", hex(item.record));
    if (keys & Seq) o.insert("seq", item.seq);
    if (keys & Sinks) o.insert("sinks", item.state);
    if (keys & ClockSuspect) {
        const auto why = recordClockSuspect(item.record, item.timeMs, installationZone());
        o.insert("clock_suspect", why ? QJsonValue(*why) : QJsonValue::Null);
    }
    return o;
}

QByteArray itemJson(const StoredItem& item, ItemView view, const QString& gateway) {
    return QJsonDocument(itemObject(item, view, gateway)).toJson(QJsonDocument::Compact);
}

QByteArray exportCsvHeader() {
    return QByteArrayLiteral("seq,received,bus,address,kind,record,record_hex,sinks\r\n");
}

QByteArray exportCsvRow(const StoredItem& item) {
    const QList<QByteArray> fields{
        QByteArray::number(item.seq), host::rfc3339Utc(item.timeMs),
        csvField(item.bus.toUtf8()),  QByteArray::number(item.address),
        itemKindName(item.kind),      csvField(link::fromWire(item.record).toUtf8()),
        hex(item.record).toLatin1(),  csvField(item.state.toUtf8()),
    };
    return fields.join(',') + "\r\n";
}

}  // namespace korvel::gateway
