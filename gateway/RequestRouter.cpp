/*
 * Routes the broker's requests and decisions to the bus workers and publishes their responses.
 * start connects the client's messages and each bus's responded signal, then subscribes to the
 * request topic and to the decision topic of every bus and address. A request is parsed, refused
 * at once if it is retained, malformed or fails check, and only then looked up in
 * AnsweredRequests, which decides whether it runs, waits for an answer already coming, or is
 * answered from the store. m_repeats links the two halves: repeats that arrive while an answer is
 * pending are counted there, and onResponse publishes that answer once more for each of them.
 */
#include "gateway/RequestRouter.h"

#include <QDateTime>
#include <QJsonObject>

#include "gateway/AnsweredRequests.h"
#include "gateway/BusWorker.h"
#include "gateway/MqttClient.h"
#include "gateway/RemoteInput.h"
#include "gateway/ResponseJson.h"
#include "protocol/RequestPlan.h"
#include "protocol/Vocabulary.h"

namespace korvel::gateway {

namespace {

// A request answered without running: its outcome and why, and what of it could be read.
QByteArray refusal(const RemoteRequest& r, const QString& outcome, const QString& message) {
    QJsonObject o{{"outcome", outcome}, {"message", message}};
    // Address 0 means it could not be read, so it is left out.
    if (r.address > 0) o.insert("address", r.address);
    if (!r.words.isEmpty()) o.insert("command", r.words.first());
    return responseJson(r.transaction, o);
}

constexpr const char* kBadRequest = "bad-request";

}  // namespace

RequestRouter::RequestRouter(MqttClient& client, QString gateway, QList<BusWorker*> buses,
                             QSet<QString> allowed, AnsweredRequests& answered, QObject* parent)
    : QObject(parent),
      m_client(client),
      m_gateway(std::move(gateway)),
      m_buses(std::move(buses)),
      m_allowed(std::move(allowed)),
      m_answered(answered) {}

QByteArray RequestRouter::topic(const QString& rest) const {
    return QStringLiteral("korvel/%1/%2").arg(m_gateway, rest).toUtf8();
}

void RequestRouter::start() {
    connect(&m_client, &MqttClient::messageReceived, this, &RequestRouter::onMessage);
    for (BusWorker* bus : m_buses)
        connect(bus, &BusWorker::responded, this, &RequestRouter::onResponse);
    m_client.subscribe(topic(QStringLiteral("request")), 1);
    // Each + matches one level, the bus and the address, which onDecision splits back out.
    m_client.subscribe(topic(QStringLiteral("+/+/decision")), 1);
}

void RequestRouter::stop() { m_stopping = true; }

void RequestRouter::respond(const QByteArray& response) {
    // QoS 1 and never retained, so the broker does not replay a response to later subscribers.
    m_client.publish(topic(QStringLiteral("response")), response, 1, false);
}

void RequestRouter::onMessage(const QByteArray& name, const QByteArray& payload, bool retained) {
    // Only the exact request topic counts; any other topic not ending in /decision is ignored.
    if (name == topic(QStringLiteral("request")))
        onRequest(payload, retained);
    else if (name.endsWith("/decision"))
        onDecision(name, payload, retained);
}

void RequestRouter::onRequest(const QByteArray& payload, bool retained) {
    const RemoteRequest r = parseRequest(payload);
    // The broker hands a retained request to the gateway again at every start: a command that
    // changes a terminal would run again each time.
    if (retained)
        return respond(refusal(
            r, kBadRequest,
            QStringLiteral("a retained request is never run: the broker would deliver it again "
                           "at every start; publish requests without the retain flag")));
    if (!r.ok()) return respond(refusal(r, kBadRequest, r.error));
    BusWorker* target = nullptr;
    protocol::PlannedRequest plan;
    QString outcome = QLatin1String(kBadRequest);
    // outcome stays bad-request unless check sets it to not-allowed.
    const QString why = check(r, &target, &plan, &outcome);
    if (!why.isEmpty()) return respond(refusal(r, outcome, why));
    // Only a request that passed every check gets here, so a refused one leaves nothing in
    // m_answered.
    const AnsweredRequests::Lookup seen =
        m_answered.take(r.transaction, payload, QDateTime::currentMSecsSinceEpoch());
    switch (seen.seen) {
        case AnsweredRequests::Seen::New:
            return target->enqueue({r.transaction, r.address, plan, r.expiresMs});
        case AnsweredRequests::Seen::Waiting:
            // Not run again: onResponse publishes the pending answer once more for this repeat.
            ++m_repeats[r.transaction];
            return;
        case AnsweredRequests::Seen::Answered:
            return respond(seen.answer);
        case AnsweredRequests::Seen::Interrupted: {
            const QByteArray answer = refusal(
                r, QStringLiteral("interrupted"),
                QStringLiteral("the gateway stopped after taking this request and before "
                               "answering it; it may have reached the terminal, and it is not "
                               "run again"));
            // A failure to record is only noted; the refusal is published either way.
            if (!m_answered.answered(r.transaction, answer, true))
                emit note(QStringLiteral("request: the store: %1").arg(m_answered.error()));
            return respond(answer);
        }
        case AnsweredRequests::Seen::Other:
            return respond(refusal(
                r, kBadRequest,
                QStringLiteral("transaction: %1 names another request of the last %2 hours; "
                               "a new request needs a new transaction")
                    .arg(quoted(QString::fromUtf8(r.transaction)))
                    .arg(AnsweredRequests::kKeptMs / 3600000)));
        case AnsweredRequests::Seen::Failed:
            emit note(QStringLiteral("request: the store: %1").arg(seen.error));
            return respond(refusal(
                r, QStringLiteral("store-error"),
                QStringLiteral("the request cannot be kept in the store; nothing was sent")));
    }
}

QString RequestRouter::check(const RemoteRequest& r, BusWorker** target,
                             protocol::PlannedRequest* planned, QString* outcome) {
    for (BusWorker* bus : m_buses)
        if (bus->bus().name == r.bus || (r.bus.isEmpty() && m_buses.size() == 1)) *target = bus;
    if (!*target)
        return r.bus.isEmpty() ? QStringLiteral("bus: missing; this gateway has several")
                               : QStringLiteral("bus: no bus named %1").arg(quoted(r.bus));
    const protocol::PlanResult plan = protocol::planRequest(r.words, QDateTime::currentDateTime());
    // Long words quoted in the planner's message are shortened.
    if (!plan.ok()) return withShortQuotes(plan.error, r.words);
    // Polls and acknowledgements belong to the gateway: a poll from outside would take an event
    // the store never sees, an acknowledgement would erase a record it never stored.
    const int code = plan.request.code();
    if (code == protocol::code::kPoll || code == protocol::code::kAck)
        return QStringLiteral("%1: polls and acknowledgements are the gateway's own")
            .arg(plan.request.command);
    if (!m_allowed.contains(plan.request.command)) {
        *outcome = QStringLiteral("not-allowed");
        return QStringLiteral(
                   "%1: not allowed over MQTT by this gateway; add it to mqtt-requests in its "
                   "config to allow it")
            .arg(plan.request.command);
    }
    // Checked last, so a request that is bad anyway is told its own fault.
    if (m_stopping) return QStringLiteral("the gateway is stopping");
    *planned = plan.request;
    return {};
}

void RequestRouter::onResponse(const QByteArray& transaction, const QByteArray& response,
                               bool sent) {
    if (!m_answered.answered(transaction, response, sent))
        emit note(QStringLiteral("request: the store: %1").arg(m_answered.error()));
    // take removes the count, and a missing one gives 0. With no repeats the response goes out
    // once; with two repeats it goes out three times.
    const int repeats = m_repeats.take(transaction);
    for (int i = 0; i <= repeats; ++i) respond(response);
}

void RequestRouter::onDecision(const QByteArray& name, const QByteArray& payload, bool retained) {
    // korvel/<name>/<bus>/<address>/decision
    const QList<QByteArray> parts = name.split('/');
    // The topic must have exactly five levels (korvel, name, bus, address, decision); anything
    // else is dropped without a note.
    if (parts.size() != 5) return;
    if (retained) {
        emit note(QStringLiteral("%1: ignored: a retained decision (it is for one event; publish "
                                 "decisions without the retain flag)")
                      .arg(QString::fromUtf8(name)));
        return;
    }
    const Decision d = parseDecision(payload);
    if (!d.ok()) {
        emit note(QStringLiteral("%1: ignored: %2").arg(QString::fromUtf8(name), d.error));
        return;
    }
    const QString bus = QString::fromUtf8(parts[2]);
    // toInt gives 0 for text that is not a number, and that 0 is passed on as the address.
    const int address = parts[3].toInt();
    for (BusWorker* worker : m_buses)
        if (worker->bus().name == bus) worker->decide(address, d.seq, d.record);
}

}  // namespace korvel::gateway
