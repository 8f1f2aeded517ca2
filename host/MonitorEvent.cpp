/*
 * Names the event kinds and turns one poll outcome into at most one MonitorEvent. pollEvent stamps
 * the time and address, reports a link failure as Failure, and otherwise maps the decoded reply's
 * kind onto EventKind.
 */
#include "host/MonitorEvent.h"

#include "protocol/PollReply.h"

namespace korvel::host {

const char* eventKindName(EventKind kind) {
    switch (kind) {
        case EventKind::Card:
            return "card";
        case EventKind::Keypad:
            return "keypad";
        case EventKind::Log:
            return "log";
        case EventKind::ClockFault:
            return "clock-fault";
        case EventKind::Refused:
            return "refused";
        case EventKind::Lost:
            return "lost";
        case EventKind::Back:
            return "back";
        case EventKind::PortLost:
            return "port-lost";
        case EventKind::PortBack:
            return "port-back";
        case EventKind::Failure:
            return "failure";
    }
    return "card";
}

std::optional<MonitorEvent> pollEvent(int address, const link::Outcome& outcome) {
    MonitorEvent event;
    // The time is the send time plus the round trip in whole ms: sent at 1000 ms with 2500 us
    // elapsed gives 1002.
    event.timeMs = outcome.sentAtMs + outcome.elapsedUs / 1000;
    event.address = address;
    if (!outcome.ok()) {
        event.kind = EventKind::Failure;
        event.body = outcome.received;
        // A failed poll keeps whatever bytes arrived and the link's result code, without decoding
        // them.
        event.number = outcome.resultCode;
        return event;
    }
    const protocol::PollEvent poll = protocol::decodePoll(outcome.reply);
    event.body = poll.body;
    switch (poll.kind) {
        case protocol::PollEventKind::Nothing:
            return std::nullopt;
        case protocol::PollEventKind::Card:
            event.kind = EventKind::Card;
            event.number = poll.sequence;
            break;
        case protocol::PollEventKind::Keypad:
            event.kind = EventKind::Keypad;
            event.number = poll.sequence;
            break;
        case protocol::PollEventKind::Log:
            event.kind = EventKind::Log;
            event.number = poll.sequence;
            break;
        case protocol::PollEventKind::ClockFault:
            event.kind = EventKind::ClockFault;
            break;
        case protocol::PollEventKind::Unknown:
            event.kind = EventKind::Refused;
            // An unknown tag keeps the whole raw reply as the body, replacing the decoded body set
            // above.
            event.body = outcome.reply;
            break;
    }
    return event;
}

}  // namespace korvel::host
