#pragma once

#include <QByteArray>
#include <QJsonObject>

#include "gateway/Status.h"

namespace korvel::gateway {

// The JSON of the status server (/api/status and the /live messages). Times are RFC 3339 local
// time with the offset, texts decoded from the terminals' Windows-1254. Pure.

// {"gateway", "started", "time", "sinks": [...], "buses": [...], "events": [...]}
QJsonObject statusJson(const StatusSnapshot& snapshot);
// The object with "type" first-class: {"type": type, ...object}, compact, for /live.
QByteArray liveMessage(const char* type, QJsonObject object);

}  // namespace korvel::gateway
