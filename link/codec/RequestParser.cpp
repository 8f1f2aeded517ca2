#include "link/codec/RequestParser.h"

#include "link/codec/FrameCodec.h"

namespace korvel::link {

// Position of the first start byte after the head that begins a complete frame with a good
// end byte and good check digits; -1 when there is none.
static qsizetype laterCompleteFrame(const QByteArray& b) {
    for (qsizetype s = b.indexOf(char(kStartByte), 1); s >= 0;
         s = b.indexOf(char(kStartByte), s + 1)) {
        if (b.size() < s + 4 || quint8(b[s + 1]) != kHostAddress) continue;
        const int length = quint8(b[s + 3]);
        const qsizetype total = s + 4 + length;
        if (length < 3 || b.size() < total || quint8(b[total - 1]) != kEndByte) continue;
        const QByteArrayView payload(b.constData() + s + 4, length - 3);
        if (checkDigitsMatch(quint8(b[s + 2]), payload, b[total - 3], b[total - 2])) return s;
    }
    return -1;
}

std::optional<ReceivedRequest> RequestParser::next() {
    for (;;) {
        const qsizetype start = m_buffer.indexOf(char(kStartByte));
        if (start < 0) {
            m_buffer.clear();
            return std::nullopt;
        }
        if (start > 0) m_buffer.remove(0, start);
        if (m_buffer.size() < 4) return std::nullopt;
        const int length = quint8(m_buffer[3]);
        if (quint8(m_buffer[1]) != kHostAddress || length < 3) {
            m_buffer.remove(0, 1);
            continue;
        }
        const qsizetype total = 4 + length;
        if (m_buffer.size() < total) {
            // A stray start byte with a large length byte would hold back a whole frame that
            // follows it: take a later complete frame when there is one.
            const qsizetype later = laterCompleteFrame(m_buffer);
            if (later < 0) return std::nullopt;
            m_buffer.remove(0, later);
            continue;
        }
        if (quint8(m_buffer[total - 1]) != kEndByte) {
            m_buffer.remove(0, 1);
            continue;
        }
        ReceivedRequest r;
        r.address = quint8(m_buffer[2]);
        r.payload = m_buffer.mid(4, length - 3);
        r.checkOk =
            checkDigitsMatch(r.address, r.payload, m_buffer[total - 3], m_buffer[total - 2]);
        r.raw = m_buffer.left(total);
        m_buffer.remove(0, total);
        return r;
    }
}

}  // namespace korvel::link
