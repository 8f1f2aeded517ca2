#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include "gateway/StoredItem.h"

namespace korvel::gateway {

// RFC 3339 local time with milliseconds and the offset: "2026-05-01T14:00:00.123+02:00".
QString rfc3339Local(qint64 msSinceEpoch);

// The MQTT payload of a stored item: for a card or keypad event {"time", "gateway", "bus",
// "address", "kind", "body", "seq"}, for a log record {"time", "gateway", "bus", "address",
// "seq", "record", "record_hex"}. Compact JSON. Pure.
QByteArray itemJson(const StoredItem& item, const QString& gateway);

// The topic leaf of an item: "event" for cards and keypad codes, "log" for log records.
QByteArray itemLeaf(const StoredItem& item);

// Home Assistant MQTT discovery of one terminal: (topic, retained payload) for a tag scanner fed
// by its card events, a device trigger fired by its keypad codes, and a connectivity binary
// sensor from its availability. Pure.
QList<QPair<QByteArray, QByteArray>> discoveryMessages(const QString& gateway, const QString& bus,
                                                       int address);

// export's rows: a CSV header and CRLF lines (seq, received, bus, address, kind, record,
// record_hex, sinks), or JSON Lines with the same keys. Pure.
QByteArray exportCsvHeader();
QByteArray exportCsvRow(const StoredItem& item);
QByteArray exportJsonRow(const StoredItem& item);

}  // namespace korvel::gateway
