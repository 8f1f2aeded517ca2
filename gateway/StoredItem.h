#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <optional>

namespace korvel::gateway {

// What a terminal reported. The numbers index the per-kind counters of the status model.
enum class ItemKind { Log = 0, Card = 1, Keypad = 2 };
constexpr int kItemKinds = 3;

// "log", "card", "keypad": the store's kind column, the JSON's "kind" and the metrics' label.
const char* itemKindName(ItemKind kind);
// The kind named `name`, or nothing for any other text. Pure.
std::optional<ItemKind> itemKindOf(QByteArrayView name);
// Cards and keypad codes are events (answered); log records are not.
constexpr bool isEvent(ItemKind kind) { return kind != ItemKind::Log; }

// One thing a terminal reported, as stored.
struct StoredItem {
    qint64 seq = 0;     // gateway-wide, ascending in the order of storing
    qint64 timeMs = 0;  // when it was received, ms since the Unix epoch
    QString bus;
    int address = 0;
    ItemKind kind = ItemKind::Log;
    QByteArray record;     // the terminal's bytes (Windows-1254)
    QString state;         // export only: the sinks and their states, "mqtt=sent"
    int terminalSeq = -1;  // the terminal's two sequence digits; -1: not digits, or not known
};

}  // namespace korvel::gateway
