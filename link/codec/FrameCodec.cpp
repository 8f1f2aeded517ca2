/*
 * Builds request and reply frames for the bus and computes their check digits. compose lays out
 * start byte, two address bytes, length byte, payload, two hex check digits and end byte.
 * checkValue and checkDigitsMatch share the XOR so that building and checking agree.
 */
#include "link/codec/FrameCodec.h"

namespace korvel::link {

int HexDigitCode(int nibble) {
    if (nibble >= 0 && nibble <= 9) return '0' + nibble;
    if (nibble >= 10 && nibble <= 15) return 'A' + nibble - 10;
    return 0;
}

quint8 checkValue(quint8 address, QByteArrayView payload) {
    // Example: address 5 with payload 'A' (0x41): 02^FF^05^04^41 = 0xBD, giving check digits 'B'
    // 'D'.
    quint8 c = kStartByte ^ kHostAddress ^ address ^ quint8(payload.size() + 3);
    for (char b : payload) c ^= quint8(b);
    return c;
}

static QByteArray compose(quint8 first, quint8 second, quint8 address, QByteArrayView payload) {
    const quint8 c = checkValue(address, payload);
    QByteArray frame;
    frame.reserve(payload.size() + kFrameOverhead);
    frame.append(char(kStartByte));
    frame.append(char(first));
    frame.append(char(second));
    // The length byte counts the payload plus the two check digits and the end byte, e.g. 4 for a
    // single payload byte.
    frame.append(char(payload.size() + 3));
    frame.append(payload.data(), payload.size());
    frame.append(char(HexDigitCode(c >> 4)));
    frame.append(char(HexDigitCode(c & 0x0F)));
    frame.append(char(kEndByte));
    return frame;
}

bool checkDigitsMatch(quint8 address, QByteArrayView payload, char high, char low) {
    const quint8 c = checkValue(address, payload);
    // Compares codes exactly, so lower-case digits fail.
    return quint8(high) == HexDigitCode(c >> 4) && quint8(low) == HexDigitCode(c & 0x0F);
}

QByteArray composeRequest(quint8 address, QByteArrayView payload) {
    return compose(kHostAddress, address, address, payload);
}

QByteArray composeReply(quint8 address, QByteArrayView payload) {
    return compose(address, kHostAddress, address, payload);
}

}  // namespace korvel::link
