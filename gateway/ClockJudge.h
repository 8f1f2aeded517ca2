#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QString>
#include <QTimeZone>
#include <optional>

namespace korvel::gateway {

// The wall time a terminal's clock text HHMMSSWWDDMMYY shows (year 20YY), as a calendar value
// without a zone (Qt::UTC used as "no zone"); nothing for a text that is not one valid date and
// time. The weekday is checked apart (clockWeekdayOk). Pure.
std::optional<QDateTime> parseClockText(QByteArrayView text);

// Whether the weekday digits of a valid clock text match its date. Pure.
bool clockWeekdayOk(QByteArrayView text);

// The installation's wall time at `utcMs` in `zone`, as a calendar value like parseClockText's.
QDateTime wallTime(qint64 utcMs, const QTimeZone& zone);

// What a read-clock reply calls for.
enum class ClockAction {
    Keep,     // within the threshold, or correcting is off
    Correct,  // write the installation's wall time, then read it back
};

struct ClockJudgement {
    bool readable = false;  // the reply held a valid date and time
    qint64 driftS = 0;      // terminal minus installation wall time, seconds; 0 when unreadable
    ClockAction action = ClockAction::Keep;
    QString reason;  // why it is corrected: "drift", "weekday", "unreadable"; empty when kept
};

// Judges a terminal's clock text read at `hostUtcMs` against the wall time of `zone`: the
// terminal keeps local wall time, so a daylight-saving change shows as a drift of an hour.
// `thresholdS` 0 never corrects; else a drift beyond it, a wrong weekday or an unreadable clock
// is corrected. Pure.
ClockJudgement judgeClock(qint64 hostUtcMs, const QTimeZone& zone, QByteArrayView text,
                          int thresholdS);

// How a correction of a terminal's clock ended: the read-back within kKeptToleranceS (kept), a
// write the terminal accepted but whose read-back is still off (not-kept), a write the terminal
// refused, or a write or read-back that failed on the link, the port or the bus's queue.
enum class ClockCorrection { Kept, NotKept, Refused, Failed };
inline constexpr int kClockCorrections = 4;
// "kept", "not-kept", "refused", "failed".
const char* clockCorrectionName(ClockCorrection correction);

// How far a read-back may still be off for a correction to count as kept: the write and the
// read-back lie a poll cycle apart, and the clock shows whole seconds.
inline constexpr int kKeptToleranceS = 2;

// Why the terminal time at the start of a log record is not to be trusted; nothing when it is
// plausible or the record holds no clock text. A record made before the gateway last set the
// clock is plausible (a terminal's memory holds records from before), so only times the
// terminal cannot have had are flagged: later than the installation's time at reception
// (`future`), far older than anything a terminal keeps (`past`), or digits that are no date
// (`unreadable`).
inline constexpr qint64 kRecordFutureToleranceS = 10 * 60;
inline constexpr qint64 kRecordPastLimitS = 400LL * 24 * 3600;
std::optional<QString> recordClockSuspect(QByteArrayView record, qint64 receivedUtcMs,
                                          const QTimeZone& zone);

// The installation's time zone: set once at start from the time-zone setting; the system's
// until then.
void setInstallationZone(const QTimeZone& zone);
QTimeZone installationZone();

}  // namespace korvel::gateway
