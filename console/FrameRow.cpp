#include "console/FrameRow.h"

#include "protocol/PollReply.h"
#include "protocol/Verdict.h"
#include "protocol/Vocabulary.h"

namespace korvel::console {

namespace {

// The bytes as an exact-sized block of their own. The link reads a reply into a buffer tens of
// kilobytes large; a row that shared it would keep the whole buffer for as long as the inspector
// keeps the row, and every poll would take fresh memory from the system.
QByteArray ownBytes(const QByteArray& bytes) {
    if (bytes.capacity() <= bytes.size()) return bytes;
    return QByteArray(bytes.constData(), bytes.size());
}

}  // namespace

std::vector<FrameRow> rowsOf(const link::Request& request, const link::Outcome& outcome,
                             bool showKeys) {
    const bool mask = !showKeys && capture::carriesKey(request);
    const int code = request.payload.isEmpty() ? -1 : quint8(request.payload[0]);
    const protocol::Verdict result = protocol::judge(request, outcome);
    std::vector<FrameRow> rows;
    for (capture::CaptureFrame& frame : capture::framesOf(request, outcome, showKeys)) {
        FrameRow row;
        row.frame = std::move(frame);
        row.frame.bytes = ownBytes(row.frame.bytes);
        row.code = code;
        row.resultCode = outcome.resultCode;
        row.elapsedUs = outcome.elapsedUs;
        row.outcome = result;
        if (row.frame.direction == capture::Direction::Request) {
            row.payload = ownBytes(request.payload);
            if (mask) row.payload = row.payload.left(1) + QByteArray(row.payload.size() - 1, '*');
        } else {
            // A reply that could not be cut out shows the bytes as they came.
            row.payload = outcome.reply.isEmpty() ? row.frame.bytes : ownBytes(outcome.reply);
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
