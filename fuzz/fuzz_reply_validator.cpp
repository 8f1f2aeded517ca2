// The reply validator over arbitrary received bytes, judged whole and byte by byte, and over
// composed replies with and without a flipped bit. Input: byte 0 the device address, the rest
// the received bytes (and the payload of the composed replies).
#include <QByteArray>
#include <optional>

#include "fuzz/FuzzCheck.h"
#include "link/codec/FrameCodec.h"
#include "link/codec/ReplyValidator.h"

using namespace korvel::link;

namespace {

// What any verdict on `rx` must satisfy, whatever the bytes.
void checkVerdict(const ReplyVerdict& v, QByteArrayView rx, int address) {
    if (!v.final) {
        KORVEL_FUZZ_CHECK(v.needBytes > rx.size());
        KORVEL_FUZZ_CHECK(v.resultCode == 0 && v.replyData.isEmpty());
        return;
    }
    KORVEL_FUZZ_CHECK(rx.size() >= kShortestReply);
    const qsizetype p = rx.indexOf(char(kStartByte));
    switch (v.resultCode) {
        case ResultNoStartByte:
            KORVEL_FUZZ_CHECK(p < 0);
            KORVEL_FUZZ_CHECK(v.replyData.isEmpty());
            break;
        case ResultWrongAddress:
            KORVEL_FUZZ_CHECK(p >= 0 && quint8(rx[p + 1]) != address);
            KORVEL_FUZZ_CHECK(v.replyData.isEmpty());
            break;
        case ResultNoHostAddress:
            KORVEL_FUZZ_CHECK(p >= 0 && quint8(rx[p + 1]) == address);
            KORVEL_FUZZ_CHECK(quint8(rx[p + 2]) != kHostAddress);
            KORVEL_FUZZ_CHECK(v.replyData.isEmpty());
            break;
        case ResultBadFrame:
            // Empty (a length byte below 3, or an empty payload) or the payload the frame
            // announced.
            KORVEL_FUZZ_CHECK(p >= 0 && rx.size() >= p + 4);
            if (!v.replyData.isEmpty()) {
                KORVEL_FUZZ_CHECK(quint8(rx[p + 3]) == v.replyData.size() + 3);
                KORVEL_FUZZ_CHECK(rx.sliced(p + 4).startsWith(v.replyData));
            }
            break;
        case ResultOk:
            // The frame re-composes byte for byte from the payload it yields.
            KORVEL_FUZZ_CHECK(p >= 0 && address >= 0 && address <= 255);
            KORVEL_FUZZ_CHECK(v.replyData.size() <= kMaxPayload);
            KORVEL_FUZZ_CHECK(rx.sliced(p).startsWith(composeReply(quint8(address), v.replyData)));
            break;
        default:
            KORVEL_FUZZ_CHECK(!"a result code the validator may not give");
    }
}

// Fed byte by byte, as receive events may deliver it: a request for more bytes holds until that
// many have arrived, and a final verdict stands however many bytes follow. "No start byte" is
// the exception: it speaks only about the bytes seen so far, and the transaction judges at its
// first final verdict anyway.
ReplyVerdict judgeByteByByte(QByteArrayView rx, int address) {
    std::optional<ReplyVerdict> settled;
    int askedFor = 0;
    ReplyVerdict v;
    for (qsizetype n = 0; n <= rx.size(); ++n) {
        v = validateReply(rx.first(n), address);
        checkVerdict(v, rx.first(n), address);
        if (settled) {
            KORVEL_FUZZ_CHECK(v.final && v.resultCode == settled->resultCode);
            KORVEL_FUZZ_CHECK(v.replyData == settled->replyData);
            continue;
        }
        if (n < askedFor) KORVEL_FUZZ_CHECK(!v.final && v.needBytes == askedFor);
        askedFor = v.final ? 0 : v.needBytes;
        if (v.final && v.resultCode != ResultNoStartByte) settled = v;
    }
    return v;
}

QByteArray withoutStartBytes(QByteArrayView bytes) {
    QByteArray out = bytes.toByteArray();
    out.replace(char(kStartByte), char(kStartByte + 1));
    return out;
}

// A composed reply with 1..252 payload bytes validates to 1000 with that payload, also after
// noise without a start byte and with bytes trailing it. An empty payload makes a 7-byte frame,
// shorter than the shortest reply: alone it asks for an eighth byte.
void checkComposed(QByteArrayView bytes, quint8 address) {
    const QByteArrayView payload = bytes.first(qMin<qsizetype>(bytes.size(), kMaxPayload));
    const QByteArray frame = composeReply(address, payload);
    if (payload.isEmpty()) {
        const ReplyVerdict alone = validateReply(frame, address);
        KORVEL_FUZZ_CHECK(!alone.final && alone.needBytes == kShortestReply);
    }
    const QByteArray noise = withoutStartBytes(bytes.last(qMin<qsizetype>(bytes.size(), 16)));
    const QByteArray trailing = bytes.first(qMin<qsizetype>(bytes.size(), 3)).toByteArray() + 'x';
    for (const QByteArray& rx : {frame, noise + frame + trailing}) {
        if (rx.size() < kShortestReply) continue;
        const ReplyVerdict v = validateReply(rx, address);
        KORVEL_FUZZ_CHECK(v.final && v.resultCode == ResultOk);
        KORVEL_FUZZ_CHECK(v.replyData == payload);
    }
}

// No single flipped bit of a reply to a valid bus address passes as that reply: a flipped
// address byte gives 2002, a flipped 255 gives 2003, a flip in the payload, the check digits or
// the end byte gives 2004; a flipped start or length byte never yields the original payload.
void checkBitFlips(QByteArrayView bytes, quint8 address) {
    const QByteArrayView payload = bytes.first(qMin<qsizetype>(bytes.size(), kMaxPayload));
    const QByteArray frame = composeReply(address, payload) + 'x';
    for (qsizetype i = 0; i + 1 < frame.size(); ++i) {
        for (int bit = 0; bit < 8; ++bit) {
            QByteArray rx = frame;
            rx[i] = char(rx[i] ^ (1 << bit));
            const ReplyVerdict v = validateReply(rx, address);
            if (i == 1) KORVEL_FUZZ_CHECK(v.final && v.resultCode == ResultWrongAddress);
            if (i == 2) KORVEL_FUZZ_CHECK(v.final && v.resultCode == ResultNoHostAddress);
            if (i >= 4) KORVEL_FUZZ_CHECK(v.final && v.resultCode == ResultBadFrame);
            KORVEL_FUZZ_CHECK(!(v.final && v.resultCode == ResultOk && v.replyData == payload));
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const int address = data[0];
    const QByteArrayView rx(reinterpret_cast<const char*>(data) + 1, qsizetype(size) - 1);
    const ReplyVerdict whole = validateReply(rx, address);
    checkVerdict(whole, rx, address);
    const ReplyVerdict last = judgeByteByByte(rx, address);
    KORVEL_FUZZ_CHECK(last.final == whole.final && last.resultCode == whole.resultCode);
    KORVEL_FUZZ_CHECK(last.needBytes == whole.needBytes && last.replyData == whole.replyData);
    checkComposed(rx, quint8(address));
    checkBitFlips(rx, quint8(kMinAddress + address % (kMaxAddress - kMinAddress + 1)));
    return 0;
}
