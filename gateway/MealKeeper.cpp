/*
 * Takes each concerned terminal through read, write and confirm phases against the last readable
 * meal list, one request at a time. onList and onAvailability call apply(), which stores an Apply
 * in m_applying and calls step() to send the next request. Each result is queued back to onResult,
 * which dispatches on the phase and then calls step() again or finish(). One apply runs per
 * address; a call during it is marked in m_again and replayed by finish(). An I/O failure parks
 * the address in m_stopped until the shared m_resume timer fires.
 */
#include "gateway/MealKeeper.h"

#include <QDateTime>

#include "gateway/ListAudit.h"
#include "gateway/ListSource.h"
#include "link/codec/ReplyValidator.h"
#include "protocol/Verdict.h"

namespace korvel::gateway {

namespace {

const QString kList = QStringLiteral("meals");
const QString kWriteMeal = QStringLiteral("write-meal");
const QString kRead = QStringLiteral("read");
const QString kWrite = QStringLiteral("write");
const QString kDone = QStringLiteral("done");
const QString kRefused = QStringLiteral("refused");
const QString kFailed = QStringLiteral("failed");

enum class Answer { Accepted, Refused, Failed };

// A request not sent counts as failed, and so does any verdict but Accepted or Refused.
Answer answerOf(const WorkResult& r) {
    if (!r.sent()) return Answer::Failed;
    switch (protocol::judge(r.request, r.outcome)) {
        case protocol::Verdict::Accepted: return Answer::Accepted;
        case protocol::Verdict::Refused: return Answer::Refused;
        default: return Answer::Failed;
    }
}

// What became of a request, as the operator is told.
QString outcomeText(const WorkResult& r) {
    // The first that applies is told: the refusal, the port error, the result code; only an ok
    // outcome shows its reply, cut to 16 bytes.
    if (r.refusal) return QString::fromLatin1(workRefusalName(*r.refusal));
    if (!r.portError.isEmpty()) return r.portError;
    if (!r.outcome.ok()) return QString::fromLatin1(link::resultName(r.outcome.resultCode));
    return QStringLiteral("reply \"%1\"").arg(QString::fromLatin1(r.outcome.reply.left(16)));
}

protocol::PlannedRequest readMeal(const QString& key) {
    // The key is split at '/' into words after read-meal, e.g. "a/b" gives read-meal a b; only the
    // planned request is kept.
    return protocol::planRequest(QStringList{QStringLiteral("read-meal")} + key.split(u'/'), {})
        .request;
}

}  // namespace

MealKeeper::MealKeeper(BusWorker& worker, ListSource* source, QList<int> addresses,
                       ListAudit* audit, Status* status, int statusIndex)
    : m_worker(worker),
      m_source(source),
      m_addresses(std::move(addresses)),
      m_audit(audit),
      m_status(status),
      m_statusIndex(statusIndex) {
    // As its child, the source is deleted with the keeper.
    m_source->setParent(this);
    connect(m_source, &ListSource::read, this, &MealKeeper::onList);
    connect(m_source, &ListSource::unreadable, this, [this](const QString& why) {
        emit note(QStringLiteral("%1: meals: %2: nothing changed until it reads")
                      .arg(m_worker.bus().name, why));
    });
    connect(&m_worker, &BusWorker::availabilityChanged, this, &MealKeeper::onAvailability);
    m_resume.setSingleShot(true);
    // exchange empties m_stopped before reapplying; an address now offline is dropped here and
    // applied again when it comes back online.
    connect(&m_resume, &QTimer::timeout, this, [this] {
        const QSet<int> stopped = std::exchange(m_stopped, {});
        for (const int address : stopped) apply(address);
    });
}

void MealKeeper::start() {
    ListSummary waiting;
    waiting.source = m_source->name();
    waiting.state = QStringLiteral("waiting");
    // Every concerned terminal shows "waiting" until its first apply, offline ones included.
    for (const int address : std::as_const(m_addresses)) show(address, waiting);
    m_running = true;
    m_source->start();
}

void MealKeeper::stop() {
    m_running = false;
    m_resume.stop();
    // With m_applying empty, onResult drops results still arriving; m_running false keeps apply()
    // from starting anything.
    m_applying.clear();
    m_again.clear();
}

void MealKeeper::onList(const QByteArray& csv) {
    protocol::ImportPlan list = protocol::planImportOnce(m_source->name(), csv, kWriteMeal);
    for (const QString& e : std::as_const(list.errors))
        emit note(QStringLiteral("%1: meals: %2").arg(m_worker.bus().name, e));
    // An unreadable list leaves m_list as it was, so applies go on with the previous list; row
    // errors of a readable one are only noted.
    if (!list.readable) {
        emit note(QStringLiteral("%1: meals: %2 is no meal list: nothing changed")
                      .arg(m_worker.bus().name, m_source->name()));
        return;
    }
    m_list = std::move(list);
    for (const int address : std::as_const(m_addresses)) apply(address);
}

void MealKeeper::onAvailability(const QString&, int address, bool online) {
    // Going offline only forgets the address; an apply under way is not cut short here.
    if (!m_addresses.contains(address)) return;
    if (!online) {
        m_online.remove(address);
        return;
    }
    m_online.insert(address);
    apply(address);
}

void MealKeeper::apply(int address) {
    if (!m_running || !m_list || !m_online.contains(address)) return;
    // A second apply for a busy address is remembered and replayed by finish(), so the newest list
    // is applied after the current one.
    if (m_applying.contains(address)) {
        m_again.insert(address);
        return;
    }
    m_stopped.remove(address);
    Apply a;
    // The apply copies the list, so onList replacing m_list mid-apply cannot shift the rows a.next
    // counts.
    a.list = *m_list;
    a.summary.source = m_source->name();
    a.summary.state = QStringLiteral("applying");
    a.summary.errors = int(a.list.errors.size());
    show(address, a.summary);
    m_applying.insert(address, std::move(a));
    step(address);
}

// Sends the apply's next request, or ends it.
void MealKeeper::step(int address) {
    // Reached only with the address in m_applying, where apply() or a result handler put it.
    Apply& a = m_applying[address];
    if (a.phase == Phase::Read) {
        // One read-meal per source row, in order; the answers fill a.held.
        if (a.next < a.list.rows.size())
            return submit(address, readMeal(a.list.rows[a.next].request.key));
        // After the last read, the plan keeps only lacking or differing rows: 10 rows with 7 held
        // equal give 3 steps and 7 unchanged.
        a.plan = planTerminalMeals(m_worker.bus().name, address, a.list, a.held);
        a.summary.unchanged = a.plan.unchanged;
        a.phase = Phase::Write;
        a.next = 0;
    }
    // An empty plan ends done at once; so does the last confirmed step.
    if (a.next >= a.plan.steps.size()) return finish(address, kDone);
    const MealStep& s = a.plan.steps[a.next];
    if (a.phase == Phase::Confirm) return submit(address, readMeal(s.key));
    // Each plan step came from a row of a.list, so the search by line finds the row whose
    // write-meal request is sent.
    const auto row = std::find_if(a.list.rows.cbegin(), a.list.rows.cend(),
                                  [&s](const protocol::ImportRow& r) { return r.line == s.line; });
    submit(address, row->request);
}

// The result comes back to the keeper's thread.
void MealKeeper::submit(int address, const protocol::PlannedRequest& plan) {
    // The result is captured by value, so the queued call holds its own copy when onResult runs.
    m_worker.submit(address, plan, kList, [this, address](const WorkResult& result) {
        QMetaObject::invokeMethod(
            this, [this, address, result] { onResult(address, result); }, Qt::QueuedConnection);
    }, kWaitMs);
}

void MealKeeper::onResult(int address, const WorkResult& result) {
    const auto it = m_applying.find(address);
    // A result for an address with no apply, as after stop(), is dropped.
    if (it == m_applying.end()) return;
    switch (it->phase) {
        case Phase::Read: return onReadResult(address, *it, result);
        case Phase::Write: return onWriteResult(address, *it, result);
        case Phase::Confirm: return onConfirmResult(address, *it, result);
    }
}

void MealKeeper::onReadResult(int address, Apply& a, const WorkResult& result) {
    const protocol::ImportRow& row = a.list.rows[a.next];
    const QString& key = row.request.key;
    switch (answerOf(result)) {
        case Answer::Accepted:
            a.held.insert(key, result.outcome.data());
            addAudit(address, key, kRead, kDone, QString::fromLatin1(result.outcome.data()),
                     row.line);
            break;
        // A refused read leaves the key out of held, so planning counts it lacking.
        case Answer::Refused:  // no such entry
            addAudit(address, key, kRead, kRefused,
                     outcomeText(result) + QStringLiteral(": the terminal lacks it"), row.line);
            break;
        case Answer::Failed:
            ++a.summary.failed;
            a.summary.detail = QStringLiteral("read %1: %2").arg(key, outcomeText(result));
            addAudit(address, key, kRead, kFailed, outcomeText(result), row.line);
            // A failed read stops the whole apply at this row.
            return finish(address, QStringLiteral("stopped"));
    }
    ++a.next;
    step(address);
}

void MealKeeper::onWriteResult(int address, Apply& a, const WorkResult& result) {
    const MealStep& s = a.plan.steps[a.next];
    const QString data = QString::fromLatin1(mealData(s.payload));
    switch (answerOf(result)) {
        case Answer::Accepted:
            addAudit(address, s.key, kWrite, kDone, data, s.line);
            // a.next stays, so step() reads this same key back before moving on.
            a.phase = Phase::Confirm;
            return step(address);
        case Answer::Refused:
            // A refused write counts as refused and lacking, and the apply goes on with the next
            // step.
            ++a.summary.refused;
            ++a.summary.lacking;
            a.summary.detail = QStringLiteral("write %1: %2").arg(s.key, outcomeText(result));
            addAudit(address, s.key, kWrite, kRefused, outcomeText(result), s.line);
            break;
        case Answer::Failed:
            ++a.summary.failed;
            a.summary.detail = QStringLiteral("write %1: %2").arg(s.key, outcomeText(result));
            addAudit(address, s.key, kWrite, kFailed, outcomeText(result), s.line);
            return finish(address, QStringLiteral("stopped"));
    }
    ++a.next;
    step(address);
}

void MealKeeper::onConfirmResult(int address, Apply& a, const WorkResult& result) {
    const MealStep& s = a.plan.steps[a.next];
    const Answer answer = answerOf(result);
    if (answer == Answer::Failed) {
        ++a.summary.failed;
        a.summary.detail = QStringLiteral("read back %1: %2").arg(s.key, outcomeText(result));
        addAudit(address, s.key, kRead, kFailed, outcomeText(result), s.line);
        return finish(address, QStringLiteral("stopped"));
    }
    // A refused read-back compares as empty and so normally falls to the not-kept branch.
    const QByteArray held = answer == Answer::Accepted ? result.outcome.data() : QByteArray();
    if (held == mealData(s.payload)) {
        addAudit(address, s.key, kRead, kDone, QString::fromLatin1(held), s.line);
        // Added for an entry that was lacking, updated for one that differed or was unreadable.
        ++(s.reason == MealReason::Lacking ? a.summary.added : a.summary.updated);
    } else {
        // The terminal took the write but does not keep it.
        const QString why =
            QStringLiteral("written but not kept: %1")
                .arg(answer == Answer::Accepted
                         ? QStringLiteral("it holds %1").arg(QString::fromLatin1(held))
                         : QStringLiteral("the read-back was refused"));
        ++a.summary.lacking;
        a.summary.detail = QStringLiteral("%1: %2").arg(s.key, why);
        addAudit(address, s.key, kRead, answer == Answer::Accepted ? kDone : kRefused, why,
                 s.line);
        emit note(QStringLiteral("%1: %2: meals: %3: %4")
                      .arg(m_worker.bus().name)
                      .arg(address)
                      .arg(s.key, why));
    }
    // Back to writing, at the next step.
    a.phase = Phase::Write;
    ++a.next;
    step(address);
}

void MealKeeper::finish(int address, const QString& state) {
    // Taken out first, so the apply() replayed below can store a fresh Apply.
    Apply a = m_applying.take(address);
    a.summary.state = state;
    a.summary.appliedMs = QDateTime::currentMSecsSinceEpoch();
    // Stopped at the 4th of 10 reads with 3 held, 2 of them equal: 8 more lacking. Stopped at step
    // 2 of 5 in writing or confirming: 3 more lacking.
    if (state != kDone) {
        // What is not known to be held: stopped while reading, the entries not read and those
        // read that differ; later, the entries not yet confirmed.
        a.summary.lacking += a.phase == Phase::Read
                                 ? int(planTerminalMeals({}, 0, a.list, a.held).steps.size())
                                 : int(a.plan.steps.size()) - a.next;
        emit note(QStringLiteral("%1: %2: meals: stopped (%3); resumed when it answers again")
                      .arg(m_worker.bus().name)
                      .arg(address)
                      .arg(a.summary.detail));
        m_stopped.insert(address);
        // One timer serves every stopped terminal; a failure while it runs joins the pending
        // reapply and waits only what remains.
        if (!m_resume.isActive()) m_resume.start(kResumeMs);
    }
    show(address, a.summary);
    // remove() is true only when a list change came during this apply; apply() still checks
    // m_running.
    if (m_again.remove(address)) apply(address);
}

void MealKeeper::addAudit(int address, const QString& entry, const QString& op,
                          const QString& outcome, const QString& detail, int line) {
    // Without an audit, the status gets no operation and audited() is not emitted.
    if (!m_audit) return;
    QList<AuditRow> rows{AuditRow{0, QDateTime::currentMSecsSinceEpoch(), m_worker.bus().name,
                                  address, kList, entry, op, outcome, detail,
                                  QStringLiteral("%1:%2").arg(m_source->name()).arg(line)}};
    // The status hears of the operation only once its row is kept.
    if (m_audit->append(rows)) {
        m_auditFailed = false;
        if (m_status) m_status->listOperation(m_statusIndex, address, kList, op, outcome);
        emit audited();
        return;
    }
    // The audit error is noted only on the first failure after a kept row.
    if (!std::exchange(m_auditFailed, true))
        emit note(QStringLiteral("%1: meals: %2").arg(m_worker.bus().name, m_audit->error()));
}

void MealKeeper::show(int address, const ListSummary& summary) {
    if (m_status) m_status->setListSummary(m_statusIndex, address, kList, summary);
}

}  // namespace korvel::gateway
