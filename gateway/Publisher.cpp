#include "gateway/Publisher.h"

#include <QDateTime>

#include "gateway/ItemJson.h"
#include "gateway/MqttClient.h"

namespace korvel::gateway {

namespace {
constexpr int kFlushMs = 50;
constexpr int kMarkRetryMs = 1000;  // marks that could not be written, tried again
// Pending items read from the store at once while a backlog goes out: a read's fixed cost
// (preparing the statement) spread over many items.
constexpr int kReadAhead = 5 * Publisher::kWindow;
}  // namespace

Publisher::Publisher(MqttClient& client, QString gatewayName, QString brokerUrl, QObject* parent)
    : Sink(parent), m_client(client), m_name(std::move(gatewayName)), m_url(std::move(brokerUrl)) {
    connect(&m_client, &MqttClient::connected, this, &Publisher::onConnected);
    connect(&m_client, &MqttClient::disconnected, this, &Publisher::onDisconnected);
    connect(&m_client, &MqttClient::connectFailed, this, [this](const QString& why) {
        emit note(
            QStringLiteral("broker: %1: cannot connect: %2; trying every second").arg(m_url, why));
    });
    connect(&m_client, &MqttClient::published, this, &Publisher::onPublished);
    // Acknowledgements are marked in one transaction per 50 ms: each commit takes the store's
    // write lock, which the buses need for every record.
    m_flushTimer.setSingleShot(true);
    m_flushTimer.setInterval(kFlushMs);
    connect(&m_flushTimer, &QTimer::timeout, this, &Publisher::flush);
}

// What the broker acknowledged before the end is not published again at the next start.
Publisher::~Publisher() { flush(); }

bool Publisher::open(const QString& dataDir, QString* error) {
    // The first item's text loads what it takes (the record's code page, the time zone's
    // rules): done once here rather than while the first card's holder waits.
    StoredItem sample;
    sample.timeMs = QDateTime::currentMSecsSinceEpoch();
    sample.kind = ItemKind::Card;
    sample.record = "00000000";
    itemJson(sample, ItemView::Mqtt, m_name);
    // Sent marks need no sync of their own: one lost with a crash only repeats a message.
    if (m_store.open(dataDir, true, false)) return true;
    *error = m_store.error();
    return false;
}

void Publisher::kick() {
    if (!m_client.isConnected() || !m_announced) return;
    while (m_inFlight.size() < kWindow) {
        if (m_aheadAt == m_ahead.size()) {
            m_ahead = m_store.pending(sinkName(), m_afterSeq, kReadAhead);
            m_aheadAt = 0;
            if (m_ahead.isEmpty()) return;
        }
        const StoredItem& item = m_ahead.at(m_aheadAt);
        // An item offered and published meanwhile is passed over; one the client refuses (the
        // connection is going) stays for the next connection.
        if (item.seq > m_afterSeq && !publish(item)) return;
        ++m_aheadAt;
    }
}

void Publisher::offer(const StoredItem& item) {
    if (!m_client.isConnected() || !m_announced || item.seq <= m_afterSeq) return;
    if (item.seq != m_afterSeq + 1 || m_inFlight.size() >= kWindow) {
        kick();
        return;
    }
    publish(item);
}

const QByteArray& Publisher::topicOf(const StoredItem& item) {
    // A backlog is mostly one terminal's records: the topic of the last item is kept.
    if (m_topic.isEmpty() || item.address != m_topicAddress || item.bus != m_topicBus ||
        isEvent(item.kind) != m_topicEvent) {
        m_topicBus = item.bus;
        m_topicAddress = item.address;
        m_topicEvent = isEvent(item.kind);
        m_topic = "korvel/" + m_name.toUtf8() + '/' + item.bus.toUtf8() + '/' +
                  QByteArray::number(item.address) + '/' + itemLeaf(item);
    }
    return m_topic;
}

bool Publisher::publish(const StoredItem& item) {
    const int mid =
        m_client.publish(topicOf(item), itemJson(item, ItemView::Mqtt, m_name), 1, false);
    if (mid < 0) return false;  // the connection is going; published again after it is back
    m_inFlight.insert(mid, item.seq);
    m_afterSeq = item.seq;
    return true;
}

void Publisher::stop() {
    m_stopping = true;
    flush();
    QMetaObject::invokeMethod(this, &Sink::stopped, Qt::QueuedConnection);
}

void Publisher::onConnected() {
    emit note(QStringLiteral("broker: connected to %1").arg(m_url));
    emit connectionChanged(true);
    flush();
    m_inFlight.clear();
    m_afterSeq = 0;
    dropReadAhead();
    m_announcing.clear();
    if (m_announcement)
        for (const int mid : m_announcement())
            if (mid > 0) m_announcing.insert(mid);
    m_announced = m_announcing.isEmpty();
    kick();
}

void Publisher::onDisconnected(const QString& why) {
    if (!m_stopping)
        emit note(QStringLiteral("broker: %1; connecting again every second").arg(why));
    emit connectionChanged(false);
    // Unacknowledged messages go again, from the oldest pending one, on the next connection.
    flush();
    m_inFlight.clear();
    m_afterSeq = 0;
    dropReadAhead();
    m_announcing.clear();
    m_announced = false;
}

void Publisher::dropReadAhead() {
    m_ahead.clear();
    m_aheadAt = 0;
}

void Publisher::onPublished(int mid) {
    if (m_announcing.remove(mid)) {
        m_announced = m_announcing.isEmpty();
        kick();
        return;
    }
    const auto it = m_inFlight.constFind(mid);
    if (it == m_inFlight.cend()) return;
    m_acknowledged << it.value();
    m_inFlight.erase(it);
    if (!m_flushTimer.isActive()) m_flushTimer.start();
    // The window is refilled at every acknowledgement, from the items read ahead: messages keep
    // flowing both ways (a burst per half window left the broker's acknowledgements waiting for
    // ours), and the store is read once per kReadAhead items.
    kick();
}

void Publisher::flush() {
    if (m_acknowledged.isEmpty()) return;
    if (!m_store.markSent(sinkName(), m_acknowledged)) {
        // Kept and tried again: the broker has them, only their marks wait.
        if (!m_markFault)
            emit note(QStringLiteral("mqtt: sent marks cannot be written (%1); trying again")
                          .arg(m_store.error()));
        m_markFault = true;
        m_flushTimer.start(kMarkRetryMs);
        return;
    }
    if (m_markFault) {
        emit note(QStringLiteral("mqtt: sent marks written again"));
        m_flushTimer.setInterval(kFlushMs);
    }
    m_markFault = false;
    countDelivered(m_acknowledged.size());
    m_acknowledged.clear();
}

}  // namespace korvel::gateway
