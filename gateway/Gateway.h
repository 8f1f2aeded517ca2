#pragma once

#include <QList>
#include <QObject>
#include <QThread>
#include <memory>
#include <vector>

#include "gateway/GatewayConfig.h"
#include "gateway/SecretFiles.h"
#include "gateway/StoreCheckpoint.h"
#include "gateway/StoreLock.h"

namespace korvel::gateway {

class AnsweredRequests;
class Availability;
class BusWorker;
class ClockKeeper;
class CardKeeper;
class Discovery;
class ListTopics;
class HttpServer;
class ListAudit;
class MealKeeper;
class MqttClient;
class Publisher;
class RequestRouter;
class Retention;
class Sink;
class Status;
class Store;

// The whole gateway: one BusWorker thread per bus storing what the terminals report, the sinks
// delivering it from the store's outbox, and beside the status model the units that talk to the
// broker (availability, discovery, request routing). The gateway creates, starts and stops them;
// they do their own work. Lives on the thread of the event loop that runs it.
class Gateway : public QObject {
    Q_OBJECT
public:
    // Starting until start() returns; Running; then the stop's steps in their order: the buses
    // end after their transaction in flight, the sinks deliver what they can within their
    // bounds, the goodbye on the broker; Stopped when finished() has been emitted.
    enum class State { Starting, Running, StoppingBuses, StoppingSinks, SayingGoodbye, Stopped };
    // Exit statuses (sysexits): a config's file that cannot be read does not mend by itself;
    // the rest (the store locked by another gateway or not writable, the HTTP address in use)
    // may, and the service is started again.
    static constexpr int kExitConfig = 65;
    static constexpr int kExitTemporary = 75;

    explicit Gateway(GatewayConfig config, QObject* parent = nullptr);
    ~Gateway() override;

    // A sink of the outbox besides those the config names; before start().
    void addSink(std::unique_ptr<Sink> sink);
    // Reads the config's files, locks and opens the store and the sinks, starts every bus. False
    // with *error when it cannot; startStatus() then says whether that may mend by itself.
    bool start(QString* error);
    int startStatus() const { return m_startStatus; }
    // Goes through the stop's steps; finished() follows. Once; later calls do nothing.
    void stop();
    State state() const { return m_state; }
    // The live status (for the HTTP server and the sinks' rows).
    Status* status() const { return m_live.get(); }

signals:
    // status: 0 after a clean stop, kExitTemporary when the store or a bus failed.
    void finished(int status);

private:
    bool createClient(const Secrets& secrets, QString* error);
    bool createSinks(const Secrets& secrets, QString* error);
    bool openSinks(QString* error);
    bool startHttp(const Secrets& secrets, QString* error);
    bool startBrokerUnits(QString* error);
    bool openRetention(QString* error);
    void startBuses();
    void startClocks();
    void startCards();
    bool startMeals(QString* error);
    bool startMealList(int bus, const KeptList& list, QString* error);
    void onBusFinished(BusWorker* worker, const QString& error);
    void onSinkStopped();
    void fail(const QString& line);
    void advance();
    void note(const QString& line);

    GatewayConfig m_config;
    State m_state = State::Starting;
    int m_status = 0;
    int m_startStatus = kExitConfig;
    StoreLock m_lock;
    std::unique_ptr<StoreCheckpoint> m_checkpoint;  // the last connection to the store to close
    std::unique_ptr<Status> m_live;
    std::unique_ptr<Store> m_statusStore;  // the outbox backlog, read for the status
    std::unique_ptr<HttpServer> m_http;
    std::unique_ptr<MqttClient> m_client;
    std::vector<std::unique_ptr<Sink>> m_sinks;
    Publisher* m_publisher = nullptr;  // the MQTT sink, among m_sinks
    std::unique_ptr<Availability> m_availability;
    std::unique_ptr<Discovery> m_discovery;
    std::unique_ptr<ListTopics> m_listTopics;
    std::unique_ptr<AnsweredRequests> m_answered;  // the router's record of transactions
    std::unique_ptr<RequestRouter> m_router;
    std::unique_ptr<Retention> m_retention;
    QList<BusWorker*> m_workers;
    std::vector<std::unique_ptr<ClockKeeper>> m_clocks;  // one per bus
    std::vector<std::unique_ptr<CardKeeper>> m_cards;    // one per bus with a card list
    std::unique_ptr<Store> m_listStore;  // the audit trail's connection on this thread
    std::unique_ptr<ListAudit> m_listAudit;
    std::vector<std::unique_ptr<MealKeeper>> m_meals;  // one per meal list of a bus
    QList<QThread*> m_threads;
    int m_runningBuses = 0;
    int m_runningSinks = 0;
};

}  // namespace korvel::gateway
