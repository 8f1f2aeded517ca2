#pragma once

#include <QByteArray>
#include <QEventLoop>
#include <QHash>
#include <QJsonValue>
#include <QMutex>
#include <QObject>
#include <QSet>
#include <QWaitCondition>
#include <memory>

#include "gateway/GatewayConfig.h"
#include "gateway/Store.h"
#include "host/BusMonitor.h"
#include "protocol/RequestPlan.h"

namespace korvel::link {
class Link;
class SerialPort;
}  // namespace korvel::link

namespace korvel::gateway {

class Status;

// A request from the broker, checked, waiting for its turn on the bus.
struct QueuedRequest {
    QJsonValue transaction;
    int address = 0;
    protocol::PlannedRequest plan;
};

// One bus in a thread of its own: its port, link and BusMonitor, its own connection to the
// store. Every card, keypad code and log record is committed before the terminal hears its
// answer or acknowledgement; requests from the broker go on the bus between two polls; a remote
// decision is awaited at most the bus's remote time. Public functions marked thread-safe may be
// called from any thread; the rest runs in the worker's thread.
class BusWorker : public QObject {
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
    // Thread-safe: queues a request for the next gap between polls.
    void enqueue(const QueuedRequest& request);
    // Thread-safe: a decision for the event `seq` of `address`; used only while that event waits.
    void decide(int address, qint64 seq, const QByteArray& record);
    // Thread-safe: ends the bus after the transaction in flight.
    void requestStop();

public slots:
    // Runs the bus until requestStop() or a store failure; then finished().
    void run();

signals:
    void stored(qint64 seq);
    void availabilityChanged(const QString& bus, int address, bool online);
    void note(const QString& line);
    void responded(const QByteArray& response);
    // error: empty after a clean stop, else why the bus ended (a store failure).
    void finished(const QString& error);

private:
    bool store(const host::MonitorEvent& event, QString* error);
    QByteArray answerRecord(const host::MonitorEvent& event, const QByteArray& record);
    void runRequests();
    QByteArray runRequest(const QueuedRequest& request);
    bool afterRound(const host::RoundInfo& round);
    void onEvent(const host::MonitorEvent& event);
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
    Status* m_status = nullptr;
    int m_statusIndex = 0;

    QMutex m_mutex;  // guards the members below
    QWaitCondition m_decided;
    QList<QueuedRequest> m_requests;
    int m_awaitAddress = 0;
    qint64 m_awaitSeq = 0;
    std::optional<QByteArray> m_decision;
    bool m_stopRequested = false;
};

}  // namespace korvel::gateway
