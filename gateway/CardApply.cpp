/*
 * Brings one terminal's card list in line with a card source, as a job that a bus runs in slices
 * between polls. The first slice opens the ledger and audit on the bus's store. Each slice then
 * steps a phase machine until the phase is Over, the apply stops or the slice's time runs out:
 * Plan diffs the source with the committed ledger, Steps sends one write or delete per turn, Count
 * reads the terminal's card count, and Erase empties the terminal's list. Ledger changes and audit
 * rows pile up and are committed at the end of each slice and before the ledger is read. A count
 * that differs from the ledger leads to one reload; a count still above the source's rows after
 * that leads to one erase.
 */
#include "gateway/CardApply.h"

#include <QDateTime>

#include "gateway/Store.h"
#include "link/codec/ReplyValidator.h"
#include "protocol/ReplyDecoder.h"
#include "protocol/RequestPlan.h"
#include "protocol/Verdict.h"

namespace korvel::gateway {

namespace {

const QString kCards = QStringLiteral("cards");

// Only the request part of the plan is kept; no options are given.
protocol::PlannedRequest request(const QStringList& words) {
    return protocol::planRequest(words, {}).request;
}

// Wall-clock time, used for audit rows and ledger timestamps.
qint64 nowMs() { return QDateTime::currentMSecsSinceEpoch(); }

// Why a request came to nothing: refused by the queue, the port, or no valid reply.
QString failure(const WorkResult& r) {
    // Checked in this order: a queue or port refusal, then a port error, then the link's result
    // code.
    if (r.refusal) return QString::fromLatin1(workRefusalName(*r.refusal));
    if (!r.portError.isEmpty()) return r.portError;
    return QString::fromLatin1(link::resultName(r.outcome.resultCode));
}

// A reply that arrived but that the terminal refused is not a failure here; accepted() tells the
// two apart.
bool failed(const WorkResult& r) { return !r.sent() || !r.outcome.ok(); }

bool accepted(const WorkResult& r) {
    return protocol::judge(r.request, r.outcome) == protocol::Verdict::Accepted;
}

// A delete has no payload, so it is keyed by its id; writes are keyed by cardHash. m_skip and
// m_refused hold both kinds of key.
QByteArray deleteKey(const QString& id) { return "delete " + id.toUtf8(); }

}  // namespace

// With ApplyStart::Count the terminal is counted before anything is planned; afterCount() then
// decides whether the plan runs.
CardApply::CardApply(QString bus, int address, std::shared_ptr<const CardSource> source,
                     ApplyStart start, QSet<QByteArray> skip, int uncertain)
    : m_bus(std::move(bus)),
      m_address(address),
      m_source(std::move(source)),
      m_skip(std::move(skip)),
      m_uncertain(uncertain),
      m_phase(start == ApplyStart::Count ? Phase::Count : Phase::Plan) {
    // Maps each source row's key to a pointer into m_source's plan, which lives as long as
    // m_source.
    for (const protocol::ImportRow& row : m_source->plan.rows) m_rows.insert(row.request.key, &row);
    m_summary.source = m_source->name;
    m_summary.state = QStringLiteral("applying");
    m_summary.errors = int(m_source->plan.errors.size());
}

bool CardApply::slice(BusWorker::Slice& s) {
    // The ledger and audit are made on the first slice because the store is only reached through a
    // Slice, on the bus thread.
    if (!m_ledger) {
        m_ledger = std::make_unique<CardLedger>(s.store());
        m_audit = std::make_unique<ListAudit>(s.store());
        if (!m_ledger->create() || !m_audit->create()) {
            stop(m_ledger->error().isEmpty() ? m_audit->error() : m_ledger->error());
            return true;
        }
    }
    // One phase step per turn, so a slice ends soon after its time runs out.
    while (m_phase != Phase::Over && !m_stopped && s.timeLeft()) {
        switch (m_phase) {
            case Phase::Plan:
                plan();
                break;
            case Phase::Steps:
                step(s);
                break;
            case Phase::Count:
                count(s);
                break;
            case Phase::Erase:
                erase(s);
                break;
            case Phase::Over:
                break;
        }
    }
    // Commits at the end of every slice, so what has already been sent stays recorded even if the
    // job is cut off later.
    commit();
    if (m_phase == Phase::Over && !m_stopped) {
        m_summary.state = QStringLiteral("done");
        m_summary.appliedMs = nowMs();
    }
    // True ends the job; a stopped apply is over as well.
    return m_phase == Phase::Over || m_stopped;
}

// The steps from the ledger as committed; a reload plans as if the ledger's fields were unknown,
// so every source card is written again.
void CardApply::plan() {
    // Commits first so the plan sees every change recorded so far.
    if (!commit()) return;
    QList<LedgerCard> ledger = m_ledger->cards(m_bus, m_address);
    // With no hash, every ledger card looks changed, so each source card is written again.
    if (m_reload)
        for (LedgerCard& card : ledger) card.hash.clear();
    m_plan = planTerminalCards(m_bus, m_address, m_source->plan, ledger);
    m_summary.unchanged = m_plan.unchanged;
    QList<CardStep> steps;
    for (const CardStep& step : m_plan.steps) {
        const QByteArray key =
            step.op == CardOp::Delete ? deleteKey(step.id) : cardHash(step.payload);
        // A skipped key is not sent; it counts as refused, and as lacking whether it is a write or
        // a delete.
        if (m_skip.contains(key)) {
            m_refused.insert(key);
            ++m_summary.refused;
            ++m_summary.lacking;
        } else {
            steps << step;
            // A write stays lacking until the terminal accepts it (see step()).
            if (step.op != CardOp::Delete) ++m_summary.lacking;
        }
    }
    m_plan.steps = steps;
    m_next = 0;
    m_planned = true;
    m_phase = Phase::Steps;
}

void CardApply::step(BusWorker::Slice& s) {
    if (m_next >= m_plan.steps.size()) {
        m_phase = Phase::Count;
        return;
    }
    const CardStep& step = m_plan.steps[m_next++];
    const bool write = step.op != CardOp::Delete;
    const QString op = write ? QStringLiteral("write") : QStringLiteral("delete");
    const QString where =
        write ? QStringLiteral("%1:%2").arg(m_source->name).arg(step.line) : QString();
    const WorkResult r = s.send(m_address, write ? m_rows.value(step.id)->request
                                                 : request({QStringLiteral("delete-card"), step.id}));
    // Anything sent makes an earlier count stale, so count() reads the count again.
    m_stepsSent = true;
    if (failed(r)) {
        ++m_summary.failed;
        // One more step whose effect on the terminal is unknown.
        ++m_uncertain;
        m_rowsToKeep << row(step.id, op, QStringLiteral("failed"), failure(r), where);
        stop(QStringLiteral("%1 %2: %3").arg(op, step.id, failure(r)));
        return;
    }
    // The terminal refused this step; it is recorded and the apply goes on with the next step.
    if (!accepted(r)) {
        ++m_summary.refused;
        m_refused.insert(write ? cardHash(step.payload) : deleteKey(step.id));
        m_summary.detail = QStringLiteral("%1 %2: refused by the terminal").arg(op, step.id);
        m_rowsToKeep << row(step.id, op, QStringLiteral("refused"), QStringLiteral("refused"),
                            where);
        return;
    }
    m_rowsToKeep << row(step.id, op, QStringLiteral("done"), QStringLiteral("ok"), where);
    if (!write) {
        m_changes << LedgerChange{LedgerChange::Kind::Deleted, step.id, {}, 0, 0};
        ++m_summary.deleted;
        return;
    }
    m_changes << LedgerChange{LedgerChange::Kind::Written, step.id, cardHash(step.payload), 0,
                              nowMs()};
    --m_summary.lacking;
    // Adds and updates are counted apart; both were lacking until now.
    ++(step.op == CardOp::Add ? m_summary.added : m_summary.updated);
}

// Counts after the steps, unless a count was read and nothing was sent since.
void CardApply::count(BusWorker::Slice& s) {
    if (m_counted && !m_stepsSent) {
        m_phase = Phase::Over;
        return;
    }
    const WorkResult r = s.send(m_address, request({QStringLiteral("card-count")}));
    // From here the count is current until another step is sent.
    m_stepsSent = false;
    const QString op = QStringLiteral("count");
    if (failed(r)) {
        m_rowsToKeep << row({}, op, QStringLiteral("failed"), failure(r));
        stop(QStringLiteral("card-count: %1").arg(failure(r)));
        return;
    }
    // The reply is decoded only when the terminal accepted the request.
    const auto decoded =
        accepted(r) ? protocol::decodeReply(QStringLiteral("card-count"), r.outcome.tag(),
                                            r.outcome.data())
                    : std::nullopt;
    if (!decoded) {
        m_rowsToKeep << row({}, QStringLiteral("count"), QStringLiteral("refused"),
                            QStringLiteral("refused"));
        m_summary.detail = QStringLiteral("card-count: refused by the terminal");
        m_phase = Phase::Over;
        return;
    }
    // toInt() gives 0 for text that is not a number.
    const int n = decoded->text.toInt();
    m_rowsToKeep << row({}, QStringLiteral("count"), QStringLiteral("done"), decoded->text);
    m_changes << LedgerChange{LedgerChange::Kind::Counted, {}, {}, n, nowMs()};
    m_summary.counted = n;
    m_counted = true;
    afterCount(n);
}

// A count equal to the ledger ends the apply (or, at its start, lets the plan run); another one
// reloads, and a count still above the source's cards after the reload erases the list.
void CardApply::afterCount(int count) {
    if (!commit()) return;
    const int ledger = int(m_ledger->cards(m_bus, m_address).size());
    // Before any plan, a small gap is tolerated. Example: ledger 120, count 122, m_uncertain 3:
    // the gap is 2, which is at most 3, so the plan runs. After a plan, only an exact match ends
    // the apply.
    if (count == ledger || (!m_planned && qAbs(count - ledger) <= m_uncertain)) {
        m_phase = m_planned ? Phase::Over : Phase::Plan;
        return;
    }
    const QString said = QStringLiteral("the terminal counts %1 cards, the ledger has %2")
                             .arg(count)
                             .arg(ledger);
    // The first mismatch reloads: the summary is replaced, so the first pass's counts are dropped,
    // and every card is planned again.
    if (!m_reload) {
        m_reload = true;
        ListSummary fresh;
        fresh.source = m_summary.source;
        fresh.state = QStringLiteral("reloading");
        fresh.errors = m_summary.errors;
        fresh.counted = count;
        fresh.reloaded = true;
        fresh.detail = said + QStringLiteral(": reloading");
        m_summary = fresh;
        m_phase = Phase::Plan;
        return;
    }
    // Example: the source has 100 rows. A count of 105 after the reload leads to one erase; a
    // count of 95 ends the apply with the mismatch noted.
    if (!m_erased && count > int(m_source->plan.rows.size())) {
        m_phase = Phase::Erase;
        return;
    }
    m_summary.detail = said + QStringLiteral(" after a reload");
    m_phase = Phase::Over;
}

void CardApply::erase(BusWorker::Slice& s) {
    const WorkResult r = s.send(m_address, request({QStringLiteral("erase-cards")}));
    const QString op = QStringLiteral("delete-all");
    if (failed(r)) {
        m_rowsToKeep << row({}, op, QStringLiteral("failed"), failure(r));
        stop(QStringLiteral("erase-cards: %1").arg(failure(r)));
        return;
    }
    if (!accepted(r)) {
        m_rowsToKeep << row({}, op, QStringLiteral("refused"), QStringLiteral("refused"));
        m_summary.detail = QStringLiteral("erase-cards: refused by the terminal");
        m_phase = Phase::Over;
        return;
    }
    m_rowsToKeep << row({}, op, QStringLiteral("done"), QStringLiteral("ok"));
    // Back to Plan with the ledger told the list was cleared, so the next plan writes the source
    // again.
    m_changes << LedgerChange{LedgerChange::Kind::Cleared, {}, {}, 0, 0};
    m_erased = true;
    m_summary.detail = QStringLiteral(
        "the terminal held cards the gateway never wrote: erased, every card written again (no "
        "valid card until written)");
    m_phase = Phase::Plan;
}

// Returns true when a failure was recorded for the request that would have come next and the apply
// was stopped; false when nothing was pending. A pending Plan is run first so that its next step
// can be named.
bool CardApply::portLost(const QString& detail) {
    if (!m_ledger || m_stopped || m_phase == Phase::Over) return false;
    if (m_phase == Phase::Plan) plan();
    if (m_stopped) return false;
    const bool stepsLeft = m_phase == Phase::Steps && m_next < m_plan.steps.size();
    // A count already read with nothing sent since ends the apply without a request.
    if (m_phase != Phase::Erase && !stepsLeft && m_counted && !m_stepsSent) return false;
    QString op = QStringLiteral("count"), entry, where, said = QStringLiteral("card-count");
    if (m_phase == Phase::Erase) {
        op = QStringLiteral("delete-all");
        said = QStringLiteral("erase-cards");
    } else if (stepsLeft) {
        const CardStep& step = m_plan.steps[m_next];
        const bool write = step.op != CardOp::Delete;
        op = write ? QStringLiteral("write") : QStringLiteral("delete");
        entry = step.id;
        said = op + u' ' + entry;
        if (write) where = QStringLiteral("%1:%2").arg(m_source->name).arg(step.line);
    }
    // The lost request counts as failed even though it was never sent.
    ++m_summary.failed;
    m_rowsToKeep << row(entry, op, QStringLiteral("failed"), detail, where);
    if (!commit()) return false;
    stop(said + QStringLiteral(": port-lost"));
    return true;
}

bool CardApply::commit() {
    // Nothing pending: succeeds without touching the store.
    if (m_changes.isEmpty() && m_rowsToKeep.isEmpty()) return true;
    // On failure the pending changes and rows are dropped, not retried, and the apply stops with
    // the ledger's error.
    if (!m_ledger->commit(m_bus, m_address, m_changes, *m_audit, m_rowsToKeep)) {
        m_changes.clear();
        m_rowsToKeep.clear();
        stop(m_ledger->error());
        return false;
    }
    m_changes.clear();
    // m_kept gathers every audit row that was committed.
    m_kept += std::exchange(m_rowsToKeep, {});
    return true;
}

// The phase stays as it is; slice() and portLost() check m_stopped.
void CardApply::stop(const QString& why) {
    m_stopped = true;
    m_summary.state = QStringLiteral("stopped");
    m_summary.detail = why;
}

AuditRow CardApply::row(const QString& entry, const QString& op, const QString& outcome,
                        const QString& detail, const QString& source) const {
    // Every row carries the bus, the address, the "cards" list and the time it was made.
    return AuditRow{0, nowMs(), m_bus, m_address, kCards, entry, op, outcome, detail, source};
}

}  // namespace korvel::gateway
