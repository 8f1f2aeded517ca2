/*
 * Judges a reply buffer step by step: each header byte is checked as soon as it has arrived, and
 * more bytes are asked for when the buffer ends early. needMore and finalCode build the two kinds
 * of verdict. resultName gives each result code its stable text.
 */
#include "link/codec/ReplyValidator.h"

#include "link/codec/FrameCodec.h"

namespace korvel::link {

static ReplyVerdict needMore(qsizetype bytes) {
    ReplyVerdict v;
    v.needBytes = int(bytes);
    return v;
}

static ReplyVerdict finalCode(int code, QByteArray data = {}) {
    ReplyVerdict v;
    v.final = true;
    v.resultCode = code;
    v.replyData = std::move(data);
    return v;
}

ReplyVerdict validateReply(QByteArrayView rx, int deviceAddress) {
    // Even a reply whose start byte comes late must reach 8 bytes before anything is judged.
    if (rx.size() < kShortestReply) return needMore(kShortestReply);
    // A 0x02 in leading garbage is taken as the start, which can then give 2002 or 2003.
    const qsizetype p = rx.indexOf(char(kStartByte));  // 0-based position of the start byte
    if (p < 0) return finalCode(ResultNoStartByte);
    if (rx.size() < p + 2) return needMore(p + 2);
    if (quint8(rx[p + 1]) != deviceAddress) return finalCode(ResultWrongAddress);
    if (rx.size() < p + 3) return needMore(p + 3);
    if (quint8(rx[p + 2]) != kHostAddress) return finalCode(ResultNoHostAddress);
    if (rx.size() < p + 4) return needMore(p + 4);
    const int length = quint8(rx[p + 3]);
    if (length < 3) return finalCode(ResultBadFrame);
    // Example: 02 05 FF 04 41 42 44 03 for address 5: p = 0, length 4, complete = 8, payload "A",
    // check digits "BD", giving 1000 with "A".
    const qsizetype complete = p + 4 + length;
    if (rx.size() < complete) return needMore(complete);

    // The payload is cut before the end byte and the check digits are tested, so a 2004 verdict
    // still carries it.
    QByteArray payload = rx.sliced(p + 4, length - 3).toByteArray();
    if (quint8(rx[complete - 1]) != kEndByte) return finalCode(ResultBadFrame, payload);
    if (!checkDigitsMatch(quint8(deviceAddress), payload, rx[complete - 3], rx[complete - 2]))
        return finalCode(ResultBadFrame, payload);
    return finalCode(ResultOk, payload);
}

const char* resultName(int resultCode) {
    switch (resultCode) {
        case ResultOk:
            return "ok";
        case ResultTimeout:
            return "timeout";
        case ResultNoStartByte:
            return "no-start";
        case ResultWrongAddress:
            return "wrong-address";
        case ResultNoHostAddress:
            return "bad-address-byte";
        case ResultBadFrame:
            return "bad-frame";
        default:
            // Any code not listed, 0 included, gets "link-error".
            return "link-error";
    }
}

}  // namespace korvel::link
