#pragma once

#include <utility>

#include <QHash>
#include <QSet>
#include <memory>
#include <optional>

#include "gateway/BusWorker.h"
#include "gateway/CardLedger.h"
#include "gateway/ListAudit.h"
#include "gateway/Status.h"
#include "protocol/TableImport.h"

namespace korvel::gateway {

// A card list as its source last read it: its name and its checked rows.
struct CardSource {
    QString name;
    protocol::ImportPlan plan;
};

// How an apply begins: with the plan, or with a count (a terminal back after being lost, the
// check schedule) that is followed by the plan.
enum class ApplyStart { Plan, Count };

// One apply of a card list to one terminal, run on the bus thread in slices (BusWorker::
// submitJob): plans against the ledger, sends the steps back to back, counts, and when the count
// disagrees with the ledger reloads: every source card written again (a known id is replaced, so
// valid cards keep working), the ledger's cards the source lacks deleted, counted again; only a
// count still above the source's cards (cards the gateway never wrote) erases the list and
// writes all. Each slice's ledger changes and audit rows are committed in one transaction at its
// end: a gateway that dies mid-slice leaves cards on the terminal that the ledger lacks or still
// lists, which the next count finds, and a reload mends. An I/O failure stops the apply; a new
// one planned from the ledger goes on where it stopped.
class CardApply {
public:
    // `uncertain`: steps of earlier applies that failed without an answer, which the terminal
    // may or may not have done: a first count that differs from the ledger by no more is no
    // reason to reload, as the plan sends them again.
    CardApply(QString bus, int address, std::shared_ptr<const CardSource> source, ApplyStart start,
              QSet<QByteArray> skip, int uncertain = 0);

    // One slice; true when the apply is over (done or stopped).
    bool slice(BusWorker::Slice& s);
    // The port went between two slices: no request failed, so the step that was next is kept as
    // a "failed" audit row with `detail` (nothing was sent) and the apply stops. On the bus
    // thread; an apply that never had a slice keeps nothing. True when a row was kept.
    bool portLost(const QString& detail);
    // The figures so far; state "applying", "reloading", "done" or "stopped".
    ListSummary summary() const { return m_summary; }
    bool stopped() const { return m_stopped; }
    // The audit rows kept since the last call, to be counted by operation and outcome.
    QList<AuditRow> takeKept() { return std::exchange(m_kept, {}); }
    // The refused steps (by cardHash of the payload, or "delete ID"): an apply that goes on after
    // an I/O failure does not try them again.
    QSet<QByteArray> refused() const { return m_refused; }
    // The steps still uncertain when it stopped: those given, and its own without an answer.
    int uncertain() const { return m_uncertain; }

private:
    enum class Phase { Plan, Steps, Count, Erase, Over };

    void plan();
    void step(BusWorker::Slice& s);
    void count(BusWorker::Slice& s);
    void erase(BusWorker::Slice& s);
    void afterCount(int count);
    bool commit();
    void stop(const QString& why);
    AuditRow row(const QString& entry, const QString& op, const QString& outcome,
                 const QString& detail, const QString& source = {}) const;

    QString m_bus;
    int m_address;
    std::shared_ptr<const CardSource> m_source;
    QSet<QByteArray> m_skip;
    QSet<QByteArray> m_refused;
    int m_uncertain;
    QHash<QString, const protocol::ImportRow*> m_rows;  // the source's good rows by id
    std::unique_ptr<CardLedger> m_ledger;  // on the bus thread's store connection
    std::unique_ptr<ListAudit> m_audit;
    Phase m_phase;
    bool m_reload = false;  // the plan writes every source card again
    bool m_erased = false;
    bool m_stepsSent = false;  // a step went out since the last count
    bool m_counted = false;    // a count was read in this apply
    bool m_planned = false;
    bool m_stopped = false;
    TerminalCardPlan m_plan;
    qsizetype m_next = 0;  // the next step of m_plan
    QList<LedgerChange> m_changes;
    QList<AuditRow> m_rowsToKeep;
    QList<AuditRow> m_kept;  // committed, not yet taken
    ListSummary m_summary;
};

}  // namespace korvel::gateway
