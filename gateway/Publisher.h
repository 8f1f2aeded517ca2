#pragma once

#include <QHash>
#include <QSet>
#include <functional>
#include <QTimer>

#include "gateway/Sink.h"
#include "gateway/Store.h"

namespace korvel::gateway {

class MqttClient;

// The MQTT sink: publishes pending items in seq order (QoS 1, at most a window in flight) and
// marks them sent when the broker acknowledges them. Nothing is held in memory that the store
// does not hold: after a lost connection or a restart, what was not acknowledged is published
// again from the oldest, so a subscriber sees each item at least once, in order per terminal,
// and drops repeats by seq. An item a bus has just committed is published as it was offered,
// without reading it back, when it is the very next seq after the last one handed to the
// client; otherwise (a gap, a full window, items of two buses crossing) the store is read. Each connection begins with the announcement (the gateway's state,
// the terminals' availability, discovery): no item goes out before the broker has acknowledged
// all of it, so a subscriber learns that the gateway is online before it hears the backlog.
// Lives in the thread of the client, which the gateway shares with the units that publish
// availability, discovery and responses.
class Publisher : public Sink {
    Q_OBJECT
public:
    static constexpr int kWindow = 100;

    // Publishes a connection's announcement; the message ids of what it published.
    using Announcement = std::function<QList<int>()>;

    // `brokerUrl` names the broker in the log.
    Publisher(MqttClient& client, QString gatewayName, QString brokerUrl,
              QObject* parent = nullptr);
    ~Publisher() override;

    // Run first on every connection; before the client starts.
    void setAnnouncement(Announcement announcement) { m_announcement = std::move(announcement); }

    QString name() const override { return sinkName(); }
    bool open(const QString& dataDir, QString* error) override;
    void start() override {}
    // Marks what was acknowledged so far; the broker's goodbye comes after, and what it
    // acknowledges meanwhile is marked as the connection ends.
    void stop() override;
    void kick() override;
    void offer(const StoredItem& item) override;
    static QString sinkName() { return QStringLiteral("mqtt"); }

private:
    void onConnected();
    void onDisconnected(const QString& why);
    void onPublished(int mid);
    void flush();
    // Hands `item` to the client; false when the connection is going.
    bool publish(const StoredItem& item);
    const QByteArray& topicOf(const StoredItem& item);
    void dropReadAhead();

    MqttClient& m_client;
    QString m_name;
    QString m_url;
    Store m_store;
    Announcement m_announcement;
    QSet<int> m_announcing;         // the announcement's messages not yet acknowledged
    bool m_announced = false;       // on this connection: items may go out
    QHash<int, qint64> m_inFlight;  // message id -> seq
    QList<qint64> m_acknowledged;   // not yet marked in the store
    QTimer m_flushTimer;
    bool m_markFault = false;  // the last marks could not be written (a full disk); said once
    qint64 m_afterSeq = 0;     // the last seq handed to the client on this connection
    // Pending items read from the store ahead of the window, handed to the client from m_aheadAt
    // on as acknowledgements free the window; only a copy of what the store holds.
    QList<StoredItem> m_ahead;
    qsizetype m_aheadAt = 0;
    QByteArray m_topic;        // the topic of the last item published, and what it is made of
    QString m_topicBus;
    int m_topicAddress = 0;
    bool m_topicEvent = false;
    bool m_stopping = false;
};

}  // namespace korvel::gateway
