/*
 * Turns a finished link transaction into capture frames and a frame into an exported-PDU packet.
 * framesOf stamps the request and any reply, masking key bytes unless showKeys. exportedPdu puts
 * the dissector-name tag in front of the direction byte and bytes.
 */
#include "capture/CaptureFrame.h"

#include "link/codec/FrameCodec.h"
#include "protocol/Vocabulary.h"

namespace korvel::capture {

namespace {

// Tag numbers of the exported-PDU header that Wireshark reads in front of the PDU.
constexpr quint16 kTagEnd = 0;
constexpr quint16 kTagProtoName = 12;

// Most significant byte first: 12 becomes 0x00 0x0C.
void appendBigEndian16(QByteArray& out, quint16 value) {
    out.append(char(value >> 8));
    out.append(char(value & 0xFF));
}

}  // namespace

QByteArray maskedFrame(const QByteArray& frame) {
    QByteArray out = frame;
    for (qsizetype i = 0; i < out.size(); ++i)
        if (link::isHiddenKeyByte(i, out.size())) out[i] = '*';
    return out;
}

bool carriesKey(const link::Request& request) {
    return request.secret || protocol::payloadCarriesKey(request.payload);
}

std::vector<CaptureFrame> framesOf(const link::Request& request, const link::Outcome& outcome,
                                   bool showKeys) {
    std::vector<CaptureFrame> frames;
    const qint64 sentUs = outcome.sentAtMs * 1000;
    const bool mask = !showKeys && carriesKey(request);
    frames.push_back({Direction::Request, sentUs, request.address,
                      mask ? maskedFrame(outcome.sent) : outcome.sent});
    if (!outcome.received.isEmpty())
        frames.push_back(
            {Direction::Reply, sentUs + outcome.elapsedUs, request.address, outcome.received});
    return frames;
}

QByteArray exportedPdu(const CaptureFrame& frame) {
    QByteArray out;
    const QByteArray name(kDissectorName);
    // The name is padded with zero bytes to a multiple of four, as Wireshark writes it.
    const qsizetype padded = (name.size() + 3) & ~qsizetype(3);
    appendBigEndian16(out, kTagProtoName);
    appendBigEndian16(out, quint16(padded));
    out.append(name);
    out.append(QByteArray(padded - name.size(), '\0'));
    // The end tag with length 0 closes the tag list; the direction byte and frame come after it.
    appendBigEndian16(out, kTagEnd);
    appendBigEndian16(out, 0);
    out.append(char(frame.direction));
    out.append(frame.bytes);
    return out;
}

}  // namespace korvel::capture
