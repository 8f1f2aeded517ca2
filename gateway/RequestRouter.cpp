#include "gateway/RequestRouter.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>

#include "gateway/BusWorker.h"
#include "gateway/MqttClient.h"
#include "gateway/RemoteInput.h"
#include "protocol/RequestPlan.h"
#include "protocol/Vocabulary.h"

namespace korvel::gateway {

RequestRouter::RequestRouter(MqttClient& client, QString gateway, QList<BusWorker*> buses,
                             QObject* parent)
    : QObject(parent), m_client(client), m_gateway(std::move(gateway)), m_buses(std::move(buses)) {}

QByteArray RequestRouter::topic(const QString& rest) const {
    return QStringLiteral("korvel/%1/%2").arg(m_gateway, rest).toUtf8();
}

void RequestRouter::start() {
    connect(&m_client, &MqttClient::messageReceived, this, &RequestRouter::onMessage);
    for (BusWorker* bus : m_buses)
        connect(bus, &BusWorker::responded, this, &RequestRouter::respond);
    m_client.subscribe(topic(QStringLiteral("request")), 1);
    m_client.subscribe(topic(QStringLiteral("+/+/decision")), 1);
}

void RequestRouter::stop() { m_stopping = true; }

void RequestRouter::respond(const QByteArray& response) {
    m_client.publish(topic(QStringLiteral("response")), response, 1, false);
}

void RequestRouter::onMessage(const QByteArray& name, const QByteArray& payload) {
    if (name == topic(QStringLiteral("request")))
        onRequest(payload);
    else if (name.endsWith("/decision"))
        onDecision(name, payload);
}

void RequestRouter::onRequest(const QByteArray& payload) {
    const RemoteRequest r = parseRequest(payload);
    auto refuse = [this, &r](const QString& message) {
        const QJsonObject o{
            {"transaction", r.transaction}, {"outcome", "bad-request"}, {"message", message}};
        respond(QJsonDocument(o).toJson(QJsonDocument::Compact));
    };
    if (!r.ok()) return refuse(r.error);
    BusWorker* target = nullptr;
    for (BusWorker* bus : m_buses)
        if (bus->bus().name == r.bus || (r.bus.isEmpty() && m_buses.size() == 1)) target = bus;
    if (!target)
        return refuse(r.bus.isEmpty() ? QStringLiteral("bus: missing; this gateway has several")
                                      : QStringLiteral("bus: no bus named \"%1\"").arg(r.bus));
    const protocol::PlanResult plan = protocol::planRequest(r.words, QDateTime::currentDateTime());
    if (!plan.ok()) return refuse(plan.error);
    // Polls and acknowledgements belong to the gateway: a poll from outside would take an event
    // the store never sees, an acknowledgement would erase a record it never stored.
    const int code = plan.request.code();
    if (code == protocol::code::kPoll || code == protocol::code::kAck)
        return refuse(QStringLiteral("%1: polls and acknowledgements are the gateway's own")
                          .arg(plan.request.command));
    if (m_stopping) return refuse(QStringLiteral("the gateway is stopping"));
    target->enqueue({r.transaction, r.address, plan.request, r.expiresMs});
}

void RequestRouter::onDecision(const QByteArray& name, const QByteArray& payload) {
    // korvel/<name>/<bus>/<address>/decision
    const QList<QByteArray> parts = name.split('/');
    if (parts.size() != 5) return;
    const Decision d = parseDecision(payload);
    if (!d.ok()) {
        emit note(QStringLiteral("%1: ignored: %2").arg(QString::fromUtf8(name), d.error));
        return;
    }
    const QString bus = QString::fromUtf8(parts[2]);
    const int address = parts[3].toInt();
    for (BusWorker* worker : m_buses)
        if (worker->bus().name == bus) worker->decide(address, d.seq, d.record);
}

}  // namespace korvel::gateway
