#pragma once

#include <QByteArray>

namespace korvel::protocol {

// What a terminal reported in its reply to a poll (code 11).
enum class PollEventKind {
    Card,        // "b": a card was read; answer it
    Keypad,      // "t": a code was typed; answer it
    Nothing,     // "a": no event waiting
    Log,         // "d": a log record; acknowledge it
    ClockFault,  // "e": the terminal's clock has failed
    Unknown,     // any other tag: a refusal
};

struct PollEvent {
    PollEventKind kind = PollEventKind::Unknown;
    QByteArray body;    // the reply after the tag and the two sequence characters
    int sequence = -1;  // the terminal's two sequence digits after the tag; -1 when not digits
};

// Classifies a poll's reply payload (tag first). Pure.
PollEvent decodePoll(const QByteArray& replyData);

// Stable English name of a kind: "card", "keypad", "nothing", "log", "clock-fault", "unknown".
const char* pollKindName(PollEventKind kind);

// The host's answer to a card or keypad event: the sign "+", fourteen fixed digits, then the
// text the terminal shows. Without the code byte.
QByteArray answerRecord(const QByteArray& text);

// The text a keypad event is answered and shown with: "Tus ID: " and the event's body.
QByteArray keypadText(const QByteArray& body);

}  // namespace korvel::protocol
