/*
 * Runs libmosquitto without a thread of its own, from the owner's Qt event loop. start() calls
 * tryConnect(), which makes a fresh client for each attempt, sets its callbacks, TLS and will,
 * connects, and then watches the socket with a read and a write QSocketNotifier plus a 250 ms
 * timer for the library's periodic work. afterIo checks each loop call's result and sends any
 * failure to drop(), which tears down the notifiers, retires the handle to be destroyed later,
 * emits a signal and arms the one-second retry. The library callbacks run inside those loop calls
 * and reach the object through the userdata pointer; any that end the connection defer drop() to
 * the event loop. Subscriptions are remembered and sent again on every connect.
 */
#include "gateway/MqttClient.h"

#include <mosquitto.h>

#include <QSocketNotifier>

namespace korvel::gateway {

namespace {

void initLibrary() {
    // A function-local static runs mosquitto_lib_init once per process, however many clients are
    // built.
    static const bool done = [] {
        mosquitto_lib_init();
        return true;
    }();
    Q_UNUSED(done);
}

}  // namespace

MqttClient::MqttClient(Options options, QObject* parent)
    : QObject(parent), m_options(std::move(options)) {
    initLibrary();
    // mosquitto_loop_misc handles the keep-alive and other timed work the read and write notifiers
    // do not trigger.
    m_misc.setInterval(250);
    connect(&m_misc, &QTimer::timeout, this, [this] {
        if (!m_mosq) return;
        afterIo(mosquitto_loop_misc(m_mosq), "keep-alive");
    });
    // The retry is single-shot and armed only by drop(), so each failed attempt schedules one more
    // try a second later.
    m_retry.setSingleShot(true);
    m_retry.setInterval(1000);
    connect(&m_retry, &QTimer::timeout, this, &MqttClient::tryConnect);
}

MqttClient::~MqttClient() {
    // The notifiers go before the handle so that nothing watches a socket whose client is being
    // destroyed; retired handles go first, then the current one.
    m_stopping = true;
    m_read.reset();
    m_write.reset();
    destroyRetired();
    if (m_mosq) mosquitto_destroy(m_mosq);
}

void MqttClient::destroyRetired() {
    for (struct mosquitto* old : m_retired) mosquitto_destroy(old);
    m_retired.clear();
}

void MqttClient::start() {
    m_stopping = false;
    tryConnect();
}

void MqttClient::subscribe(const QByteArray& topic, int qos) {
    // The topic is kept even while disconnected, so onConnect sends it later; subscribing twice to
    // one topic keeps two entries.
    m_subscriptions.append({topic, qos});
    if (m_connected) mosquitto_subscribe(m_mosq, nullptr, topic.constData(), qos);
}

void MqttClient::unsubscribe(const QByteArray& topic) {
    // This removes every entry for the topic, duplicates included.
    m_subscriptions.removeIf([&topic](const auto& s) { return s.first == topic; });
    if (m_connected) mosquitto_unsubscribe(m_mosq, nullptr, topic.constData());
}

void MqttClient::tryConnect() {
    // When a client already exists or the object is stopping, a stray retry does nothing.
    if (m_stopping || m_mosq) return;
    const QByteArray id = m_options.clientId.toUtf8();
    // A clean session is asked for, and `this` becomes the userdata the static callbacks cast
    // back.
    m_mosq = mosquitto_new(id.constData(), true, this);
    if (!m_mosq) {
        m_lastError = QStringLiteral("the MQTT client cannot be made");
        m_retry.start();
        return;
    }
    mosquitto_connect_callback_set(m_mosq, &MqttClient::onConnect);
    mosquitto_disconnect_callback_set(m_mosq, &MqttClient::onDisconnect);
    mosquitto_publish_callback_set(m_mosq, &MqttClient::onPublish);
    mosquitto_message_callback_set(m_mosq, &MqttClient::onMessage);
    // 0 lifts the library's limit, so the library holds back no queued message of its own.
    mosquitto_max_inflight_messages_set(m_mosq, 0);  // the owner limits what is in flight
    if (!m_options.user.isEmpty()) {
        // The password is sent only together with a user name.
        mosquitto_username_pw_set(m_mosq, m_options.user.toUtf8().constData(),
                                  m_options.password.toUtf8().constData());
    }
    // The log callback is set before TLS so that a handshake failure's detail lands in
    // m_tlsDetail, which is cleared for each attempt.
    mosquitto_log_callback_set(m_mosq, &MqttClient::onLog);
    m_tlsDetail.clear();
    if (m_options.url.tls) {
        // Without its CA the client would talk in the clear: no connection at all instead.
        const QByteArray ca = m_options.caFile.toLocal8Bit();
        // A given CA file is used alone; with none, the system directory /etc/ssl/certs is used as
        // the CA path instead.
        if (mosquitto_tls_set(m_mosq, ca.isEmpty() ? nullptr : ca.constData(),
                              ca.isEmpty() ? "/etc/ssl/certs" : nullptr, nullptr, nullptr,
                              nullptr) != MOSQ_ERR_SUCCESS) {
            drop(ca.isEmpty()
                     ? QStringLiteral("TLS: /etc/ssl/certs cannot be used")
                     : QStringLiteral("TLS: the CA file %1 cannot be read").arg(m_options.caFile));
            return;
        }
    }
    if (!m_options.willTopic.isEmpty()) {
        mosquitto_will_set(m_mosq, m_options.willTopic.constData(),
                           int(m_options.willPayload.size()), m_options.willPayload.constData(), 1,
                           true);
    }
    const QByteArray host = m_options.url.host.toUtf8();
    // This call makes the TCP connection and may block the loop; on failure drop() records the
    // reason and arms the retry.
    const int rc =
        mosquitto_connect(m_mosq, host.constData(), m_options.url.port, m_options.keepAliveS);
    if (rc != MOSQ_ERR_SUCCESS) {
        drop(reason(rc));
        return;
    }
    const int fd = mosquitto_socket(m_mosq);
    m_read = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    connect(m_read.get(), &QSocketNotifier::activated, this, [this] {
        if (m_mosq) afterIo(mosquitto_loop_read(m_mosq, 1), "read");
    });
    m_write = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Write);
    connect(m_write.get(), &QSocketNotifier::activated, this, [this] {
        if (m_mosq) afterIo(mosquitto_loop_write(m_mosq, 1), "write");
    });
    // The write notifier is enabled only while the library has bytes to send, so an idle socket
    // does not wake the loop.
    m_misc.start();
    updateWriteNotifier();
}

