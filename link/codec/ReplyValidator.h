#pragma once

#include <QByteArray>
#include <QByteArrayView>

namespace korvel::link {

// Outcomes of a transaction (ResultCode).
enum ResultCode : int {
    ResultOk = 1000,
    ResultTimeout = 2000,
    ResultNoStartByte = 2001,
    ResultWrongAddress = 2002,
    ResultNoHostAddress = 2003,
    ResultBadFrame = 2004,
};

// Whether a result code is a link failure: no valid reply (2000..2004).
constexpr bool isLinkFailure(int resultCode) {
    return resultCode >= ResultTimeout && resultCode <= ResultBadFrame;
}

// The stable name of a link failure's result code: "timeout", "no-start", "wrong-address",
// "bad-address-byte", "bad-frame" (2000..2004); "ok" for 1000, "link-error" for anything else.
const char* resultName(int resultCode);

// What the reply validator says about the bytes received so far.
struct ReplyVerdict {
    bool final = false;    // false: more bytes are needed
    int needBytes = 0;     // when not final: the buffer size at which to ask again
    int resultCode = 0;    // when final: a ResultCode other than ResultTimeout
    QByteArray replyData;  // when final: the reply's payload (empty unless 1000 or a late 2004)
};

// Judges the bytes received since a request to `deviceAddress` was sent. Pure: no state, no I/O.
// Order of checks: fewer than 8 bytes -> need 8; no start byte -> 2001; the first start byte is
// taken; the byte after it not the address -> 2002; the next not 255 -> 2003; a length byte
// below 3 -> 2004; the frame not complete -> need more; end byte not 3 or check digits (exact,
// upper-case codes) wrong -> 2004 with the payload kept; otherwise 1000. A header cut short by
// the end of the buffer asks for more bytes rather than failing: they may still be on the way.
ReplyVerdict validateReply(QByteArrayView rx, int deviceAddress);

}  // namespace korvel::link
