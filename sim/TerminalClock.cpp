/*
 * Models a terminal clock as three stored values: a calendar base, the monotonic time when that
 * base was set, and a rate. text() adds the elapsed monotonic milliseconds, scaled by the rate, to
 * the base. The base holds local wall time labelled as UTC, so adding time never jumps at
 * daylight-saving changes. The weekday is kept apart from the date and stepped on by whole days,
 * so a weekday written by the host is preserved even if it does not match the date.
 */
#include "sim/TerminalClock.h"

#include <chrono>

#include "sim/PayloadText.h"

namespace korvel::sim {

// Default time source; a steady clock does not move when the host's wall clock is changed.
static qint64 steadyMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

TerminalClock::TerminalClock(TimeSource source)
    : m_now(source ? std::move(source) : TimeSource(steadyMs)) {
    const QDateTime local = QDateTime::currentDateTime();
    // The local date and time are kept unchanged but marked UTC, so later millisecond arithmetic
    // is not shifted by the zone.
    m_base = QDateTime(local.date(), local.time(), Qt::UTC);
    m_baseWeekday = local.date().dayOfWeek();
    m_baseMs = m_now();
}

void TerminalClock::setOffset(qint64 offsetS, double ppm) {
    const QDateTime local = QDateTime::currentDateTime().addSecs(offsetS);
    m_base = QDateTime(local.date(), local.time(), Qt::UTC);
    m_baseWeekday = local.date().dayOfWeek();
    m_baseMs = m_now();
    // The rate is only set here; set() leaves it unchanged. For example, ppm 100 gives a rate of
    // 1.0001.
    m_rate = 1 + ppm / 1e6;
}

bool TerminalClock::set(QByteArrayView text) {
    if (text.size() != 14) return false;
    const auto field = [&text](int i, int min, int max) {
        // Field i is the two digits starting at 2*i. For example, field 3 is the weekday at
        // characters 6..7.
        return decimal(text.sliced(2 * i, 2), min, max);
    };
    const auto h = field(0, 0, 23), mi = field(1, 0, 59), s = field(2, 0, 59);
    const auto wd = field(3, 1, 7), d = field(4, 1, 31), mo = field(5, 1, 12), y = field(6, 0, 99);
    if (!h || !mi || !s || !wd || !d || !mo || !y) return false;
    const QDate date(2000 + *y, *mo, *d);
    // This catches dates that pass the per-field ranges but do not exist, such as day 31 of month
    // 04.
    if (!date.isValid()) return false;
    m_base = QDateTime(date, QTime(*h, *mi, *s), Qt::UTC);
    m_baseWeekday = *wd;
    m_baseMs = m_now();
    return true;
}

QByteArray TerminalClock::text() const {
    // For example, at rate 1.0001 and 1,000,000 real milliseconds since the base, the clock
    // advances 1,000,100 milliseconds.
    const QDateTime now = m_base.addMSecs(qRound64(double(m_now() - m_baseMs) * m_rate));
    const qint64 days = m_base.date().daysTo(now.date());
    // For example, base weekday 07 and one day later gives (6 + 1) % 7 + 1 = 1.
    const int weekday = int((m_baseWeekday - 1 + days) % 7) + 1;
    const QDate d = now.date();
    const QTime t = now.time();
    return twoDigits(t.hour()) + twoDigits(t.minute()) + twoDigits(t.second()) +
           twoDigits(weekday) + twoDigits(d.day()) + twoDigits(d.month()) + twoDigits(d.year());
}

}  // namespace korvel::sim
