#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <functional>

namespace korvel::sim {

// The terminal's real-time clock. Its text is 14 decimal digits, HHMMSSWWDDMMYY: hour, minute,
// second, weekday (01 Monday .. 07 Sunday), day, month, two-digit year of 20YY; for example
// "10304501280812" is 10:30:45 on weekday 01, 28 August 2012. The clock runs on from the time
// it was set, at the host's pace or as fast or slow as setOffset says; the weekday steps on with
// the date from the value written.
class TerminalClock {
public:
    // Milliseconds of a monotonic clock; the default reads a steady system clock.
    using TimeSource = std::function<qint64()>;

    // Starts at the host's local time.
    explicit TerminalClock(TimeSource source = {});

    // Sets the clock from its 14-digit text; false (clock unchanged) for a text that is not one
    // valid date and time.
    bool set(QByteArrayView text);
    // Sets the clock `offsetS` seconds from the host's local time, and lets it run `ppm` parts
    // per million fast (negative: slow) from then on, whatever is written later.
    void setOffset(qint64 offsetS, double ppm = 0);
    // The current time as 14 digits.
    QByteArray text() const;

private:
    TimeSource m_now;
    QDateTime m_base;  // the time set, as a zone-free calendar value
    int m_baseWeekday = 1;
    qint64 m_baseMs = 0;  // m_now() when it was set
    double m_rate = 1;    // clock seconds per real second
};

}  // namespace korvel::sim
