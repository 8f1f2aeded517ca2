#pragma once

#include <QByteArray>
#include <QHash>
#include <QMutex>
#include <QObject>
#include <QSet>
#include <memory>

#include "gateway/BusQueue.h"
#include "gateway/GatewayConfig.h"
#include "gateway/Store.h"
#include "host/BusMonitor.h"
#include "host/MonitorHandler.h"
#include "host/RemoteDecision.h"
#include "link/engine/Request.h"
#include "protocol/RequestPlan.h"

namespace korvel::link {
class Link;
class SerialPort;
}  // namespace korvel::link

namespace korvel::gateway {

class Status;

// A request from the broker, checked, waiting for its turn on the bus.
struct QueuedRequest {
    QByteArray transaction;  // its JSON text as the request wrote it
    int address = 0;
    protocol::PlannedRequest plan;
    qint64 expiresMs = 0;  // how long it may wait for its turn; 0: the queue's default
};

// What became of a planned request given to a bus: refused before it reached the bus, failed
// with the port under it, or sent (the link's outcome: a reply, or a link failure).
struct WorkResult {
    std::optional<WorkRefusal> refusal;
    QString portError;      // the port failed under the request; the monitor reopens it
    link::Request request;  // as sent
    link::Outcome outcome;
    bool sent() const { return !refusal && portError.isEmpty(); }
};
using WorkDone = std::function<void(const WorkResult&)>;

// One bus in a thread of its own: its port, link and BusMonitor (whose handler it is), its own
// connection to the store. Every card, keypad code and log record is committed before the
// terminal hears its answer or acknowledgement; requests from the broker wait in the bus's
// BusQueue and go on the bus between two polls, one per poll cycle; a remote decision is awaited
// at most the bus's remote time. Public functions marked thread-safe may be called from any
// thread; the rest runs in the worker's thread.
class BusWorker : public QObject, private host::MonitorHandler {
    Q_OBJECT
public:
    BusWorker(BusConfig bus, QString dataDir, QStringList sinks);
    ~BusWorker() override;

    const BusConfig& bus() const { return m_bus; }
    // Before run(): the live status this bus feeds, as bus number `index`.
    void setStatus(Status* status, int index) {
        m_status = status;
        m_statusIndex = index;
    }
    // Thread-safe: queues a request for a gap between polls, or answers it at once (busy,
    // port-lost) on responded().
    void enqueue(const QueuedRequest& request);
    // Thread-safe: queues `plan` for the terminal at `address` for a gap between polls, as
    // `origin` ("mqtt", "clock", ...); it may wait `expiresMs` (0: the queue's default). `done`
    // is called once: on the bus thread after the request ran, or on any thread when it is
    // refused (busy, expired, port-lost).
    void submit(int address, const protocol::PlannedRequest& plan, const QString& origin,
                WorkDone done, qint64 expiresMs = 0);
    // The same with a plan made when its turn comes (a clock to write is read then).
    void submit(int address, std::function<protocol::PlannedRequest()> makePlan,
                const QString& origin, WorkDone done, qint64 expiresMs = 0);
    // What a job may do in its slice, on the bus thread: send requests at once, one after the
    // other, while time is left, and write to the bus's store.
    class Slice {
    public:
        Slice(BusWorker& worker, qint64 endMs) : m_worker(worker), m_endMs(endMs) {}
        WorkResult send(int address, const protocol::PlannedRequest& plan) {
            return m_worker.runPlan(address, plan);
        }
        Store& store() { return m_worker.m_store; }
        // False once the slice's end has passed or the bus is stopping.
        bool timeLeft() const;

    private:
        BusWorker& m_worker;
        qint64 m_endMs;
    };
    // Thread-safe: queues a job that runs in slices between polls (BusQueue::kSliceMs each):
    // `slice` returns true when the job is over. `refused` is called once instead of any further
    // slice when the port is lost (on any thread).
    void submitJob(const QString& origin, std::function<bool(Slice&)> slice,
                   std::function<void(WorkRefusal)> refused);
    // Thread-safe: a decision for the event `seq` of `address`; used only while that event waits.
    void decide(int address, qint64 seq, const QByteArray& record);
    // Thread-safe: ends the bus after the transaction in flight.
    void requestStop();

public slots:
    // Runs the bus until requestStop() or a store failure; then finished().
    void run();

signals:
    // `item` is committed (its seq set); its terminal has not heard the answer yet.
    void stored(const korvel::gateway::StoredItem& item);
    void availabilityChanged(const QString& bus, int address, bool online);
    void note(const QString& line);
    // The response to the request of `transaction`; `sent`: it went on the bus (it may have
    // changed the terminal), false when it was refused before (busy, expired, port-lost).
    void responded(const QByteArray& transaction, const QByteArray& response, bool sent);
    // error: empty after a clean stop, else why the bus ended (a store failure).
    void finished(const QString& error);

private:
    // The monitor's steps, on the bus thread.
    void betweenPolls() override;
    bool record(const host::MonitorEvent& event, QString* error) override;
    bool mayAcknowledge(const host::MonitorEvent& event) override;
    void onEvent(const host::MonitorEvent& event) override;
    QByteArray answerRecord(const host::MonitorEvent& event, const QByteArray& record) override;
    void acknowledged(int address, bool delivered) override;
    void pollDone(const host::PollDone& poll) override;
    bool roundDone(const host::RoundInfo& round) override;
    void portOpenFailed(int number, const QString& words) override;

    WorkResult runPlan(int address, const protocol::PlannedRequest& plan);
    bool stopRequested();
    QByteArray response(const QueuedRequest& request, const WorkResult& result) const;
    bool isRedelivery(const host::MonitorEvent& event);
    bool store(StoredItem& item);
    QByteArray refusal(const QueuedRequest& request, WorkRefusal why) const;
    void setAvailability(int address, bool online);

    BusConfig m_bus;
    QString m_dataDir;
    QStringList m_sinks;
    Store m_store;
    std::unique_ptr<link::SerialPort> m_port;
    std::unique_ptr<link::Link> m_link;
    std::unique_ptr<host::BusMonitor> m_monitor;
    QSet<int> m_compareNext;       // the next log record is compared with the last stored
    QHash<int, qint64> m_lastSeq;  // per terminal, its last stored item
    QHash<int, bool> m_online;
    // A store that cannot write (a full disk): cards are answered, log records stay with their
    // terminals, and a write is tried again once the back-off has passed.
    QString m_storeFault;    // empty while the store writes
    qint64 m_retryAtMs = 0;  // monotonic; no write before it while faulty
    qint64 m_backoffMs = 0;
    bool m_kept = true;  // the last record was stored (or was already)
    Status* m_status = nullptr;
    int m_statusIndex = 0;

    bool m_portEverOpen = false;  // since the start: a closed port is "lost" only after that
    QString m_portProblem;        // why the port is closed, as last said; empty while open

    QSet<int> m_polledSinceWork;  // terminals polled since the last queued item ran

    BusQueue m_queue;
    host::RemoteDecision m_decision;
    QMutex m_mutex;  // guards m_stopRequested
    bool m_stopRequested = false;
};

}  // namespace korvel::gateway
