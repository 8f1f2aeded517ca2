#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>
#include <memory>
#include <vector>

#include "gateway/GatewayConfig.h"

struct mosquitto;
struct mosquitto_message;
class QSocketNotifier;

namespace korvel::gateway {

// A libmosquitto client driven from the Qt event loop of the thread that owns it: its socket in
// two QSocketNotifiers (read; write while it has bytes to send) and a timer for its keep-alive
// and retries. It never blocks the loop except for the TCP connect. A lost connection is
// retried every second on a fresh client, so nothing the library queued is sent twice behind
// the owner's back: the owner publishes again what was never acknowledged.
class MqttClient : public QObject {
    Q_OBJECT
public:
    struct Options {
        MqttUrl url;
        QString caFile;
        QString user;
        QString password;
        QString clientId;
        QByteArray willTopic;  // retained, QoS 1
        QByteArray willPayload;
        int keepAliveS = 30;
    };

    explicit MqttClient(Options options, QObject* parent = nullptr);
    ~MqttClient() override;

    // Connects, and keeps connecting every second until it is connected.
    void start();
    bool isConnected() const { return m_connected; }
    // Publishes; the message id (>0) whose acknowledgement published() reports, or -1 when not
    // connected or refused.
    int publish(const QByteArray& topic, const QByteArray& payload, int qos, bool retain);
    // Subscribes now and after every reconnect.
    void subscribe(const QByteArray& topic, int qos);
    // Undoes subscribe(topic, ...): now, and no more after a reconnect.
    void unsubscribe(const QByteArray& topic);
    // Sends DISCONNECT after what is queued (the will is then not published) and stops retrying.
    void disconnectCleanly();
    // What went wrong last, for the log.
    QString lastError() const { return m_lastError; }

signals:
    void connected();
    void disconnected(const QString& why);
    // A connection attempt failed (refused, unreachable); said once per distinct reason.
    void connectFailed(const QString& why);
    // The broker acknowledged message `mid` (QoS 1 PUBACK, or sent for QoS 0).
    void published(int mid);
    // `retained`: the broker kept it and hands it to every new subscriber.
    void messageReceived(const QByteArray& topic, const QByteArray& payload, bool retained);

private:
    void destroyRetired();
    static void onConnect(struct mosquitto*, void* self, int rc);
    static void onDisconnect(struct mosquitto*, void* self, int rc);
    static void onPublish(struct mosquitto*, void* self, int mid);
    static void onMessage(struct mosquitto*, void* self, const ::mosquitto_message* message);
    static void onLog(struct mosquitto*, void* self, int level, const char* text);

    void tryConnect();
    void drop(const QString& why);
    void afterIo(int rc, const char* what);
    void updateWriteNotifier();
    // The words for a failed library call `rc`, for the log.
    QString reason(int rc) const;

    Options m_options;
    struct mosquitto* m_mosq = nullptr;
    // Clients dropped inside their own callbacks, destroyed on the next turn of the event loop
    // or, when the loop ends first, with this object.
    std::vector<struct mosquitto*> m_retired;
    std::unique_ptr<QSocketNotifier> m_read;
    std::unique_ptr<QSocketNotifier> m_write;
    QTimer m_misc;
    QTimer m_retry;
    QList<QPair<QByteArray, int>> m_subscriptions;
    bool m_connected = false;
    bool m_stopping = false;
    QString m_lastError;
    QString m_tlsDetail;     // the first TLS failure the library logged in this attempt
    QString m_lastReported;  // the last connectFailed() reason since the last connection
};

}  // namespace korvel::gateway