void MqttClient::afterIo(int rc, const char* what) {
    if (rc == MOSQ_ERR_SUCCESS) {
        updateWriteNotifier();
        return;
    }
    // While stopping, NO_CONN means the library closed the socket after sending DISCONNECT, so it
    // is reported simply as "disconnected".
    if (m_stopping && rc == MOSQ_ERR_NO_CONN) {
        drop(QStringLiteral("disconnected"));
        return;
    }
    // A failed handshake is named alike wherever it ends (in the connect, a read or a write).
    drop(rc == MOSQ_ERR_TLS ? reason(rc)
                            : QStringLiteral("%1: %2").arg(QLatin1StringView(what), reason(rc)));
}

QString MqttClient::reason(int rc) const {
    if (rc == MOSQ_ERR_TLS)
        return m_tlsDetail.isEmpty() ? QStringLiteral("TLS: the handshake failed")
                                     : QStringLiteral("TLS: ") + m_tlsDetail;
    // For MOSQ_ERR_ERRNO the system's own error text is more telling than the library's generic
    // one.
    return QString::fromUtf8(rc == MOSQ_ERR_ERRNO ? strerror(errno) : mosquitto_strerror(rc));
}

void MqttClient::updateWriteNotifier() {
    // The read notifier is disabled once the socket is closed (see onDisconnect), so write stays
    // off then, except while a clean stop is still sending its DISCONNECT.
    if (m_write && m_mosq && m_read && (m_read->isEnabled() || m_stopping))
        m_write->setEnabled(mosquitto_want_write(m_mosq));
}

