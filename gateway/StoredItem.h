#pragma once

#include <QByteArray>
#include <QString>

namespace korvel::gateway {

// One thing a terminal reported, as stored.
struct StoredItem {
    qint64 seq = 0;     // gateway-wide, ascending in the order of storing
    qint64 timeMs = 0;  // when it was received, ms since the Unix epoch
    QString bus;
    int address = 0;
    QByteArray kind;    // "log", "card" or "keypad"
    QByteArray record;  // the terminal's bytes (Windows-1254)
    QString state;      // export only: the sinks and their states, "mqtt=sent"
};

}  // namespace korvel::gateway
