#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

namespace korvel::gateway {

class BusWorker;
class MqttClient;

// Requests and decisions from the broker to their bus: korvel/NAME/request checked and planned
// as `korvel` would, refused with a bad-request response when it cannot run (a bad shape, no
// such bus, a poll or acknowledgement, a stopping gateway); korvel/NAME/BUS/ADDRESS/decision
// handed to that bus. The buses' responses go out on korvel/NAME/response.
class RequestRouter : public QObject {
    Q_OBJECT
public:
    RequestRouter(MqttClient& client, QString gateway, QList<BusWorker*> buses,
                  QObject* parent = nullptr);

    // Subscribes and routes from now on.
    void start();
    // Refuses every request from now on; decisions and responses still pass.
    void stop();

signals:
    void note(const QString& line);

private:
    void onMessage(const QByteArray& topic, const QByteArray& payload);
    void onRequest(const QByteArray& payload);
    void onDecision(const QByteArray& topic, const QByteArray& payload);
    void respond(const QByteArray& response);
    QByteArray topic(const QString& rest) const;

    MqttClient& m_client;
    QString m_gateway;
    QList<BusWorker*> m_buses;
    bool m_stopping = false;
};

}  // namespace korvel::gateway
