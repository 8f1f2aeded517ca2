// The Telnet decoder and encoder of the network port: arbitrary bytes from a server decode the
// same however the stream is split, never give more data than came in, never make the decoder
// hold more than a bounded subnegotiation, and data we encode decodes back unchanged. The
// negotiation answers never agree to an option we do not speak. Input: byte 0 the seed of the
// chunk sizes, the rest the stream (and, for the round trip, the data).
#include <QByteArray>
#include <QList>

#include "fuzz/FuzzCheck.h"
#include "link/codec/ComPortOption.h"
#include "link/codec/TelnetCodec.h"

using namespace korvel::link;
using namespace korvel::link::telnet;
using korvel::fuzz::ChunkSizes;

namespace {

// Decodes `stream` in chunks, merging data events split by the chunking.
QList<Event> decodeChunked(QByteArrayView stream, ChunkSizes chunks, DecoderState& state) {
    QList<Event> out;
    for (qsizetype at = 0; at < stream.size();) {
        const qsizetype size = qsizetype(chunks.next(std::size_t(stream.size() - at)));
        for (Event& e : decode(state, stream.sliced(at, size))) {
            if (e.kind == Event::Data && !out.isEmpty() && out.back().kind == Event::Data)
                out.back().bytes += e.bytes;
            else
                out << e;
        }
        KORVEL_FUZZ_CHECK(state.sub.size() <= kMaxSubnegotiation);
        at += size;
    }
    return out;
}

void checkEvents(const QList<Event>& events, QByteArrayView stream) {
    qsizetype data = 0;
    for (const Event& e : events) {
        if (e.kind == Event::Data) {
            KORVEL_FUZZ_CHECK(!e.bytes.isEmpty());
            data += e.bytes.size();
        }
        if (e.kind == Event::Subnegotiation) {
            KORVEL_FUZZ_CHECK(e.bytes.size() <= kMaxSubnegotiation);
            if (e.option == ComPort) {
                if (const auto a = comport::parseAnswer(e.bytes))
                    KORVEL_FUZZ_CHECK(a->command + comport::kServerOffset == quint8(e.bytes[0]));
            }
        }
        if (e.kind == Event::Negotiation) KORVEL_FUZZ_CHECK(e.command >= WILL && e.command <= DONT);
    }
    KORVEL_FUZZ_CHECK(data <= stream.size());
}

// Answers every negotiation as the port does; an answer is one IAC verb for the same option,
// agrees only to options we speak, and never agrees in reply to a refusal.
void checkAnswers(const QList<Event>& events) {
    Negotiation n = Negotiation::forComPort();
    requestLocal(n, Binary);
    requestRemote(n, Binary);
    requestLocal(n, ComPort);
    for (const Event& e : events) {
        if (e.kind != Event::Negotiation) continue;
        const QByteArray reply = answer(n, e.command, e.option);
        if (reply.isEmpty()) continue;
        KORVEL_FUZZ_CHECK(reply.size() == 3 && quint8(reply[0]) == IAC);
        KORVEL_FUZZ_CHECK(quint8(reply[2]) == e.option);
        const quint8 verb = quint8(reply[1]);
        if (verb == WILL) KORVEL_FUZZ_CHECK(e.command == DO && n.acceptLocal[e.option]);
        if (verb == DO) KORVEL_FUZZ_CHECK(e.command == WILL && n.acceptRemote[e.option]);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const ChunkSizes chunks(data[0]);
    const QByteArrayView stream(reinterpret_cast<const char*>(data) + 1, qsizetype(size) - 1);

    DecoderState whole;
    DecoderState split;
    const QList<Event> events = decodeChunked(stream, ChunkSizes(0), whole);
    KORVEL_FUZZ_CHECK(decodeChunked(stream, chunks, split) == events);
    KORVEL_FUZZ_CHECK(split == whole);
    checkEvents(events, stream);
    checkAnswers(events);

    // Our own data, escaped, decodes back to itself and leaves the decoder at rest.
    DecoderState fresh;
    const QByteArray wire = escape(stream);
    KORVEL_FUZZ_CHECK(wire.size() == stream.size() + stream.count(char(IAC)));
    KORVEL_FUZZ_CHECK(dataOf(decodeChunked(wire, chunks, fresh)) == stream);
    KORVEL_FUZZ_CHECK(fresh == DecoderState{});

    // A subnegotiation we build comes back as one event with the same body.
    const QByteArrayView body = stream.first(qMin<qsizetype>(stream.size(), kMaxSubnegotiation));
    DecoderState subState;
    const QList<Event> sub = decodeChunked(subnegotiation(ComPort, body), chunks, subState);
    KORVEL_FUZZ_CHECK(sub.size() == 1 && sub[0].kind == Event::Subnegotiation);
    KORVEL_FUZZ_CHECK(sub[0].option == ComPort && sub[0].bytes == body);
    return 0;
}
