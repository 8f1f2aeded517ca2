/*
 * Waits for a vanished serial port by retrying open() from a single-shot timer inside a nested
 * QEventLoop, whose exit code carries the outcome.
 */
#include "host/PortReopener.h"

#include "link/port/PortErrorText.h"
#include "link/port/RuntimeError.h"

namespace korvel::host {

PortReopener::PortReopener(link::SerialPort& port, int intervalMs, int maxIntervalMs,
                           QObject* parent)
    : QObject(parent), m_port(port), m_backoff(intervalMs, maxIntervalMs) {
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &PortReopener::tryOpen);
}

bool PortReopener::waitForPort() {
    m_attempts = 0;
    m_lastError = 0;
    // A cancel made before this wait, and not cleared by reset(), ends the wait at once.
    if (m_cancelled) return false;
    if (m_port.isOpen()) return true;
    m_backoff.reset();
    m_timer.start(m_backoff.next());
    // exec() returns 1 when tryOpen succeeds and 0 when cancel() ends the loop.
    const bool opened = m_loop.exec() == 1;
    m_timer.stop();
    return opened;
}

void PortReopener::cancel() {
    m_cancelled = true;
    if (m_loop.isRunning()) m_loop.exit(0);
}

void PortReopener::tryOpen() {
    ++m_attempts;
    try {
        m_port.open();
        m_loop.exit(1);
    } catch (const link::RuntimeError& e) {
        m_lastError = e.number();
        // Each failure re-arms the timer with the next backoff interval before openFailed is
        // emitted.
        m_timer.start(m_backoff.next());
        emit openFailed(e.number(), link::portErrorWords(e));
    }
}

}  // namespace korvel::host
