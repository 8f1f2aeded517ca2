#pragma once

#include <QByteArray>
#include <optional>

#include "link/engine/Request.h"

namespace korvel::host {

// What a host sees on a bus of terminals, as one event: the bus monitor, log collection, the
// console's inspector and the gateway all speak of these.
enum class EventKind {
    Card,        // a card was read; it has been answered
    Keypad,      // a code was typed; it has been answered
    Log,         // a log record; it has been acknowledged
    ClockFault,  // the terminal began reporting a failed clock
    Refused,     // the terminal began refusing polls
    Lost,        // the terminal stopped answering (failures in a row over a time-out); body: the
                 // bytes of the last failed poll (none: silence)
    Back,        // a lost terminal answers again
    PortLost,    // the port vanished (number: the error); address 0
    PortBack,    // the port is open again; address 0
    Failure,     // one poll the link could not complete (number: the result code; body: the bytes
                 // received); the inspector lists these, the bus monitor reports Lost instead
};
// "card", "keypad", "log", "clock-fault", "refused", "lost", "back", "port-lost", "port-back",
// "failure".
const char* eventKindName(EventKind kind);

struct MonitorEvent {
    qint64 timeMs = 0;  // ms since the Unix epoch
    int address = 0;
    EventKind kind = EventKind::Card;
    QByteArray body;  // the terminal's bytes (Windows-1254) for card, keypad and log
    // Card, keypad, log: the terminal's sequence digits (-1 when they are not digits); Lost: the
    // last result code; PortLost: the error number; else 0.
    int number = 0;
};

// The event a poll's outcome reports, at `address`: card, keypad, log, clock fault, refusal (a
// reply with an unknown tag, body: the reply), or a failure; nothing for "nothing to report".
// Card, keypad and log carry the terminal's sequence digits in `number`. Pure.
std::optional<MonitorEvent> pollEvent(int address, const link::Outcome& outcome);

}  // namespace korvel::host
