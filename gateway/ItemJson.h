#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include "gateway/StoredItem.h"

namespace korvel::gateway {

// Where a stored item goes out as JSON; each place has its own documented set of keys.
enum class ItemView {
    // MQTT payload. Card or keypad: {"time", "gateway", "bus", "address", "kind", "body", "seq"};
    // log record: {"time", "gateway", "bus", "address", "seq", "record", "record_hex"}.
    Mqtt,
    // export's JSON Lines: {"seq", "received", "bus", "address", "kind", "record", "record_hex",
    // "sinks"} for every kind.
    Export,
    // /api/status's events and /live: {"time", "bus", "address", "kind", "body", "seq"} for an
    // event, {"time", "bus", "address", "record", "seq"} for a log record.
    Live,
    // A terminal's last_event and last_record in /api/status: as Live without bus and address.
    Terminal,
};

// RFC 3339 local time with milliseconds and the offset: "2026-05-01T14:00:00.123+02:00".
QString rfc3339Local(qint64 msSinceEpoch);

// The one writer of a stored item's JSON: the keys `view` documents, `gateway` used by Mqtt.
// Texts are decoded from the terminals' Windows-1254. Pure.
QJsonObject itemObject(const StoredItem& item, ItemView view, const QString& gateway = {});
// itemObject as compact JSON.
QByteArray itemJson(const StoredItem& item, ItemView view, const QString& gateway = {});

// The topic leaf of an item: "event" for cards and keypad codes, "log" for log records.
QByteArray itemLeaf(const StoredItem& item);

// export's CSV: a header and CRLF lines with the keys of ItemView::Export in that order, RFC 4180
// quoting. Pure.
QByteArray exportCsvHeader();
QByteArray exportCsvRow(const StoredItem& item);

}  // namespace korvel::gateway
