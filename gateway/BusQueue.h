#pragma once

#include <QList>
#include <QMutex>
#include <QString>
#include <functional>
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

// The rules of a bus's work queue; the clock is the caller's (milliseconds, monotonic), so the
// rules are tested by tables of times. Items run in arrival order, at most one per poll cycle
// (the caller says when a cycle has ended): however long the queue, a card waits at most one
// cycle of polls and one item. At most `bound` items wait; while the port is down none does.
// Refusals are made outside the lock. Thread-safe.
class BusQueue {
public:
    static constexpr qsizetype kDefaultBound = 1000;     // items waiting per bus
    static constexpr qint64 kDefaultDeadlineMs = 30000;  // from arrival, unless the item says

    explicit BusQueue(qsizetype bound = kDefaultBound) : m_bound(bound) {}

    // Queues `work`, or refuses it before returning: busy with `bound` items waiting, port-lost
    // while the port is down. True when queued.
    bool push(BusWork work);
    // Bus thread, between two polls: refuses every waiting item whose deadline is before nowMs
    // (expired), then hands out the first one left if no item ran in this poll cycle.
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

    mutable QMutex m_mutex;
    const qsizetype m_bound;
    QList<BusWork> m_items;
    bool m_portDown = false;
    bool m_mayRun = true;  // no item has run in this poll cycle
};

}  // namespace korvel::gateway
