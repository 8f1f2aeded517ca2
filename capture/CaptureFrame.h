#pragma once

#include <QByteArray>
#include <vector>

#include "link/engine/Request.h"

namespace korvel::capture {

// Which way a frame went on the line.
enum class Direction : quint8 {
    Request = 0,  // host to terminal
    Reply = 1,    // terminal to host: every byte received during the transaction
};

// One frame of a capture: what went over the line in one direction, and when.
struct CaptureFrame {
    Direction direction = Direction::Request;
    qint64 timeUs = 0;  // wall clock, microseconds since the Unix epoch
    int address = 0;    // the terminal the request went to
    QByteArray bytes;   // the frame as written or the bytes as received (masked when secret)
};

// The request frame with its data and check digits replaced by '*', as --trace masks them:
// start, both addresses, length, code byte and end byte stay. Frames of 7 bytes or less have
// no data and stay as they are.
QByteArray maskedFrame(const QByteArray& frame);

// Whether a request carries a key: marked secret, or its code is a key-carrying one.
bool carriesKey(const link::Request& request);

// The frames of one finished transaction: the request at sentAtMs and, when any byte came
// back, the reply at sentAtMs + elapsedUs. A key-carrying request is masked unless showKeys.
// Pure.
std::vector<CaptureFrame> framesOf(const link::Request& request, const link::Outcome& outcome,
                                   bool showKeys);

// The packet of a frame for link-layer type 252 (exported PDU): a tag naming the dissector
// "korvel", the end tag, then one direction byte and the frame bytes. Pure.
QByteArray exportedPdu(const CaptureFrame& frame);

// The name of the dissector the exported PDU tag carries.
inline constexpr char kDissectorName[] = "korvel";

}  // namespace korvel::capture
