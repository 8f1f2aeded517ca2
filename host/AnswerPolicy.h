#pragma once

#include <QByteArray>
#include <optional>

#include "host/MonitorEvent.h"

namespace korvel::host {

// What a host sends after an event, by the one policy every host follows (the console's online
// monitoring, korvel's monitor and collector, the gateway): a card is answered with the answer
// record of its id, a keypad code with the answer record of "Tus ID: " and the code (a reply is
// awaited); a log record is acknowledged with "o" (no reply awaited, no pause). Other events get
// nothing.
struct HostResponse {
    QByteArray payload;  // the request payload: code byte first
    bool awaitReply = true;
};

// The text a card or keypad event is answered with (and the window shows): the card's id, or
// "Tus ID: " and the code. Empty for other kinds.
QByteArray defaultAnswerText(EventKind kind, const QByteArray& body);
// The answer request (code 17) carrying `text` in an answer record, cut to what one frame holds.
QByteArray answerPayload(const QByteArray& text);
// The response to `kind`: an answer with `answerText` (default: defaultAnswerText), an
// acknowledgement, or nothing. Pure.
std::optional<HostResponse> responseTo(EventKind kind, const QByteArray& body,
                                       const std::optional<QByteArray>& answerText = std::nullopt);

}  // namespace korvel::host
