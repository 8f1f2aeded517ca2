// A poll's reply as the host layer reads it: host::pollEvent over arbitrary reply payloads, and
// the answer policy's request for what it found. Input: the reply payload, tag first.
#include <QByteArray>

#include "fuzz/FuzzCheck.h"
#include "host/AnswerPolicy.h"
#include "host/MonitorEvent.h"
#include "link/codec/FrameCodec.h"
#include "link/codec/ReplyValidator.h"

using namespace korvel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    link::Outcome outcome;
    outcome.resultCode = link::ResultOk;
    outcome.reply = QByteArray(reinterpret_cast<const char*>(data), qsizetype(size));
    const std::optional<host::MonitorEvent> event = host::pollEvent(150, outcome);
    const bool nothing = !outcome.reply.isEmpty() && outcome.reply[0] == 'a';
    KORVEL_FUZZ_CHECK(event.has_value() != nothing);
    if (!event) return 0;
    KORVEL_FUZZ_CHECK(event->address == 150);
    const bool record = event->kind == host::EventKind::Card ||
                        event->kind == host::EventKind::Keypad ||
                        event->kind == host::EventKind::Log;
    if (record) {
        KORVEL_FUZZ_CHECK(event->body == outcome.reply.mid(3));
        KORVEL_FUZZ_CHECK(event->number >= -1 && event->number <= 99);
    }
    const std::optional<host::HostResponse> response = host::responseTo(event->kind, event->body);
    KORVEL_FUZZ_CHECK(response.has_value() == record);
    // Whatever the terminal sent, the answer fits one frame and the acknowledgement is one byte.
    if (response) KORVEL_FUZZ_CHECK(response->payload.size() <= link::kMaxPayload);
    if (response && !response->awaitReply) KORVEL_FUZZ_CHECK(response->payload.size() == 1);

    // A failed poll is a failure event carrying its bytes and result code.
    outcome.resultCode = link::ResultBadFrame;
    outcome.received = outcome.reply;
    const std::optional<host::MonitorEvent> failure = host::pollEvent(150, outcome);
    KORVEL_FUZZ_CHECK(failure && failure->kind == host::EventKind::Failure);
    KORVEL_FUZZ_CHECK(failure->number == link::ResultBadFrame && failure->body == outcome.received);
    return 0;
}
