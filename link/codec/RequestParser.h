#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <optional>

namespace korvel::link {

// A request frame cut out of a byte stream by the terminal's side of the line.
struct ReceivedRequest {
    quint8 address = 0;    // the second address byte: the terminal addressed
    QByteArray payload;    // command code byte, then data
    bool checkOk = false;  // check digits as computed (upper-case) over the frame
    QByteArray raw;        // the whole frame as received
};

// Cuts request frames (02 FF address length payload hi lo 03) out of a byte stream. Garbage,
// frames with a bad length or end byte, and stray bytes are skipped one byte at a time so that
// the parser finds the next start byte again; nothing it is fed can make it stall or grow
// without bound (a frame is at most 259 bytes). Pure: no I/O.
class RequestParser {
public:
    void feed(QByteArrayView bytes) { m_buffer.append(bytes.data(), bytes.size()); }
    // The next complete frame, or nothing until more bytes are fed.
    std::optional<ReceivedRequest> next();
    qsizetype pending() const { return m_buffer.size(); }
    void clear() { m_buffer.clear(); }

private:
    QByteArray m_buffer;
};

}  // namespace korvel::link
