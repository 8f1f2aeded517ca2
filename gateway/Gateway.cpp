#include "gateway/Gateway.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QTimer>
#include <cstdio>
#include <memory>

#include "gateway/BusWorker.h"
#include "gateway/HttpConfig.h"
#include "gateway/HttpServer.h"
#include "gateway/Messages.h"
#include "gateway/MqttClient.h"
#include "gateway/Payloads.h"
#include "gateway/PostgresConninfo.h"
#include "gateway/PostgresSink.h"
#include "gateway/Publisher.h"
#include "gateway/Status.h"
#include "gateway/Store.h"
#include "protocol/Vocabulary.h"

namespace korvel::gateway {

namespace {

// The most a clean stop waits for the broker to take the last messages.
constexpr int kGoodbyeMs = 3000;

QByteArray onlineText(bool online) { return online ? "online" : "offline"; }

}  // namespace

Gateway::Gateway(GatewayConfig config, QObject* parent)
    : QObject(parent),
      m_config(std::move(config)),
      m_live(std::make_unique<Status>(m_config.name, m_config.buses)) {}

Gateway::~Gateway() {
    m_http.reset();
    for (QThread* thread : m_threads) {
        thread->quit();
        thread->wait();
    }
    qDeleteAll(m_workers);
    qDeleteAll(m_threads);
    if (m_databaseThread) {
        m_databaseThread->quit();
        m_databaseThread->wait();
    }
    delete m_database;
    delete m_databaseThread;
}

QByteArray Gateway::topic(const QString& rest) const {
    return QStringLiteral("korvel/%1/%2").arg(m_config.name, rest).toUtf8();
}

void Gateway::note(const QString& line) {
    std::fprintf(stderr, "korvel-gateway: %s\n", line.toUtf8().constData());
    std::fflush(stderr);
}

bool Gateway::start(QString* error) {
    QStringList sinks;
    if (!m_config.mqtt.isEmpty()) {
        MqttClient::Options options;
        options.url = *parseMqttUrl(m_config.mqtt, nullptr);
        options.caFile = m_config.caFile;
        if (options.url.tls && !options.caFile.isEmpty()) {
            QFile ca(options.caFile);
            if (!ca.open(QIODevice::ReadOnly)) {
                *error = QStringLiteral("%1: %2").arg(options.caFile, ca.errorString());
                return false;
            }
        }
        options.clientId = QStringLiteral("korvel-gateway-") + m_config.name;
        options.willTopic = topic(QStringLiteral("state"));
        options.willPayload = "offline";
        if (!m_config.credentialsFile.isEmpty()) {
            QFile file(m_config.credentialsFile);
            if (!file.open(QIODevice::ReadOnly)) {
                *error = QStringLiteral("%1: %2").arg(m_config.credentialsFile, file.errorString());
                return false;
            }
            const Credentials c = parseCredentials(file.read(64 * 1024));
            if (!c.error.isEmpty()) {
                *error = QStringLiteral("%1: %2").arg(m_config.credentialsFile, c.error);
                return false;
            }
            options.user = c.user;
            options.password = c.password;
        }
        m_client = std::make_unique<MqttClient>(options);
        m_publisher = std::make_unique<Publisher>(*m_client, m_config.name);
        if (!m_publisher->open(m_config.dataDir, error)) return false;
        connect(m_publisher.get(), &Publisher::failed, this, [this](const QString& why) {
            note(QStringLiteral("the store: ") + why);
            m_status = 65;
            stop();
        });
        connect(m_client.get(), &MqttClient::connected, this, &Gateway::onConnected);
        connect(m_client.get(), &MqttClient::disconnected, this, [this](const QString& why) {
            if (!m_stopping)
                note(QStringLiteral("broker: %1; connecting again every second").arg(why));
        });
        connect(m_client.get(), &MqttClient::connectFailed, this, [this](const QString& why) {
            note(QStringLiteral("broker: %1: cannot connect: %2; trying every second")
                     .arg(m_config.mqtt, why));
        });
        connect(m_client.get(), &MqttClient::messageReceived, this, &Gateway::onMessage);
        m_client->subscribe(topic(QStringLiteral("request")), 1);
        m_client->subscribe(topic(QStringLiteral("+/+/decision")), 1);
        sinks << Publisher::sinkName();
        m_live->addSink(Publisher::sinkName());
        connect(m_client.get(), &MqttClient::connected, this,
                [this] { m_live->setSinkConnected(Publisher::sinkName(), true); });
        connect(m_client.get(), &MqttClient::disconnected, this,
                [this] { m_live->setSinkConnected(Publisher::sinkName(), false); });
    }
    if (!m_config.postgres.isEmpty()) {
        if (!startDatabase(error)) return false;
        sinks << PostgresSink::sinkName();
    }
    if (!startHttp(error)) return false;
    for (const BusConfig& bus : m_config.buses) {
        auto* worker = new BusWorker(bus, m_config.dataDir, sinks);
        worker->setStatus(m_live.get(), int(m_workers.size()));
        auto* thread = new QThread;
        thread->setObjectName(QStringLiteral("bus ") + bus.name);
        worker->moveToThread(thread);
        connect(thread, &QThread::started, worker, &BusWorker::run);
        connect(worker, &BusWorker::finished, this,
                [this, worker](const QString& why) { onBusFinished(worker, why); });
        connect(worker, &BusWorker::note, this, &Gateway::note);
        connect(worker, &BusWorker::availabilityChanged, this, &Gateway::onAvailability);
        connect(worker, &BusWorker::responded, this, &Gateway::respond);
        if (m_publisher) connect(worker, &BusWorker::stored, m_publisher.get(), &Publisher::kick);
        if (m_database) connect(worker, &BusWorker::stored, m_database, &PostgresSink::kick);
        m_workers << worker;
        m_threads << thread;
    }
    for (QThread* thread : m_threads) thread->start();
    if (m_databaseThread) m_databaseThread->start();
    m_running = int(m_threads.size());
    if (m_client) m_client->start();
    return true;
}

// The status server, when --http asks for one: its token read, the backlog and the store's health
// made visible, listening before any bus starts.
bool Gateway::startHttp(QString* error) {
    if (m_config.http.isEmpty()) return true;
    QByteArray token;
    if (!m_config.httpToken.isEmpty()) {
        QFile file(m_config.httpToken);
        if (!file.open(QIODevice::ReadOnly)) {
            *error = QStringLiteral("%1: %2").arg(m_config.httpToken, file.errorString());
            return false;
        }
        const TokenFile parsed = parseTokenFile(file.read(4096));
        if (!parsed.ok()) {
            *error = QStringLiteral("%1: %2").arg(m_config.httpToken, parsed.error);
            return false;
        }
        token = parsed.token;
    }
    m_statusStore = std::make_unique<Store>();
    if (!m_statusStore->open(m_config.dataDir, true, false)) {
        *error = m_statusStore->error();
        return false;
    }
    m_live->setBacklogSource(
        [this](const QString& sink) { return m_statusStore->pendingCount(sink); });
    const QString dir = m_config.dataDir;
    m_live->setHealthCheck([dir] {
        const QString file = Store::fileName(dir);
        if (QFileInfo(file).isWritable() && QFileInfo(dir).isWritable()) return QString();
        return QStringLiteral("store: %1 is not writable").arg(file);
    });
    const HttpAddress address = *parseHttpAddress(m_config.http, nullptr);
    m_http = std::make_unique<HttpServer>(*m_live, token);
    if (!m_http->start(address, error)) return false;
    m_live->start();
    note(
        QStringLiteral("http: listening on %1%2")
            .arg(m_config.http, token.isEmpty() ? QString() : QStringLiteral(" (token required)")));
    return true;
}

void Gateway::stop() {
    if (m_stopping) return;
    m_stopping = true;
    for (BusWorker* worker : m_workers) worker->requestStop();
    if (m_running == 0) finishWhenQuiet();
}

void Gateway::onBusFinished(BusWorker* worker, const QString& error) {
    const int index = int(m_workers.indexOf(worker));
    if (index >= 0) m_threads[index]->quit();
    --m_running;
    if (!error.isEmpty()) {
        note(QStringLiteral("%1: %2").arg(worker->bus().name, error));
        m_status = 65;
        stop();
    }
    if (m_stopping && m_running == 0) finishWhenQuiet();
}

void Gateway::finishWhenQuiet() {
    // The buses have stored their last items: the database gets them if it can.
    if (m_database && !m_databaseDone) m_database->requestStop();
    if (!m_client || !m_client->isConnected()) {
        finishOnce();
        return;
    }
    m_publisher->flush();
    // Every terminal and the gateway offline, retained; then a clean disconnect.
    QList<QByteArray> topics;
    for (auto it = m_availability.cbegin(); it != m_availability.cend(); ++it)
        topics << topic(it.key() + QStringLiteral("/availability"));
    topics << topic(QStringLiteral("state"));
    auto waiting = std::make_shared<QSet<int>>();
    for (const QByteArray& t : topics) {
        const int mid = m_client->publish(t, "offline", 1, true);
        if (mid > 0) waiting->insert(mid);
    }
    auto end = [this] {
        if (m_finished) return;
        m_finished = true;
        finishOnce();
    };
    auto goodbye = [this, end] {
        if (m_saidGoodbye) return;
        m_saidGoodbye = true;
        connect(m_client.get(), &MqttClient::disconnected, this, end);
        QTimer::singleShot(kGoodbyeMs, this, end);
        m_publisher->flush();  // what the broker acknowledged meanwhile is not sent again
        m_client->disconnectCleanly();
    };
    connect(m_client.get(), &MqttClient::published, this, [waiting, goodbye](int mid) {
        waiting->remove(mid);
        if (waiting->isEmpty()) goodbye();
    });
    QTimer::singleShot(kGoodbyeMs, this, goodbye);
    if (waiting->isEmpty()) goodbye();
}

bool Gateway::startDatabase(QString* error) {
    PostgresSink::Options options;
    options.conninfo = m_config.postgres;
    options.gateway = m_config.name;
    options.dataDir = m_config.dataDir;
    if (!m_config.postgresPasswordFile.isEmpty()) {
        QFile file(m_config.postgresPasswordFile);
        if (!file.open(QIODevice::ReadOnly)) {
            *error =
                QStringLiteral("%1: %2").arg(m_config.postgresPasswordFile, file.errorString());
            return false;
        }
        QString why;
        options.password = passwordOfFile(file.read(64 * 1024), &why);
        if (options.password.isEmpty()) {
            *error = QStringLiteral("%1: %2").arg(m_config.postgresPasswordFile, why);
            return false;
        }
    }
    // The password comes from the file or libpq's password file, never from the environment.
    qunsetenv("PGPASSWORD");
    m_database = new PostgresSink(options);
    m_databaseThread = new QThread;
    m_databaseThread->setObjectName(QStringLiteral("database"));
    m_database->moveToThread(m_databaseThread);
    m_databaseDone = false;
    connect(m_databaseThread, &QThread::started, m_database, &PostgresSink::run);
    connect(m_database, &PostgresSink::note, this, &Gateway::note);
    connect(m_database, &PostgresSink::failed, this, [this](const QString& why) {
        note(QStringLiteral("the store: ") + why);
        m_status = 65;
        stop();
    });
    m_live->addSink(PostgresSink::sinkName());
    connect(m_database, &PostgresSink::connectionChanged, this, [this](bool connected) {
        m_live->setSinkConnected(PostgresSink::sinkName(), connected);
    });
    connect(m_database, &PostgresSink::finished, this, [this] {
        m_databaseDone = true;
        m_databaseThread->quit();
        if (m_clientDone) finishOnce();
    });
    return true;
}

void Gateway::finishOnce() {
    m_clientDone = true;
    if (!m_databaseDone || m_finishedSent) return;  // the database's finished() comes back here
    m_finishedSent = true;
    emit finished(m_status);
}

void Gateway::onConnected() {
    note(QStringLiteral("broker: connected to %1").arg(m_config.mqtt));
    m_client->publish(topic(QStringLiteral("state")), "online", 1, true);
    if (m_config.discovery == QLatin1String("homeassistant")) {
        for (const BusConfig& bus : m_config.buses)
            for (const int address : bus.addressList)
                for (const auto& [t, payload] : discoveryMessages(m_config.name, bus.name, address))
                    m_client->publish(t, payload, 1, true);
    }
    for (auto it = m_availability.cbegin(); it != m_availability.cend(); ++it)
        m_client->publish(topic(it.key() + QStringLiteral("/availability")), onlineText(it.value()),
                          1, true);
}

void Gateway::onAvailability(const QString& bus, int address, bool online) {
    const QString key = bus + u'/' + QString::number(address);
    m_availability[key] = online;
    if (m_client && !m_stopping)
        m_client->publish(topic(key + QStringLiteral("/availability")), onlineText(online), 1,
                          true);
}

void Gateway::respond(const QByteArray& response) {
    if (m_client) m_client->publish(topic(QStringLiteral("response")), response, 1, false);
}

void Gateway::onMessage(const QByteArray& name, const QByteArray& payload) {
    if (name == topic(QStringLiteral("request")))
        onRequest(payload);
    else if (name.endsWith("/decision"))
        onDecision(name, payload);
}

void Gateway::onRequest(const QByteArray& payload) {
    const RemoteRequest r = parseRequest(payload);
    auto refuse = [this, &r](const QString& message) {
        const QJsonObject o{
            {"transaction", r.transaction}, {"outcome", "bad-request"}, {"message", message}};
        respond(QJsonDocument(o).toJson(QJsonDocument::Compact));
    };
    if (!r.ok()) return refuse(r.error);
    BusWorker* target = nullptr;
    for (BusWorker* worker : m_workers)
        if (worker->bus().name == r.bus || (r.bus.isEmpty() && m_workers.size() == 1))
            target = worker;
    if (!target)
        return refuse(r.bus.isEmpty() ? QStringLiteral("bus: missing; this gateway has several")
                                      : QStringLiteral("bus: no bus named \"%1\"").arg(r.bus));
    const cli::PlanResult plan = cli::planRequest(r.words, QDateTime::currentDateTime());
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

void Gateway::onDecision(const QByteArray& name, const QByteArray& payload) {
    // korvel/<name>/<bus>/<address>/decision
    const QList<QByteArray> parts = name.split('/');
    if (parts.size() != 5) return;
    const Decision d = parseDecision(payload);
    if (!d.ok()) {
        note(QStringLiteral("%1: ignored: %2").arg(QString::fromUtf8(name), d.error));
        return;
    }
    const QString bus = QString::fromUtf8(parts[2]);
    const int address = parts[3].toInt();
    for (BusWorker* worker : m_workers)
        if (worker->bus().name == bus) worker->decide(address, d.seq, d.record);
}

}  // namespace korvel::gateway
