#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

namespace korvel::gateway {

class MqttClient;

// The retained availability on the broker: korvel/NAME/state for the gateway (online in every
// connection's announcement, offline at a clean stop and as the client's last will) and
// korvel/NAME/BUS/ADDRESS/availability for each terminal as its bus reports it. The goodbye at
// the end says offline for all of them, waits for the broker to take it, and disconnects.
class Availability : public QObject {
    Q_OBJECT
public:
    // The most the goodbye waits for the broker, first for its acknowledgements, then for the
    // connection's end.
    static constexpr int kGoodbyeMs = 3000;

    Availability(MqttClient& client, QString gateway, QObject* parent = nullptr);

    // For a new connection: the gateway online and every terminal as last reported, retained;
    // their message ids. Nothing once stopped.
    QList<int> announce();
    // No more changes go out; what the terminals were is kept for the goodbye.
    void stop();
    // Everything offline, retained, then a clean disconnect; done() follows, at once when the
    // broker is not connected.
    void goodbye();

public slots:
    // A terminal's availability, from its bus.
    void setOnline(const QString& bus, int address, bool online);

signals:
    void done();

private:
    void onPublished(int mid);
    void disconnectNow();
    void finish();
    QByteArray topic(const QString& rest) const;

    MqttClient& m_client;
    QString m_gateway;
    QHash<QString, bool> m_terminals;  // "bus/address" -> online
    QSet<int> m_waiting;               // the goodbye's messages not yet acknowledged
    bool m_stopped = false;
    bool m_disconnecting = false;
    bool m_done = false;
};

}  // namespace korvel::gateway
