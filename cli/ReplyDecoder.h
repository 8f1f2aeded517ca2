#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

namespace korvel::cli {

// The meaning of an accepted reply, for the commands that have one to show.
struct Decoded {
    QString text;         // "ok", "2012-08-28T10:30:45", "42"
    bool number = false;  // a count: a JSON number rather than a string
};

// check: "ok"; read-clock: the terminal's time as ISO 8601 local time; card-count and
// log-count: the count. Nothing for other commands or a reply that does not read as one. Pure.
std::optional<Decoded> decodeReply(const QString& command, const QByteArray& data);

}  // namespace korvel::cli
