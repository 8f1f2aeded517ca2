/*
 * Turns stored items into the bytes the gateway sends or writes out: compact JSON payloads for
 * MQTT, Home Assistant discovery configs for one terminal, and export rows as CSV or JSON Lines.
 * Each function stands alone and keeps no state. The shared helpers let a record appear both
 * decoded through link::fromWire and as uppercase hex. MQTT payloads carry local time with its
 * offset, while export rows take UTC from host::rfc3339Utc.
 */
#include "gateway/Messages.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "host/LogCsv.h"
#include "link/codec/TextCodec.h"

namespace korvel::gateway {

namespace {

// One CSV field, quoted as RFC 4180 asks when it holds a comma, quote, CR or LF.
QByteArray csvField(const QByteArray& text) {
    // A field without any of the four characters is written bare, so numbers and plain names cost
    // no quotes.
    if (!text.contains(',') && !text.contains('"') && !text.contains('\r') && !text.contains('\n'))
        return text;
    QByteArray quoted = text;
    // Each quote is doubled, then the whole is wrapped: a"b,c becomes "a""b,c".
    quoted.replace('"', "\"\"");
    return '"' + quoted + '"';
}

// Bytes 0x0a 0xff give "0AFF".
QString hex(const QByteArray& bytes) { return QString::fromLatin1(bytes.toHex().toUpper()); }

}  // namespace

QString rfc3339Local(qint64 msSinceEpoch) {
    // The local time is recast as a fixed offset from UTC equal to its own, so the ISO text
    // carries that offset explicitly.
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(msSinceEpoch);
    return local.toOffsetFromUtc(local.offsetFromUtc()).toString(Qt::ISODateWithMs);
}

QByteArray itemLeaf(const StoredItem& item) {
    // Any kind other than "log" (card, keypad or anything else) goes to the "event" leaf.
    return item.kind == "log" ? QByteArrayLiteral("log") : QByteArrayLiteral("event");
}

QByteArray itemJson(const StoredItem& item, const QString& gateway) {
    QJsonObject o{
        {"time", rfc3339Local(item.timeMs)}, {"gateway", gateway}, {"bus", item.bus},
        {"address", item.address},           {"seq", item.seq},
    };
    // Log records carry the decoded text and its hex; events carry their kind and decoded body,
    // with no hex.
    if (item.kind == "log") {
        o.insert("record", link::fromWire(item.record));
        o.insert("record_hex", hex(item.record));
    } else {
        o.insert("kind", QString::fromLatin1(item.kind));
        o.insert("body", link::fromWire(item.record));
    }
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

QList<QPair<QByteArray, QByteArray>> discoveryMessages(const QString& gateway, const QString& bus,
                                                       int address) {
    // The first arg fills %1 and %2 and the second fills %3: gateway "gw", bus "ttyS0", address 5
    // give "korvel_gw_ttyS0_5" and "korvel/gw/ttyS0/5/".
    const QString id = QStringLiteral("korvel_%1_%2_%3").arg(gateway, bus).arg(address);
    const QString base = QStringLiteral("korvel/%1/%2/%3/").arg(gateway, bus).arg(address);
    const QJsonObject device{
        {"identifiers", QJsonArray{id}},
        {"name", QStringLiteral("Korvel terminal %1/%2").arg(bus).arg(address)},
        {"via_device", QStringLiteral("korvel_%1").arg(gateway)},
    };
    const QJsonObject tag{
        {"topic", base + QStringLiteral("event")},
        // Keypad events on the same topic render empty, and an empty tag is ignored.
        {"value_template",
         QStringLiteral("{% if value_json.kind == 'card' %}{{ value_json.body }}{% endif %}")},
        {"device", device},
    };
    // The trigger fires only when an event's kind renders as "keypad".
    const QJsonObject keypad{
        {"automation_type", "trigger"},
        {"topic", base + QStringLiteral("event")},
        {"value_template", "{{ value_json.kind }}"},
        {"payload", "keypad"},
        {"type", "action"},
        {"subtype", "keypad"},
        {"device", device},
    };
    // The sensor reads "online" or "offline" from the terminal's availability topic.
    const QJsonObject availability{
        {"name", "Availability"},
        {"unique_id", id + QStringLiteral("_availability")},
        {"state_topic", base + QStringLiteral("availability")},
        {"payload_on", "online"},
        {"payload_off", "offline"},
        {"device_class", "connectivity"},
        {"device", device},
    };
    auto json = [](const QJsonObject& o) {
        return QJsonDocument(o).toJson(QJsonDocument::Compact);
    };
    // The same id names all three discovery topics, so the three entities attach to one device.
    const QByteArray node = id.toUtf8();
    return {
        {"homeassistant/tag/" + node + "/card/config", json(tag)},
        {"homeassistant/device_automation/" + node + "/keypad/config", json(keypad)},
        {"homeassistant/binary_sensor/" + node + "/availability/config", json(availability)},
    };
}

QByteArray exportCsvHeader() {
    return QByteArrayLiteral("seq,received,bus,address,kind,record,record_hex,sinks\r\n");
}

QByteArray exportCsvRow(const StoredItem& item) {
    // The order matches exportCsvHeader; bus, decoded record and sink state go through csvField,
    // and the other fields are written as they are.
    const QList<QByteArray> fields{
        QByteArray::number(item.seq),
        host::rfc3339Utc(item.timeMs),
        csvField(item.bus.toUtf8()),
        QByteArray::number(item.address),
        item.kind,
        csvField(link::fromWire(item.record).toUtf8()),
        hex(item.record).toLatin1(),
        csvField(item.state.toUtf8()),
    };
    return fields.join(',') + "\r\n";
}

QByteArray exportJsonRow(const StoredItem& item) {
    const QJsonObject o{
        {"seq", item.seq},
        {"received", QString::fromLatin1(host::rfc3339Utc(item.timeMs))},
        {"bus", item.bus},
        {"address", item.address},
        {"kind", QString::fromLatin1(item.kind)},
        {"record", link::fromWire(item.record)},
        {"record_hex", hex(item.record)},
        {"sinks", item.state},
    };
    // A newline ends each row, as JSON Lines needs.
    return QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n';
}

}  // namespace korvel::gateway
