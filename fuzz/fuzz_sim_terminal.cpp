// The simulator's terminal side over arbitrary requests, the way its line side serves them:
// each request payload goes on the line as a composed frame, is cut out by the request parser
// and answered by the terminal model. Every reply must fit a frame and pass the console's reply
// validator; each injected fault must give the verdict the console is meant to see.
// Input: byte 0 seeds the chunk sizes; then records of one fault byte, one length byte n and
// n payload bytes (the last record may be cut short).
#include <QByteArray>
#include <QList>

#include "fuzz/FuzzCheck.h"
#include "link/codec/FrameCodec.h"
#include "link/codec/ReplyValidator.h"
#include "link/codec/RequestParser.h"
#include "sim/CardMemory.h"
#include "sim/Faults.h"
#include "sim/Terminal.h"

using namespace korvel;
using korvel::fuzz::ChunkSizes;
using korvel::sim::Fault;
using korvel::sim::FaultKind;

namespace {

constexpr int kAddress = 150;

QByteArray joined(const QList<sim::WireChunk>& chunks) {
    QByteArray bytes;
    for (const auto& c : chunks) bytes += c.bytes;
    return bytes;
}

// The console's verdict on a rendered reply, as its transaction reaches it: the bytes are all
// there, and a reply still asking for more ends in a time-out.
int verdictOn(const QByteArray& wire, int address) {
    const link::ReplyVerdict v = link::validateReply(wire, address);
    return v.final ? v.resultCode : int(link::ResultTimeout);
}

// What the console must make of `reply` sent under one fault (or none).
void checkRendered(sim::FaultPlan& plan, quint8 address, const QByteArray& reply, int faultByte) {
    const auto& kinds = sim::faultKinds();
    const int pick = faultByte % (int(kinds.size()) + 1);
    QList<Fault> faults;
    if (pick > 0) faults << Fault{kinds[pick - 1].kind, 10};
    const QList<sim::WireChunk> chunks = plan.render(address, reply, faults);
    if (!faults.isEmpty() && faults[0].kind == FaultKind::Silence) {
        KORVEL_FUZZ_CHECK(chunks.isEmpty());
        return;
    }
    const QByteArray wire = joined(chunks);
    const int code = verdictOn(wire, address);
    const QByteArray frame = link::composeReply(address, reply);
    switch (faults.isEmpty() ? FaultKind::Delay : faults[0].kind) {
        case FaultKind::BadCheck:
            KORVEL_FUZZ_CHECK(code == link::ResultBadFrame);
            break;
        case FaultKind::WrongAddress:
        case FaultKind::SwapAddress:
        case FaultKind::NoiseStart:
            KORVEL_FUZZ_CHECK(code == link::ResultWrongAddress);
            break;
        case FaultKind::Truncate:
            KORVEL_FUZZ_CHECK(code == link::ResultTimeout);
            break;
        case FaultKind::LowerCase: {
            const QByteArray digits = frame.sliced(frame.size() - 3, 2);
            const bool letters = digits.toUpper() != digits.toLower();
            KORVEL_FUZZ_CHECK(code == (letters ? link::ResultBadFrame : link::ResultOk));
            break;
        }
        default:  // no fault, delay, noise, split, trailing bytes, a doubled frame
            KORVEL_FUZZ_CHECK(code == link::ResultOk);
            KORVEL_FUZZ_CHECK(link::validateReply(wire, address).replyData == reply);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    ChunkSizes chunks(data[0]);
    qint64 nowMs = 0;
    sim::Terminal terminal(kAddress, [&nowMs] { return nowMs; });
    KORVEL_FUZZ_CHECK(terminal
                          .handle("\x15"
                                  "10304501280812")
                          .value_or("") == "o");
    terminal.presentCard(sim::CardMemory(QByteArray::fromHex("A1B2C3D4")));
    terminal.typeKeypad("1234");
    terminal.addLogRecord(
        "10304501280812"
        "1"
        "A1B2C3D4");
    sim::FaultPlan plan(data[0]);
    link::RequestParser parser;

    for (std::size_t at = 1; at + 1 < size;) {
        const int faultByte = data[at];
        const std::size_t length = std::min<std::size_t>(data[at + 1], size - at - 2);
        const QByteArrayView payload(reinterpret_cast<const char*>(data) + at + 2,
                                     qsizetype(qMin<std::size_t>(length, link::kMaxPayload)));
        at += 2 + length;

        const quint8 address = quint8(terminal.address());
        const QByteArray request = link::composeRequest(address, payload);
        for (qsizetype sent = 0; sent < request.size();) {
            const qsizetype piece = qsizetype(chunks.next(std::size_t(request.size() - sent)));
            parser.feed(QByteArrayView(request).sliced(sent, piece));
            sent += piece;
        }
        const auto cut = parser.next();
        KORVEL_FUZZ_CHECK(cut && cut->checkOk && cut->address == address);
        KORVEL_FUZZ_CHECK(cut->payload == payload && !parser.next() && parser.pending() == 0);

        nowMs += 1000;
        const std::optional<QByteArray> reply = terminal.handle(cut->payload);
        KORVEL_FUZZ_CHECK(terminal.address() >= link::kMinAddress);
        KORVEL_FUZZ_CHECK(terminal.address() <= link::kMaxAddress);
        // Only the acknowledgement goes unanswered.
        KORVEL_FUZZ_CHECK(reply.has_value() != (payload == "o"));
        if (!reply) continue;
        KORVEL_FUZZ_CHECK(!reply->isEmpty() && reply->size() <= link::kMaxPayload);
        checkRendered(plan, address, *reply, faultByte);
    }
    return 0;
}
