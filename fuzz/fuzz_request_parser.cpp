// The terminal side's frame cutter: composed requests come back out whole, however the line
// splits them, and arbitrary bytes never make it hold more than a frame's worth. Input: byte 0
// the address, byte 1 the seed of the chunk sizes, the rest the payload or the stream.
#include <QByteArray>
#include <QList>

#include "fuzz/FuzzCheck.h"
#include "link/codec/FrameCodec.h"
#include "link/codec/RequestParser.h"

using namespace korvel::link;
using korvel::fuzz::ChunkSizes;

namespace {

// The longest a frame can be; after the parser has given all it can, it holds less than that.
constexpr qsizetype kLongestFrame = kMaxPayload + kFrameOverhead;

// Feeds `stream` in chunks and takes every frame out after each chunk.
QList<ReceivedRequest> cut(RequestParser& parser, QByteArrayView stream, ChunkSizes chunks) {
    QList<ReceivedRequest> out;
    for (qsizetype at = 0; at < stream.size();) {
        const qsizetype size = qsizetype(chunks.next(std::size_t(stream.size() - at)));
        parser.feed(stream.sliced(at, size));
        at += size;
        KORVEL_FUZZ_CHECK(parser.pending() < kLongestFrame + size);
        while (auto request = parser.next()) out << *request;
        KORVEL_FUZZ_CHECK(parser.pending() < kLongestFrame);
    }
    return out;
}

// Every frame cut is a whole frame of the stream, in stream order, without overlap, and its
// check flag says whether it is exactly the frame the composer makes of its address and payload.
void checkFrames(const QList<ReceivedRequest>& requests, QByteArrayView stream) {
    qsizetype from = 0;
    for (const ReceivedRequest& r : requests) {
        KORVEL_FUZZ_CHECK(r.payload.size() <= kMaxPayload);
        KORVEL_FUZZ_CHECK(r.raw.size() == r.payload.size() + kFrameOverhead);
        KORVEL_FUZZ_CHECK(quint8(r.raw[0]) == kStartByte && quint8(r.raw[1]) == kHostAddress);
        KORVEL_FUZZ_CHECK(quint8(r.raw[2]) == r.address && quint8(r.raw.back()) == kEndByte);
        KORVEL_FUZZ_CHECK(r.raw.sliced(4, r.payload.size()) == r.payload);
        KORVEL_FUZZ_CHECK(r.checkOk == (r.raw == composeRequest(r.address, r.payload)));
        const qsizetype at = stream.sliced(from).indexOf(r.raw);
        KORVEL_FUZZ_CHECK(at >= 0);
        from += at + r.raw.size();
    }
}

// Whether a complete, correctly checked request frame lies inside `frame` after its first byte.
// The parser takes such a frame as soon as it is whole, before the outer frame has arrived: a
// stray header cannot be told from the head of a real frame until the rest is there.
bool holdsInnerFrame(const QByteArray& frame) {
    for (qsizetype s = 1; s + kFrameOverhead <= frame.size(); ++s) {
        const int length = quint8(frame[s + 3]);
        if (quint8(frame[s]) != kStartByte || length < 3 || s + 4 + length > frame.size()) continue;
        const QByteArray payload = frame.mid(s + 4, length - 3);
        if (frame.mid(s, 4 + length) == composeRequest(quint8(frame[s + 2]), payload)) return true;
    }
    return false;
}

// A composed request between noise without start bytes comes out alone and unchanged; split by
// the line, it does so unless its payload carries a whole request frame of its own.
void checkRoundTrip(quint8 address, QByteArrayView bytes, ChunkSizes chunks) {
    const QByteArrayView payload = bytes.first(qMin<qsizetype>(bytes.size(), kMaxPayload));
    QByteArray noise = bytes.last(qMin<qsizetype>(bytes.size(), 24)).toByteArray();
    noise.replace(char(kStartByte), char(kStartByte + 1));
    const QByteArray frame = composeRequest(address, payload);
    const QByteArray stream = noise + frame + noise;
    RequestParser whole;
    RequestParser split;
    for (auto* parser : {&whole, &split}) {
        if (parser == &split && holdsInnerFrame(frame)) continue;
        const QList<ReceivedRequest> out =
            cut(*parser, stream, parser == &whole ? ChunkSizes(0) : chunks);
        KORVEL_FUZZ_CHECK(out.size() == 1);
        KORVEL_FUZZ_CHECK(out[0].address == address && out[0].payload == payload);
        KORVEL_FUZZ_CHECK(out[0].checkOk && out[0].raw == frame);
        KORVEL_FUZZ_CHECK(parser->pending() == 0);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const quint8 address = data[0];
    const ChunkSizes chunks(data[1]);
    const QByteArrayView rest(reinterpret_cast<const char*>(data) + 2, qsizetype(size) - 2);
    RequestParser parser;
    checkFrames(cut(parser, rest, chunks), rest);
    checkRoundTrip(address, rest, chunks);
    return 0;
}
