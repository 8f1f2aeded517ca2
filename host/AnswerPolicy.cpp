/*
 * Builds the bytes a host sends after a monitored event. Card and keypad events get an answer
 * request: the answer code byte, then an answer record, cut to one frame's payload limit. Log
 * events get a one-byte acknowledgement that awaits no reply, and other kinds get nothing.
 */
#include "host/AnswerPolicy.h"

#include "link/codec/FrameCodec.h"
#include "protocol/PollReply.h"
#include "protocol/Vocabulary.h"

namespace korvel::host {

QByteArray defaultAnswerText(EventKind kind, const QByteArray& body) {
    switch (kind) {
        case EventKind::Card:
            return body;
        case EventKind::Keypad:
            return protocol::keypadText(body);
        default:
            return {};
    }
}

QByteArray answerPayload(const QByteArray& text) {
    QByteArray payload = char(protocol::code::kAnswer) + protocol::answerRecord(text);
    // A text longer than a frame holds is cut rather than refused by the link.
    payload.truncate(link::kMaxPayload);
    return payload;
}

std::optional<HostResponse> responseTo(EventKind kind, const QByteArray& body,
                                       const std::optional<QByteArray>& answerText) {
    switch (kind) {
        case EventKind::Card:
        case EventKind::Keypad:
            // A given answerText replaces the default, even when it is empty.
            return HostResponse{answerPayload(answerText.value_or(defaultAnswerText(kind, body))),
                                true};
        case EventKind::Log:
            return HostResponse{QByteArray(1, char(protocol::code::kAck)), false};
        default:
            return std::nullopt;
    }
}

}  // namespace korvel::host
