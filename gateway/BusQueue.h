#pragma once

#include <QList>
#include <QMutex>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace korvel::gateway {

// Why a bus's work item ends without running; answered at once, the item is dropped.
enum class WorkRefusal {
    Busy,      // the queue was full when it came
    Expired,   // its deadline passed before its turn
    PortLost,  // the bus's port was gone when it came, or went while it waited
};
// "busy", "expired", "port-lost": the outcome of the answer.
const char* workRefusalName(WorkRefusal refusal);

// Work for a bus besides polling (a request from the broker; card lists, meal lists, clock
// checks): where it comes from, until when it may start, how it runs and how it is refused.
struct BusWork {
    QString origin;                           // "mqtt", ...: for logs
    qint64 deadlineMs = 0;                    // on the queue's clock: never started after it
    std::function<void()> run;                // on the bus thread, between two polls; answers
    std::function<void(WorkRefusal)> refuse;  // any thread; answers that it will never run
};

// Long work for a bus (a whole card list to a terminal): it runs in slices between polls, each
// sending requests back to back until its end time, so a list goes at nearly the wire's pace
// while cards presented meanwhile wait at most one slice and one poll cycle.
struct BusJob {
    QString origin;
    // On the bus thread: works until `sliceEndMs` (the queue's clock) or its end; true when the
    // job is over, false to get another slice after the next poll cycle.
    std::function<bool(qint64 sliceEndMs)> slice;
    std::function<void(WorkRefusal)> refuse;  // any thread; the job will get no more slices
};

// The rules of a bus's work queue; the clock is the caller's (milliseconds, monotonic), so the
// rules are tested by tables of times. One turn per poll cycle (the caller says when a cycle has
// ended): the first waiting item in arrival order, or when none waits a slice of kSliceMs of the
// first job (the jobs take turns); however long the queue, a card waits at most one cycle of
// polls and one item or slice, and an item at most one cycle and one slice more than it would
// without jobs. At most `bound` items wait; while the port is down none does, nor any job.
// Refusals are made outside the lock. Thread-safe.
class BusQueue {
public:
    static constexpr qsizetype kDefaultBound = 1000;     // items waiting per bus
    static constexpr qint64 kDefaultDeadlineMs = 30000;  // from arrival, unless the item says
    // A job's time on the bus at one turn: long enough that the poll cycle between two slices
    // costs a few per cent of a list's time, short enough that a card waits well under 250 ms.
    static constexpr qint64 kSliceMs = 150;

    explicit BusQueue(qsizetype bound = kDefaultBound) : m_bound(bound) {}

    // Queues `work`, or refuses it before returning: busy with `bound` items waiting, port-lost
    // while the port is down. True when queued.
    bool push(BusWork work);
    // Queues a job, or refuses it port-lost before returning. True when queued.
    bool pushJob(BusJob job);
    // Bus thread, between two polls: refuses every waiting item whose deadline is before nowMs
    // (expired), then, if nothing ran in this poll cycle, hands out the first one left, or else
    // a slice of the first job (run() runs it up to nowMs + kSliceMs and queues the job again
    // behind the others unless it is over).
    std::optional<BusWork> next(qint64 nowMs);
    // Bus thread: a poll cycle has ended; the next item may run.
    void cycleDone();
    // Bus thread: the port went; everything waiting is refused port-lost, and so is every push
    // until portBack().
    void portLost();
    void portBack();
    qsizetype size() const;

private:
    static void refuseAll(QList<BusWork>& items, WorkRefusal refusal);
    BusWork sliceOf(std::shared_ptr<BusJob> job, qint64 endMs);

    mutable QMutex m_mutex;
    const qsizetype m_bound;
    QList<BusWork> m_items;
    QList<std::shared_ptr<BusJob>> m_jobs;  // the one with a slice running is not among them
    bool m_portDown = false;
    bool m_mayRun = true;  // no item has run in this poll cycle
};

}  // namespace korvel::gateway
