#pragma once

#include <QByteArray>
#include <QString>
#include <optional>
#include <vector>

#include "capture/CaptureFrame.h"
#include "host/MonitorEvent.h"
#include "link/engine/Request.h"
#include "protocol/Verdict.h"

namespace korvel::console {

// One line of the inspector's frame table: a request or a reply, with its transaction's result.
struct FrameRow {
    capture::CaptureFrame frame;  // direction, wall time, address, bytes (masked when secret)
    int code = -1;                // the request's command code
    QByteArray payload;           // request payload or reply payload (masked when secret)
    int resultCode = 0;
    qint64 elapsedUs = 0;
    protocol::Verdict outcome = protocol::Verdict::Sent;  // sorts and colours the row
};

// The rows of one finished transaction: the request, then the reply when bytes came back.
// A key-carrying request shows its data as '*' unless showKeys. The rows hold their bytes in
// blocks of their own, not in the link's larger buffers. Pure.
std::vector<FrameRow> rowsOf(const link::Request& request, const link::Outcome& outcome,
                             bool showKeys);

// The event a poll (code 11) reported: card, keypad, log record or clock fault; a failure for a
// poll the link could not complete. Nothing for other requests, for "nothing to report" and for
// a refusal. Pure.
std::optional<host::MonitorEvent> eventOf(const link::Request& request,
                                          const link::Outcome& outcome);

}  // namespace korvel::console
