#pragma once

#include <QHash>
#include <QObject>
#include <QThread>
#include <memory>

#include "gateway/GatewayConfig.h"

namespace korvel::gateway {

class BusWorker;
class HttpServer;
class MqttClient;
class PostgresSink;
class Publisher;
class Status;
class Store;

// The whole gateway: one BusWorker thread per bus, the MQTT client and the store's publisher on
// the calling thread's event loop. Requests and decisions from the broker are checked here and
// handed to their bus; availability and responses go out from here.
class Gateway : public QObject {
    Q_OBJECT
public:
    explicit Gateway(GatewayConfig config, QObject* parent = nullptr);
    ~Gateway() override;

    // Opens the store and the client, starts every bus. False with *error when it cannot.
    bool start(QString* error);
    // Ends every bus after its transaction in flight, then publishes the availability as offline
    // and disconnects; finished() follows.
    void stop();
    // The live status (for the HTTP server, and for sinks to report their connection).
    Status* status() const { return m_live.get(); }
    // The central store's sink (its connectionChanged()), or null without --postgres.
    PostgresSink* database() const { return m_database; }

signals:
    // status: 0 after a clean stop, 65 when the store failed.
    void finished(int status);

private:
    void onBusFinished(BusWorker* worker, const QString& error);
    void onConnected();
    void onMessage(const QByteArray& topic, const QByteArray& payload);
    void onRequest(const QByteArray& payload);
    void onDecision(const QByteArray& topic, const QByteArray& payload);
    void onAvailability(const QString& bus, int address, bool online);
    void respond(const QByteArray& response);
    void finishWhenQuiet();
    bool startDatabase(QString* error);
    void finishOnce();
    void note(const QString& line);
    bool startHttp(QString* error);
    QByteArray topic(const QString& rest) const;

    GatewayConfig m_config;
    std::unique_ptr<MqttClient> m_client;
    std::unique_ptr<Publisher> m_publisher;
    std::unique_ptr<Status> m_live;
    std::unique_ptr<Store> m_statusStore;  // the outbox backlog, read for the status
    std::unique_ptr<HttpServer> m_http;
    QList<BusWorker*> m_workers;
    QList<QThread*> m_threads;
    QHash<QString, bool> m_availability;  // "bus/address" -> online
    QHash<int, bool> m_lastMessages;      // offline messages awaiting their acknowledgement
    int m_running = 0;
    bool m_stopping = false;
    bool m_finished = false;
    bool m_saidGoodbye = false;
    int m_status = 0;
    // The central store's sink in a thread of its own; the gateway finishes after it has.
    PostgresSink* m_database = nullptr;
    QThread* m_databaseThread = nullptr;
    bool m_databaseDone = true;
    bool m_clientDone = false;
    bool m_finishedSent = false;
};

}  // namespace korvel::gateway
