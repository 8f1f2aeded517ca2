/*
 * Parses a terminal's clock text into a calendar value without a zone, and turns host UTC times
 * into installation wall time in the same form. judgeClock compares the two for a read-clock
 * reply, and recordClockSuspect does so for the time at the head of a log record. wallTime caches
 * the zone's offset per thread and per second. The installation zone is one process-wide value,
 * and setInstallationZone replaces it.
 */
#include "gateway/ClockJudge.h"

#include <limits>

namespace korvel::gateway {

namespace {

constexpr qsizetype kClockDigits = 14;

// Two decimal digits at field `i` of a clock text, or -1.
int field(QByteArrayView text, int i) {
    // Field i is made of characters 2i and 2i+1. In HHMMSSWWDDMMYY, field 3 is the weekday and
    // field 6 the year.
    const char hi = text[2 * i], lo = text[2 * i + 1];
    if (hi < '0' || hi > '9' || lo < '0' || lo > '9') return -1;
    return (hi - '0') * 10 + (lo - '0');
}

// Starts as the system zone when the program loads, and stays so until setInstallationZone.
QTimeZone g_zone = QTimeZone::systemTimeZone();

}  // namespace

std::optional<QDateTime> parseClockText(QByteArrayView text) {
    if (text.size() != kClockDigits) return std::nullopt;
    int f[7];
    for (int i = 0; i < 7; ++i)
        if ((f[i] = field(text, i)) < 0) return std::nullopt;
    const QTime time(f[0], f[1], f[2]);
    // The fields read as day, month and year: DD at field 4, MM at 5, and 20YY from field 6, so
    // years run from 2000 to 2099.
    const QDate date(2000 + f[6], f[5], f[4]);
    // A time such as 24:00:00 or a date such as 31 February yields nothing.
    if (f[0] > 23 || f[1] > 59 || f[2] > 59 || !time.isValid() || !date.isValid())
        return std::nullopt;
    return QDateTime(date, time, QTimeZone::utc());
}

bool clockWeekdayOk(QByteArrayView text) {
    const auto wall = parseClockText(text);
    return wall && field(text, 3) == wall->date().dayOfWeek();
}

QDateTime wallTime(qint64 utcMs, const QTimeZone& zone) {
    // An invalid zone skips the cache: its local fields are relabelled as UTC directly.
    if (!zone.isValid()) {
        const QDateTime local = QDateTime::fromMSecsSinceEpoch(utcMs, zone);
        return QDateTime(local.date(), local.time(), QTimeZone::utc());
    }
    // A zone's offset changes at whole seconds, and the log records of a backlog come many to a
    // second: the offset of the last second asked in this thread is kept.
    thread_local qint64 cachedSecond = std::numeric_limits<qint64>::min();
    thread_local QTimeZone cachedZone;
    thread_local int offsetS = 0;
    // This is a floor division, so times before the epoch fall in the right second. For example,
    // -1 ms falls in second -1 and -1001 ms in second -2.
    const qint64 second = utcMs >= 0 ? utcMs / 1000 : -((-utcMs + 999) / 1000);
    // The offset is looked up again only on a new second or another zone. For example, 1500 ms and
    // 1999 ms both fall in second 1 and reuse it.
    if (second != cachedSecond || zone != cachedZone) {
        offsetS = QDateTime::fromMSecsSinceEpoch(second * 1000, zone).offsetFromUtc();
        cachedSecond = second;
        cachedZone = zone;
    }
    return QDateTime::fromMSecsSinceEpoch(utcMs + offsetS * qint64(1000), QTimeZone::utc());
}

ClockJudgement judgeClock(qint64 hostUtcMs, const QTimeZone& zone, QByteArrayView text,
                          int thresholdS) {
    ClockJudgement j;
    const auto terminal = parseClockText(text);
    j.readable = terminal.has_value();
    if (j.readable)
        j.driftS = qRound64(double(wallTime(hostUtcMs, zone).msecsTo(*terminal)) / 1000);
    if (thresholdS <= 0) return j;
    // Only one reason is kept, in this order: unreadable, then drift, then weekday.
    if (!j.readable)
        j.reason = QStringLiteral("unreadable");
    else if (qAbs(j.driftS) > thresholdS)
        j.reason = QStringLiteral("drift");
    else if (!clockWeekdayOk(text))
        j.reason = QStringLiteral("weekday");
    if (!j.reason.isEmpty()) j.action = ClockAction::Correct;
    return j;
}

std::optional<QString> recordClockSuspect(QByteArrayView record, qint64 receivedUtcMs,
                                          const QTimeZone& zone) {
    // A record shorter than 14 bytes, or whose first 14 bytes are not all digits, has no clock
    // text. It yields nothing rather than "unreadable".
    if (record.size() < kClockDigits) return std::nullopt;
    const QByteArrayView digits = record.first(kClockDigits);
    for (const char c : digits)
        if (c < '0' || c > '9') return std::nullopt;
    const auto terminal = parseClockText(digits);
    if (!terminal) return QStringLiteral("unreadable");
    const qint64 aheadS = wallTime(receivedUtcMs, zone).secsTo(*terminal);
    // A terminal time 600 s ahead of reception passes, while 601 s ahead is flagged as future. A
    // time up to 400 days behind passes.
    if (aheadS > kRecordFutureToleranceS) return QStringLiteral("future");
    if (-aheadS > kRecordPastLimitS) return QStringLiteral("past");
    return std::nullopt;
}

const char* clockCorrectionName(ClockCorrection correction) {
    switch (correction) {
        case ClockCorrection::Kept:
            return "kept";
        case ClockCorrection::NotKept:
            return "not-kept";
        case ClockCorrection::Refused:
            return "refused";
        case ClockCorrection::Failed:
            return "failed";
    }
    // Reached only for a value outside the enum's four cases.
    return "failed";
}

void setInstallationZone(const QTimeZone& zone) { g_zone = zone; }

QTimeZone installationZone() { return g_zone; }

}  // namespace korvel::gateway
