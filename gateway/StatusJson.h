#pragma once

#include <QByteArray>
#include <QJsonObject>

#include "gateway/Status.h"

namespace korvel::gateway {

// The JSON of the status server (/api/status and the /live messages). Times are RFC 3339 local
// time with the offset, texts decoded from the terminals' Windows-1254. Pure.

// {"gateway", "started", "time", "sinks": [...], "buses": [...], "events": [...]}
QJsonObject statusJson(const StatusSnapshot& snapshot);
// A terminal's list summary: {"source", "applied" (null before the first apply), "state",
// "unchanged", "added", "updated", "deleted", "refused", "failed", "errors", "lacking", "counted"
// (null when no count was read), "reloaded", "detail" (null when there is none)}; also the
// payload of the retained list topics.
QJsonObject listSummaryJson(const ListSummary& summary);
// The object with "type" first-class: {"type": type, ...object}, compact, for /live.
QByteArray liveMessage(const char* type, QJsonObject object);

}  // namespace korvel::gateway
