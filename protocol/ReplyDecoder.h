#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

namespace korvel::protocol {

// The meaning of an accepted reply, for the commands that have one to show.
struct Decoded {
    QString text;         // "ok", "2012-08-28T10:30:45", "42"
    bool number = false;  // a count: a JSON number rather than a string
    QString shown;        // the text output's form when it is not `text` ("0000000A (10)")
};

// check: "ok"; read-clock: the terminal's time as ISO 8601 local time; card-count and
// log-count: the count; poll: the event's kind and its body ("card 136ACB68E6", "nothing");
// read-value: the value as a signed 32-bit number, shown beside its hexadecimal digits. Nothing
// for other commands or a reply that does not read as one. `tag` is the reply's first byte,
// `data` what follows it. Pure.
std::optional<Decoded> decodeReply(const QString& command, int tag, const QByteArray& data);

}  // namespace korvel::protocol
