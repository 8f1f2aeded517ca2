#pragma once

#include <QtGlobal>

namespace korvel::host {

// The waits between attempts at something that failed: the first wait, then each one twice the
// one before, up to a cap. A cap at or below the first wait keeps every wait the same.
class Backoff {
public:
    Backoff(int firstMs, int capMs) : m_firstMs(firstMs), m_capMs(qMax(firstMs, capMs)) { reset(); }

    // The wait before the next attempt; the one after it is longer, up to the cap.
    int next() {
        const int wait = m_nextMs;
        m_nextMs = m_nextMs > m_capMs / 2 ? m_capMs : m_nextMs * 2;
        return wait;
    }
    // After a success: the next wait is the first again.
    void reset() { m_nextMs = m_firstMs; }
    int firstMs() const { return m_firstMs; }
    int capMs() const { return m_capMs; }

private:
    int m_firstMs;
    int m_capMs;
    int m_nextMs = 0;
};

}  // namespace korvel::host
