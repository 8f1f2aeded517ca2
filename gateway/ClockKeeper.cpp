/*
 * Drives each terminal through a cycle on the bus worker: a read-clock (Check), and, if judgeClock
 * asks for it, a write-clock (Write) then a second read (ReadBack). Results come back from the
 * worker's thread as queued calls to onResult, which handles a write or passes a read to onRead.
 * Every cycle ends in finish, which clears m_busy and m_found and reports to the status. Cycles
 * start on availability, on the schedule, and on the zone-transition timer, with at most one
 * running per address.
 */
#include "gateway/ClockKeeper.h"

#include <QDateTime>

#include "gateway/Status.h"
#include "link/codec/ReplyValidator.h"

namespace korvel::gateway {

namespace {

// A zone's change of offset is looked for again at least this often (a timer's reach is ~24 d).
constexpr qint64 kTransitionLookMs = 24LL * 3600 * 1000;
// After the change: the read waits this much, so both clocks are past it.
constexpr qint64 kAfterTransitionMs = 5000;
// A write is aimed at the middle of the second it names, so the terminal is off by at most
// half a second once set.
constexpr qint64 kHalfSecondMs = 500;

// A reply is taken as a clock reading only if it carries this tag.
constexpr char kClockTag = 'c';
// A write counts as accepted only if its reply carries this tag; any other tag on an ok reply
// counts as a refusal.
constexpr char kAcceptedTag = 'o';

protocol::PlannedRequest plan(const QStringList& words, const QDateTime& now = {}) {
    return protocol::planRequest(words, now).request;
}

// The host's time of a reply: the middle of its round trip.
qint64 replyTimeMs(const link::Outcome& o) { return o.sentAtMs + o.elapsedUs / 2000; }

// Gives the first cause found: a refusal's name, then a port error, then the link's result name,
// and finally the first 16 bytes of a reply whose tag was unexpected.
QString failure(const WorkResult& r) {
    if (r.refusal) return QString::fromLatin1(workRefusalName(*r.refusal));
    if (!r.portError.isEmpty()) return r.portError;
    if (!r.outcome.ok()) return QString::fromLatin1(link::resultName(r.outcome.resultCode));
    return QStringLiteral("reply \"%1\"").arg(QString::fromLatin1(r.outcome.reply.left(16)));
}

}  // namespace

ClockKeeper::ClockKeeper(BusWorker& worker, Status* status, int statusIndex, ClockOptions options)
    : m_worker(worker),
      m_status(status),
      m_statusIndex(statusIndex),
      m_options(std::move(options)) {
    connect(&m_worker, &BusWorker::availabilityChanged, this, &ClockKeeper::onAvailability);
    connect(&m_schedule, &QTimer::timeout, this, &ClockKeeper::checkAll);
    // The timer is single-shot, so each timeout re-arms it for the next transition.
    m_transition.setSingleShot(true);
    connect(&m_transition, &QTimer::timeout, this, [this] {
        // When the timer woke only for the daily look, m_changeAtMs is 0 and nothing is read.
        if (m_changeAtMs > 0 && QDateTime::currentMSecsSinceEpoch() >= m_changeAtMs) checkAll();
        armTransition();
    });
}

void ClockKeeper::start() {
    m_running = true;
    if (m_options.checkS > 0)
        m_schedule.start(int(qMin<qint64>(qint64(m_options.checkS) * 1000, kTransitionLookMs)));
    armTransition();
}

void ClockKeeper::stop() {
    m_running = false;
    m_schedule.stop();
    m_transition.stop();
}

// The timer wakes a little after the zone's next change of offset, or after a day at most to
// look again.
void ClockKeeper::armTransition() {
    m_changeAtMs = 0;
    if (!m_running || !m_options.zone.hasTransitions()) return;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const QTimeZone::OffsetData next =
        m_options.zone.nextTransition(QDateTime::fromMSecsSinceEpoch(now, QTimeZone::utc()));
    qint64 waitMs = kTransitionLookMs;
    // Example: a transition two hours away sets a wait of 2 h + 5 s. If none is due within a day,
    // the wait is a day and m_changeAtMs stays 0. qMax keeps a transition already passed from
    // giving a negative wait.
    if (next.atUtc.isValid() && next.atUtc.toMSecsSinceEpoch() - now < kTransitionLookMs) {
        m_changeAtMs = next.atUtc.toMSecsSinceEpoch();
        waitMs = qMax<qint64>(0, m_changeAtMs - now) + kAfterTransitionMs;
    }
    m_transition.start(int(waitMs));
}

void ClockKeeper::onAvailability(const QString&, int address, bool online) {
    // A terminal that goes offline leaves m_online, so checkAll skips it until it returns.
    if (!online) {
        m_online.remove(address);
        return;
    }
    m_online.insert(address);
    // Before start, a terminal is only recorded; checkAll reads it later.
    if (m_running) check(address);
}

void ClockKeeper::checkAll() {
    for (const int address : std::as_const(m_online)) check(address);
}

void ClockKeeper::check(int address) {
    // A request for an address with a cycle already in flight is dropped, not queued. finish
    // clears the flag.
    if (m_busy.contains(address)) return;
    m_busy.insert(address);
    submit(address, Step::Check);
}

// Runs on the bus thread (or any thread for a refusal): the result goes back to the keeper's.
void ClockKeeper::submit(int address, Step step) {
    // The result is copied into a queued call, so onResult and all keeper state run on the
    // keeper's thread.
    const auto done = [this, address, step](const WorkResult& result) {
        QMetaObject::invokeMethod(
            this, [this, address, step, result] { onResult(address, step, result); },
            Qt::QueuedConnection);
    };
    if (step == Step::Write) {
        const QTimeZone zone = m_options.zone;
        // The write's plan is passed as a function and reads the clock only when the worker calls
        // it, not at submission. The zone is copied in, so the function holds no reference to the
        // keeper.
        m_worker.submit(
            address,
            [zone] {
                // With a time cut to whole seconds, adding 500 ms turns the cut into rounding. At
                // 12:00:00.700 the write names 12:00:01, which puts the terminal 0.3 s ahead.
                const qint64 now = QDateTime::currentMSecsSinceEpoch() + kHalfSecondMs;
                return plan({QStringLiteral("write-clock"), QStringLiteral("now")},
                            QDateTime::fromMSecsSinceEpoch(now, zone));
            },
            QStringLiteral("clock"), done);
        return;
    }
    m_worker.submit(address, plan({QStringLiteral("read-clock")}), QStringLiteral("clock"), done);
}

void ClockKeeper::onResult(int address, Step step, const WorkResult& result) {
    if (step != Step::Write) return onRead(address, step, result);
    // This carries the drift and state found by the check into whatever finish reports for a
    // failed write.
    ClockStatus clock = m_found.value(address);
    if (result.sent() && result.outcome.ok() && result.outcome.tag() == kAcceptedTag)
        return submit(address, Step::ReadBack);
    // An ok reply with a tag other than the accepted one is a refusal; a reply that was not sent
    // or not ok is a failure.
    const bool refused = result.sent() && result.outcome.ok();
    clock.state = refused ? QStringLiteral("refused") : QStringLiteral("failed");
    emit note(QStringLiteral("%1: %2: clock: the write failed: %3")
                  .arg(m_worker.bus().name)
                  .arg(address)
                  .arg(failure(result)));
    finish(address, refused ? ClockCorrection::Refused : ClockCorrection::Failed, clock);
}

void ClockKeeper::onRead(int address, Step step, const WorkResult& result) {
    ClockStatus clock;
    clock.checkedMs = QDateTime::currentMSecsSinceEpoch();
    const bool read = result.sent() && result.outcome.ok() && result.outcome.tag() == kClockTag;
    if (!read) {
        clock.state = QStringLiteral("unread");
        if (step == Step::ReadBack)
            emit note(QStringLiteral("%1: %2: clock: the read-back failed: %3")
                          .arg(m_worker.bus().name)
                          .arg(address)
                          .arg(failure(result)));
        // A failed routine check counts no correction, but a failed read-back counts as a Failed
        // correction.
        finish(address,
               step == Step::ReadBack ? std::optional(ClockCorrection::Failed) : std::nullopt,
               clock);
        return;
    }
    const ClockJudgement j = judgeClock(replyTimeMs(result.outcome), m_options.zone,
                                        result.outcome.data(), m_options.thresholdS);
    // The check time becomes the reply's midpoint rather than the moment the result arrived.
    clock.checkedMs = replyTimeMs(result.outcome);
    if (j.readable) clock.driftS = j.driftS;
    if (step == Step::Check) {
        if (j.action == ClockAction::Correct) {
            clock.state = j.readable ? QStringLiteral("correcting") : QStringLiteral("unreadable");
            // m_busy stays set through Write and ReadBack. The status shows "correcting" before
            // the write is sent.
            m_found[address] = clock;
            if (m_status) m_status->setClock(m_statusIndex, address, clock);
            return submit(address, Step::Write);
        }
        clock.state = j.readable ? QStringLiteral("ok") : QStringLiteral("unreadable");
        finish(address, std::nullopt, clock);
        return;
    }
    // On a read-back the judgement's action is ignored, and only the tolerance counts. A drift of
    // 2 s is kept, while 3 s is not-kept.
    const bool kept =
        j.readable && qAbs(j.driftS) <= kKeptToleranceS && clockWeekdayOk(result.outcome.data());
    if (kept) {
        clock.state = QStringLiteral("corrected");
        m_reportedNotKept.remove(address);
        finish(address, ClockCorrection::Kept, clock);
        return;
    }
    clock.state = QStringLiteral("not-kept");
    // Each terminal gets one note until a correction of it is kept again, which clears the flag
    // above.
    if (!m_reportedNotKept.contains(address)) {
        m_reportedNotKept.insert(address);
        emit note(QStringLiteral("%1: %2: clock: the terminal took the time but does not keep it "
                                 "(%3 s off after the write)")
                      .arg(m_worker.bus().name)
                      .arg(address)
                      .arg(j.readable ? QString::number(j.driftS) : QStringLiteral("unreadable")));
    }
    finish(address, ClockCorrection::NotKept, clock);
}

void ClockKeeper::finish(int address, std::optional<ClockCorrection> outcome,
                         const ClockStatus& clock) {
    m_busy.remove(address);
    m_found.remove(address);
    if (!m_status) return;
    m_status->setClock(m_statusIndex, address, clock);
    // A correction is counted only when a write was tried; plain checks only update the clock's
    // status.
    if (outcome) m_status->clockCorrected(m_statusIndex, address, *outcome);
}

}  // namespace korvel::gateway
