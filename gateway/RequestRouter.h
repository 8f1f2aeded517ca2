#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include "protocol/RequestPlan.h"

namespace korvel::gateway {

class AnsweredRequests;
class BusWorker;
class MqttClient;
struct RemoteRequest;

// Requests and decisions from the broker to their bus: korvel/NAME/request checked and planned
// as `korvel` would, refused with a bad-request response when it cannot run (a bad shape, a
// retained message, no such bus, a poll or acknowledgement, a stopping gateway), refused
// not-allowed when the config does not let the broker run it; a transaction seen before is
// answered from AnsweredRequests and never run twice. korvel/NAME/BUS/ADDRESS/decision is handed
// to that bus. The buses' responses go out on korvel/NAME/response.
class RequestRouter : public QObject {
    Q_OBJECT
public:
    // `allowed`: the names of the requests the broker may run; `answered` outlives the router.
    RequestRouter(MqttClient& client, QString gateway, QList<BusWorker*> buses,
                  QSet<QString> allowed, AnsweredRequests& answered, QObject* parent = nullptr);

    // Subscribes and routes from now on.
    void start();
    // Refuses every request from now on; decisions and responses still pass.
    void stop();

signals:
    void note(const QString& line);

private:
    void onMessage(const QByteArray& topic, const QByteArray& payload, bool retained);
    void onRequest(const QByteArray& payload, bool retained);
    // Why a well-formed request cannot run (and *outcome when not bad-request), or empty with
    // its bus in *target and its plan in *plan.
    QString check(const RemoteRequest& r, BusWorker** target, protocol::PlannedRequest* plan,
                  QString* outcome);
    void onDecision(const QByteArray& topic, const QByteArray& payload, bool retained);
    void onResponse(const QByteArray& transaction, const QByteArray& response, bool sent);
    void respond(const QByteArray& response);
    QByteArray topic(const QString& rest) const;

    MqttClient& m_client;
    QString m_gateway;
    QList<BusWorker*> m_buses;
    QSet<QString> m_allowed;
    AnsweredRequests& m_answered;
    // Transactions whose answer is still to come: how many times each came again meanwhile.
    QHash<QByteArray, int> m_repeats;
    bool m_stopping = false;
};

}  // namespace korvel::gateway