void MqttClient::drop(const QString& why) {
    // Whether a connection had been up decides between disconnected() and connectFailed().
    const bool was = m_connected;
    m_connected = false;
    m_lastError = why;
    m_read.reset();
    m_write.reset();
    m_misc.stop();
    if (m_mosq) {
        // Destroyed later: this may run inside one of its callbacks.
        m_retired.push_back(m_mosq);
        m_mosq = nullptr;
        // A zero-delay timer frees the handle only after the current callback has returned.
        QTimer::singleShot(0, this, &MqttClient::destroyRetired);
    }
    if (was) {
        emit disconnected(why);
    } else if (!m_stopping && why != m_lastReported) {
        m_lastReported = why;
        emit connectFailed(why);
    }
    if (!m_stopping) m_retry.start();
}

int MqttClient::publish(const QByteArray& topic, const QByteArray& payload, int qos, bool retain) {
    if (!m_connected || !m_mosq) return -1;
    int mid = 0;
    const int rc = mosquitto_publish(m_mosq, &mid, topic.constData(), int(payload.size()),
                                     payload.constData(), qos, retain);
    if (rc != MOSQ_ERR_SUCCESS) return -1;
    // publish only queues the bytes, so the write notifier is enabled to send them.
    updateWriteNotifier();
    return mid;
}

void MqttClient::disconnectCleanly() {
    m_stopping = true;
    m_retry.stop();
    // When connected, DISCONNECT is queued and flushed through the write notifier and the teardown
    // comes from the library; otherwise nothing is left to send and the client drops at once.
    if (m_mosq && m_connected) {
        // Only the DISCONNECT is written now; the library closes the socket after it.
        if (m_read) m_read->setEnabled(false);
        mosquitto_disconnect(m_mosq);
        if (m_write) m_write->setEnabled(mosquitto_want_write(m_mosq));
    } else {
        drop(QStringLiteral("stopped"));
    }
}

void MqttClient::onConnect(struct mosquitto*, void* self, int rc) {
    auto* c = static_cast<MqttClient*>(self);
    // The refusal text is kept now, but drop() is deferred, because this runs inside the library's
    // loop call.
    if (rc != 0) {
        // Refused (bad credentials, not authorised): said once per attempt, retried.
        c->m_lastError = QString::fromUtf8(mosquitto_connack_string(rc));
        QTimer::singleShot(0, c, [c, why = c->m_lastError] { c->drop(why); });
        return;
    }
    c->m_connected = true;
    c->m_lastReported.clear();
    // Every remembered subscription is sent again on this fresh client and session.
    for (const auto& [topic, qos] : c->m_subscriptions)
        mosquitto_subscribe(c->m_mosq, nullptr, topic.constData(), qos);
    emit c->connected();
}

void MqttClient::onDisconnect(struct mosquitto*, void* self, int rc) {
    auto* c = static_cast<MqttClient*>(self);
    // The library has closed the socket: its notifiers must not watch it any more.
    if (c->m_read) c->m_read->setEnabled(false);
    if (c->m_write) c->m_write->setEnabled(false);
    const QString why =
        rc == 0 ? QStringLiteral("disconnected") : QStringLiteral("connection lost");
    // The drop is skipped if another path has already dropped this client.
    QTimer::singleShot(0, c, [c, why] {
        if (c->m_mosq) c->drop(why);
    });
}

void MqttClient::onLog(struct mosquitto*, void* self, int level, const char* text) {
    // The library names a TLS failure only in its log: "OpenSSL Error[0]: error:...:what".
    auto* c = static_cast<MqttClient*>(self);
    const QString line = QString::fromUtf8(text);
    // Only the first OpenSSL error line of an attempt is kept, and its detail is the text after
    // its last colon.
    if (level == MOSQ_LOG_ERR && c->m_tlsDetail.isEmpty() &&
        line.startsWith(QLatin1String("OpenSSL Error")))
        c->m_tlsDetail = line.section(u':', -1).trimmed();
}

void MqttClient::onPublish(struct mosquitto*, void* self, int mid) {
    emit static_cast<MqttClient*>(self)->published(mid);
}

void MqttClient::onMessage(struct mosquitto*, void* self, const ::mosquitto_message* message) {
    // The payload is copied with its stated length, so bytes after a NUL are kept; the topic is
    // read up to its NUL.
    emit static_cast<MqttClient*>(self)->messageReceived(
        QByteArray(message->topic),
        QByteArray(static_cast<const char*>(message->payload), message->payloadlen),
        message->retain);
}

}  // namespace korvel::gateway
