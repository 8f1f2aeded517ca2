#pragma once

#include <QByteArray>
#include <QByteArrayView>

namespace korvel::link {

constexpr quint8 kStartByte = 2;
constexpr quint8 kEndByte = 3;
constexpr quint8 kHostAddress = 255;
constexpr int kMinAddress = 5;
constexpr int kMaxAddress = 254;
constexpr int kMaxPayload = 252;
constexpr int kFrameOverhead = 7;  // start, two addresses, length, two check digits, end
constexpr int kShortestReply = 8;  // a reply that carries a tag byte

// Whether a terminal can have `address` on the bus (255 is the host's).
constexpr bool isBusAddress(int address) {
    return address >= kMinAddress && address <= kMaxAddress;
}

// ASCII code of the upper-case hexadecimal digit of a nibble (0..15 -> '0'..'9','A'..'F');
// 0 for a value outside 0..15.
int HexDigitCode(int nibble);

// XOR of the start byte, 255, the bus address, the length byte and every payload byte.
// The same value serves requests and replies: XOR does not depend on the order.
quint8 checkValue(quint8 address, QByteArrayView payload);

// Whether byte `index` of a request frame of `frameSize` bytes is one that traces and captures
// hide for a request carrying a key: the data after the code byte and the check digits.
constexpr bool isHiddenKeyByte(qsizetype index, qsizetype frameSize) {
    return frameSize > kFrameOverhead && index > 4 && index < frameSize - 1;
}

// Whether `high` and `low` are the exact (upper-case) check digits of a frame to or from
// `address` carrying `payload`.
bool checkDigitsMatch(quint8 address, QByteArrayView payload, char high, char low);

// A complete request frame to `address`: 02 FF address n+3 payload hi lo 03.
// Precondition: payload.size() <= kMaxPayload.
QByteArray composeRequest(quint8 address, QByteArrayView payload);

// A complete reply frame from `address`: 02 address FF n+3 payload hi lo 03.
// Precondition: payload.size() <= kMaxPayload.
QByteArray composeReply(quint8 address, QByteArrayView payload);

}  // namespace korvel::link
