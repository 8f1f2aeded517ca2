#pragma once

#include <QByteArray>

#include "link/codec/ReplyValidator.h"

namespace korvel::link {

// One request to one terminal.
struct Request {
    int address = 0;         // bus address, 5..254: a request without one is refused
    QByteArray payload;      // code byte, then data; at most kMaxPayload bytes
    int timeoutMs = 1000;    // reply time-out, 1..65535; without a reply: the pause after sending
    bool awaitReply = true;  // false: send, pause timeoutMs (0..65535), judge nothing
    bool secret = false;     // the payload carries a key: masked in traces and captures
};

// How a request went. A transaction that could not take place at all is a RuntimeError instead
// (see Link::send), never an Outcome.
struct Outcome {
    // 1000 valid reply; 2000 time-out; 2001 no start byte; 2002 wrong address; 2003 second
    // address byte not 255; 2004 bad end byte or check digits. 0 when no reply was awaited.
    int resultCode = 0;
    QByteArray reply;      // the reply payload, tag first (empty unless a frame was cut out)
    QByteArray sent;       // the request frame as written
    QByteArray received;   // every byte received while the transaction ran, in order
    qint64 sentAtMs = 0;   // wall clock of the write, ms since the Unix epoch
    qint64 elapsedUs = 0;  // from the write to the judgement (or the end of the pause)

    bool ok() const { return resultCode == ResultOk; }
    // First byte of the reply, or -1 when there is none (no tag matches then).
    int tag() const { return reply.isEmpty() ? -1 : quint8(reply[0]); }
    // The reply after its tag.
    QByteArray data() const { return reply.mid(1); }
    double rttMs() const { return double(elapsedUs) / 1000.0; }
};

}  // namespace korvel::link
