#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>
#include <functional>

#include "gateway/DiscoveryMessages.h"
#include "gateway/GatewayConfig.h"

namespace korvel::gateway {

class MqttClient;

// Home Assistant MQTT discovery: in every connection's announcement, the retained configs of the
// gateway and of every configured terminal (DiscoveryMessages), so a home automation server finds
// them without setup. Once per run it also clears the retained configs this gateway published
// before and no longer has (a terminal taken out of the config, or all of them when publishing
// is off): it subscribes to the discovery prefix, takes the retained configs whose device is the
// gateway's or reached through it (isOwnDiscovery), and publishes an empty retained payload to
// each that is not configured now. Other systems' configs are never touched. The retained ones
// have all arrived once the gateway's own state does, subscribed to after them: the broker sends
// a subscription's retained messages in the order it takes the subscriptions, and the state is
// published on every connection before this announcement. The same pass clears the gateway's
// other retained messages that a unit says are stale (sweepAlso).
class Discovery : public QObject {
    Q_OBJECT
public:
    // The most the clearing waits for the state after the retained configs; then it clears what
    // it has seen.
    static constexpr int kSweepLimitMs = 10000;

    // `publish`: false when discovery is off, so that only the clearing runs (of everything).
    Discovery(MqttClient& client, QString gateway, const QList<BusConfig>& buses, bool publish,
              QObject* parent = nullptr);

    // Before the first announce(): the retained messages under `filter` for which `stale` says
    // yes are cleared too, in the clearing; `what` names them in the log ("list summaries").
    void sweepAlso(const QByteArray& filter, std::function<bool(const QByteArray&)> stale,
                   const QString& what);

    // For a new connection: the configs, retained, and their message ids; the first connection
    // of the run also begins the clearing. Nothing once stopped.
    QList<int> announce();
    void stop();

signals:
    void note(const QString& line);

private:
    void onMessage(const QByteArray& topic, const QByteArray& payload);
    void finishSweep();

    MqttClient& m_client;
    QString m_gateway;
    QByteArray m_stateTopic;
    QList<DiscoveryMessage> m_configs;  // what is published, in order
    QSet<QByteArray> m_configured;      // their topics
    QSet<QByteArray> m_stale;  // ours on the broker and not configured, seen in the clearing
    struct Extra {
        QByteArray filter;
        std::function<bool(const QByteArray&)> stale;
        QString what;
        QSet<QByteArray> seen;  // stale ones seen in the clearing
    };
    QList<Extra> m_extras;
    QTimer m_sweepLimit;
    bool m_sweeping = false;
    bool m_swept = false;
    bool m_stopped = false;
};

}  // namespace korvel::gateway
