#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include "gateway/ListTopic.h"

namespace korvel::gateway {

class MqttClient;
class Status;

// The retained list summaries on the broker (korvel/NAME/BUS/ADDRESS/cards and .../meals, each
// the JSON of /api/status's `cards` or `meals`): a summary is published when it changed, at most
// at the status's own pace (once a second), and all of them again on every connection. Those of
// lists no longer configured are cleared in discovery's pass over the retained messages, which
// asks isStale(). Lives in the thread of the client.
class ListTopics : public QObject {
    Q_OBJECT
public:
    // `configured`: the list topics the config gives (configuredListTopics).
    ListTopics(MqttClient& client, const Status& status, QString gateway,
               QSet<QByteArray> configured, QObject* parent = nullptr);

    // For a new connection: every summary, retained, and their message ids. Nothing once
    // stopped.
    QList<int> announce();
    void stop() { m_stopped = true; }
    // A list topic of this gateway whose list is neither configured nor summarised now.
    bool isStale(const QByteArray& topic) const;

public slots:
    // Publishes the summaries that changed since they were last published.
    void update();

private:
    QHash<QByteArray, QByteArray> current() const;  // topic -> payload

    MqttClient& m_client;
    const Status& m_status;
    QString m_gateway;
    QSet<QByteArray> m_configured;
    QHash<QByteArray, QByteArray> m_published;  // on this connection
    bool m_stopped = false;
};

}  // namespace korvel::gateway
