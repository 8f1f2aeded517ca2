/*
 * Waits on a nested event loop until a serial port goes quiet. Each arriving byte restarts a
 * single-shot gap timer, and a second timer caps the whole wait. The loop's exit code tells the
 * caller what ended it: 1 means quiet, which includes a port failure; 0 means the limit or
 * cancel().
 */
#include "host/QuietLine.h"

#include <cmath>

namespace korvel::host {

namespace {

constexpr int kQuietCharacters = 10;
constexpr int kLeastQuietMs = 5;
constexpr int kTurnaroundMs = 50;

}  // namespace

QuietLine::QuietLine(link::SerialPort& port, QObject* parent) : QObject(parent), m_port(port) {
    m_gap.setSingleShot(true);
    m_gap.setTimerType(Qt::PreciseTimer);
    m_limit.setSingleShot(true);
    m_limit.setTimerType(Qt::PreciseTimer);
    connect(&m_gap, &QTimer::timeout, this, &QuietLine::onGap);
    connect(&m_limit, &QTimer::timeout, this, [this] { m_loop.exit(0); });
    connect(&m_port, &link::SerialPort::dataArrived, this, &QuietLine::onData);
    connect(&m_port, &link::SerialPort::failed, this, [this] { m_loop.exit(1); });
}

int QuietLine::gapMs(int baud) {
    // At 9600 baud a character takes 10000/9600 ≈ 1.04 ms, so ten take 10.4 ms, which rounds up to
    // 11. At 115200 baud the ten characters take 0.87 ms, which rounds up to 1, and the 5 ms floor
    // applies.
    const double characterMs = 10.0 * 1000.0 / double(qMax(1, baud));
    return qMax(kLeastQuietMs, int(std::ceil(kQuietCharacters * characterMs)));
}

int QuietLine::openGapMs(int baud) { return qMax(kTurnaroundMs, gapMs(baud)); }

bool QuietLine::wait(int gapMs, int limitMs) {
    m_sawBytes = false;
    // With no port to listen to or no time to listen, the wait reports quiet and sawBytes stays
    // false.
    if (!m_port.isOpen() || limitMs <= 0) return true;
    m_gapMs = qMax(1, gapMs);
    m_sinceByte.start();
    m_gap.start(m_gapMs);
    m_limit.start(limitMs);
    // Exit code 1 comes from onGap or the port's failed signal, and 0 comes from the limit timer
    // or cancel().
    const bool quiet = m_loop.exec() == 1;
    m_gap.stop();
    m_limit.stop();
    return quiet;
}

void QuietLine::cancel() {
    if (m_loop.isRunning()) m_loop.exit(0);
}

void QuietLine::onData() {
    if (!m_loop.isRunning()) return;
    m_sawBytes = true;
    m_sinceByte.start();
    m_gap.start(m_gapMs);
}

// A timer may fire a little early: the gap counts from the last byte, never less.
void QuietLine::onGap() {
    const qint64 left = m_gapMs - m_sinceByte.elapsed();
    if (left > 0)
        m_gap.start(int(left));
    else
        m_loop.exit(1);
}

}  // namespace korvel::host
