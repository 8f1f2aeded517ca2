#pragma once

#include <QHash>
#include <QObject>
#include <QTimer>

#include "gateway/Store.h"

namespace korvel::gateway {

class MqttClient;

// The MQTT sink of the store: publishes pending items in seq order (QoS 1, at most a window in
// flight) and marks them sent when the broker acknowledges them. Nothing is held in memory that
// the store does not hold: after a lost connection or a restart, what was not acknowledged is
// published again from the oldest, so a subscriber sees each item at least once, in order per
// terminal, and drops repeats by seq. Lives in the thread of the client.
class Publisher : public QObject {
    Q_OBJECT
public:
    static constexpr int kWindow = 100;

    Publisher(MqttClient& client, QString gatewayName, QObject* parent = nullptr);

    bool open(const QString& dataDir, QString* error);
    // New items may be pending.
    void kick();
    // Marks what was acknowledged so far; before the end.
    void flush();
    qint64 published() const { return m_publishedCount; }
    static QString sinkName() { return QStringLiteral("mqtt"); }

signals:
    // The store failed; the gateway cannot go on.
    void failed(const QString& error);

private:
    void onConnected();
    void onDisconnected();
    void onPublished(int mid);

    MqttClient& m_client;
    QString m_name;
    Store m_store;
    QHash<int, qint64> m_inFlight;  // message id -> seq
    QList<qint64> m_acknowledged;   // not yet marked in the store
    QTimer m_flushTimer;
    qint64 m_afterSeq = 0;  // the last seq handed to the client on this connection
    qint64 m_publishedCount = 0;
};

}  // namespace korvel::gateway
