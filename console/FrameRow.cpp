#include "console/FrameRow.h"

#include "protocol/PollReply.h"
#include "protocol/Verdict.h"
#include "protocol/Vocabulary.h"

namespace korvel::console {

std::vector<FrameRow> rowsOf(const link::Request& request, const link::Outcome& outcome,
                             bool showKeys) {
    const bool mask = !showKeys && capture::carriesKey(request);
    const int code = request.payload.isEmpty() ? -1 : quint8(request.payload[0]);
    const protocol::Verdict result = protocol::judge(request, outcome);
    std::vector<FrameRow> rows;
    for (capture::CaptureFrame& frame : capture::framesOf(request, outcome, showKeys)) {
        FrameRow row;
        row.frame = std::move(frame);
        row.code = code;
        row.resultCode = outcome.resultCode;
        row.elapsedUs = outcome.elapsedUs;
        row.outcome = result;
        if (row.frame.direction == capture::Direction::Request) {
            row.payload = request.payload;
            if (mask) row.payload = row.payload.left(1) + QByteArray(row.payload.size() - 1, '*');
        } else {
            // A reply that could not be cut out shows the bytes as they came.
            row.payload = outcome.reply.isEmpty() ? outcome.received : outcome.reply;
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

std::optional<host::MonitorEvent> eventOf(const link::Request& request,
                                          const link::Outcome& outcome) {
    if (request.payload.size() != 1 || quint8(request.payload[0]) != protocol::code::kPoll ||
        !request.awaitReply)
        return std::nullopt;
    std::optional<host::MonitorEvent> event = host::pollEvent(request.address, outcome);
    if (event && event->kind == host::EventKind::Refused) return std::nullopt;
    return event;
}

}  // namespace korvel::console
