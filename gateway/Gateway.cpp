/*
 * Builds and runs the whole gateway from its config, then takes it down in stages. start() reads
 * the secret files and takes the store lock. It then creates the broker client and sinks, opens
 * the sinks, retention and the HTTP status server, and builds the bus workers with their keepers
 * before any bus thread runs. stop() halts the broker units, keepers and retention and asks each
 * bus to stop. advance() then steps through StoppingBuses, StoppingSinks and SayingGoodbye as
 * m_runningBuses and m_runningSinks reach zero, and finished() carries m_status, which fail() sets
 * to kExitTemporary.
 */
#include "gateway/Gateway.h"

#include <QFileInfo>
#include <cstdio>

#include "gateway/AnsweredRequests.h"
#include "gateway/Availability.h"
#include "gateway/BusWorker.h"
#include "gateway/CentralAudit.h"
#include "gateway/CardKeeper.h"
#include "gateway/CardSource.h"
#include "gateway/ClockKeeper.h"
#include "gateway/Discovery.h"
#include "gateway/HttpAddress.h"
#include "gateway/HttpAuth.h"
#include "gateway/HttpServer.h"
#include "gateway/HttpTls.h"
#include "gateway/ListAudit.h"
#include "gateway/ListSource.h"
#include "gateway/MealKeeper.h"
#include "gateway/ListTopics.h"
#include "gateway/MqttClient.h"
#include "gateway/PostgresSink.h"
#include "gateway/Publisher.h"
#include "gateway/RequestRouter.h"
#include "gateway/Retention.h"
#include "gateway/Status.h"
#include "gateway/Store.h"

namespace korvel::gateway {

// m_config is declared before m_live, so the config is already moved in when Status reads its name
// and buses; status() is usable before start().
Gateway::Gateway(GatewayConfig config, QObject* parent)
    : QObject(parent),
      m_config(std::move(config)),
      m_live(std::make_unique<Status>(m_config.name, m_config.buses)) {}

// The HTTP server and router go before the answered-requests record the router was given, and each
// bus thread is quit and joined before the keepers built on the workers are cleared; workers are
// deleted only after that, and their threads last.
Gateway::~Gateway() {
    m_http.reset();
    m_router.reset();
    m_answered.reset();
    for (QThread* thread : m_threads) {
        thread->quit();
        thread->wait();
    }
    m_clocks.clear();
    m_cards.clear();
    m_meals.clear();
    qDeleteAll(m_workers);
    qDeleteAll(m_threads);
}

// Every unit's note signal ends here, one prefixed line each; the flush keeps a line from waiting
// in a buffer.
void Gateway::note(const QString& line) {
    std::fprintf(stderr, "korvel-gateway: %s\n", line.toUtf8().constData());
    std::fflush(stderr);
}

// Sinks added here end up after the Publisher, which createSinks inserts at the front, and before
// a Postgres sink, which it appends.
void Gateway::addSink(std::unique_ptr<Sink> sink) { m_sinks.push_back(std::move(sink)); }

bool Gateway::start(QString* error) {
    // Until the secret files are read, any failure counts as a config error that will not mend by
    // itself.
    m_startStatus = kExitConfig;
    const std::optional<Secrets> secrets = readSecretFiles(m_config, error);
    if (!secrets) return false;
    // From here on what fails may mend by itself; the lock comes before anything opens the store.
    m_startStatus = kExitTemporary;
    if (!m_lock.take(m_config.dataDir, error)) return false;
    Store::setCheckpointsElsewhere();
    // The chain stops at the first step that fails, with *error set by it; the HTTP server is
    // listening before any bus worker exists.
    if (!createClient(*secrets, error) || !createSinks(*secrets, error) || !openSinks(error) ||
        !openRetention(error) || !startHttp(*secrets, error))
        return false;
    // The workers come first because the clock, card and meal keepers are built over m_workers and
    // refer to a bus by its position there.
    startBuses();
    startClocks();
    startCards();
    if (!startMeals(error)) return false;
    // The broker units need the workers and the Publisher made by createSinks, so they follow
    // both.
    if (m_client && !startBrokerUnits(error)) return false;
    // Threads start only now, so each BusWorker::run begins after every connection to the sinks
    // and keepers is made.
    for (QThread* thread : m_threads) thread->start();
    for (const auto& sink : m_sinks) sink->start();
    if (m_retention) m_retention->start();
    m_checkpoint = std::make_unique<StoreCheckpoint>(m_config.dataDir);
    connect(m_checkpoint.get(), &StoreCheckpoint::note, this, &Gateway::note);
    m_checkpoint->start();
    // startBuses makes one thread per bus, so this is the number of workers whose finished signal
    // advance() waits for.
    m_runningBuses = int(m_threads.size());
    m_state = State::Running;
    // The broker connection opens last, after the announcement callback is set in
    // startBrokerUnits.
    if (m_client) m_client->start();
    return true;
}

// The broker's client, shared by the MQTT sink and the units that publish and subscribe.
bool Gateway::createClient(const Secrets& secrets, QString* error) {
    // No mqtt setting leaves m_client null, so createSinks adds no Publisher and start() skips the
    // broker units.
    if (m_config.mqtt.isEmpty()) return true;
    MqttClient::Options options;
    options.url = *parseMqttUrl(m_config.mqtt, error);
    options.caFile = m_config.caFile;
    options.clientId = QStringLiteral("korvel-gateway-") + m_config.name;
    // The broker's last will publishes offline on korvel/NAME/state if the connection drops
    // without a goodbye.
    options.willTopic = QStringLiteral("korvel/%1/state").arg(m_config.name).toUtf8();
    options.willPayload = "offline";
    options.user = secrets.brokerUser;
    options.password = secrets.brokerPassword;
    m_client = std::make_unique<MqttClient>(options);
    return true;
}

// The units beside the status model that talk to the broker. Every connection begins with the
// announcement, the gateway's state first (discovery's clearing waits for it), then discovery;
// the publisher sends no item before the broker has taken all of it.
bool Gateway::startBrokerUnits(QString* error) {
    m_availability = std::make_unique<Availability>(*m_client, m_config.name);
    m_answered = std::make_unique<AnsweredRequests>();
    // The record is opened in the data folder before the router is given it; a failure ends
    // start() with *error.
    if (!m_answered->open(m_config.dataDir, error)) return false;
    m_router = std::make_unique<RequestRouter>(
        *m_client, m_config.name, m_workers,
        parseRequestNames(m_config.mqttRequests, nullptr).value_or(QSet<QString>()), *m_answered);
    connect(m_router.get(), &RequestRouter::note, this, &Gateway::note);
    for (BusWorker* worker : m_workers)
        connect(worker, &BusWorker::availabilityChanged, m_availability.get(),
                &Availability::setOnline);
    m_discovery = std::make_unique<Discovery>(
        *m_client, m_config.name, m_config.buses,
        m_config.discovery == QLatin1String("homeassistant"));
    connect(m_discovery.get(), &Discovery::note, this, &Gateway::note);
    m_listTopics = std::make_unique<ListTopics>(
        *m_client, *m_live, m_config.name, configuredListTopics(m_config.name, m_config.buses));
    // Discovery's sweep also clears, on each list-topic filter, the retained topics ListTopics
    // reports stale.
    for (const QByteArray& filter : listTopicFilters(m_config.name))
        m_discovery->sweepAlso(
            filter, [this](const QByteArray& topic) { return m_listTopics->isStale(topic); },
            QStringLiteral("list summaries"));
    connect(m_live.get(), &Status::changed, m_listTopics.get(), &ListTopics::update);
    m_live->start();
    // m_publisher is set here because createSinks makes it whenever m_client exists, and this
    // method runs only with m_client.
    m_publisher->setAnnouncement([this] {
        QList<int> mids = m_availability->announce();
        mids << m_discovery->announce();
        mids << m_listTopics->announce();
        return mids;
    });
    m_router->start();
    return true;
}

// The sinks the config names, after any added before: each one class constructed here.
bool Gateway::createSinks(const Secrets& secrets, QString*) {
    if (m_client) {
        auto publisher = std::make_unique<Publisher>(*m_client, m_config.name, m_config.mqtt);
        m_publisher = publisher.get();
        // The Publisher goes in front of any sink added through addSink.
        m_sinks.insert(m_sinks.begin(), std::move(publisher));
    }
    if (!m_config.postgres.isEmpty()) {
        PostgresWriter::Options options;
        options.conninfo = m_config.postgres;
        options.gateway = m_config.name;
        options.password = secrets.databasePassword;
        // The password comes from the file or libpq's password file, never from the
        // environment.
        qunsetenv("PGPASSWORD");
        m_sinks.push_back(std::make_unique<PostgresSink>(options));
    }
    return true;
}

// Every sink alike: opened, a row in the status, its notes and failures, its connection.
bool Gateway::openSinks(QString* error) {
    for (const auto& owned : m_sinks) {
        Sink* sink = owned.get();
        if (!sink->open(m_config.dataDir, error)) return false;
        const QString name = sink->name();
        // The status reads each sink's delivered count through this raw pointer; m_sinks owns the
        // sink.
        m_live->addSink(name, [sink] { return sink->deliveredCount(); });
        connect(sink, &Sink::note, this, &Gateway::note);
        // Any sink failure stops the whole gateway with a temporary exit status, through fail().
        connect(sink, &Sink::failed, this,
                [this](const QString& why) { fail(QStringLiteral("the store: ") + why); });
        connect(sink, &Sink::connectionChanged, this,
                [this, name](bool connected) { m_live->setSinkConnected(name, connected); });
        connect(sink, &Sink::failing, this,
                [this, name](const QString& why) { m_live->setSinkFailure(name, why); });
        connect(sink, &Sink::stopped, this, &Gateway::onSinkStopped);
    }
    // advance() waits for this count to reach zero; each sink's stopped signal lowers it once.
    m_runningSinks = int(m_sinks.size());
    return true;
}

// Delivered items removed after the configured days, unless they are kept for ever.
bool Gateway::openRetention(QString* error) {
    const QString dir = m_config.dataDir;
    // The store's size is shown even when retention is off.
    m_live->setStoreSizeSource([dir] { return Store::bytes(dir); });
    // Zero or negative days: no Retention, so start() and stop() skip it.
    if (m_config.retentionDays <= 0) return true;
    m_retention = std::make_unique<Retention>(dir, m_config.retentionDays, m_live.get());
    // With a central database configured, retention is also given the central audit sink's name.
    if (!m_config.postgres.isEmpty()) m_retention->setAuditSink(CentralAudit::sinkName());
    connect(m_retention.get(), &Retention::note, this, &Gateway::note);
    return m_retention->open(error);
}

// The status server, when --http asks for one: the backlog and the store's health made
// visible, listening before any bus starts.
bool Gateway::startHttp(const Secrets& secrets, QString* error) {
    if (m_config.http.isEmpty()) return true;
    m_statusStore = std::make_unique<Store>();
    // A second Store connection on this thread answers the backlog counts the status asks for.
    if (!m_statusStore->open(m_config.dataDir, true, false)) {
        *error = m_statusStore->error();
        return false;
    }
    m_live->setBacklogSource(
        [this](const QString& sink) { return m_statusStore->pendingCount(sink); });
    const QString dir = m_config.dataDir;
    m_live->setHealthCheck([dir] {
        const QString file = Store::fileName(dir);
        // Healthy only when both the store file and its folder are writable; otherwise the message
        // names the file.
        if (QFileInfo(file).isWritable() && QFileInfo(dir).isWritable()) return QString();
        return QStringLiteral("store: %1 is not writable").arg(file);
    });
    const HttpAddress address = *parseHttpAddress(m_config.http, nullptr);
    m_http = std::make_unique<HttpServer>(*m_live, secrets.httpToken);
    connect(m_http.get(), &HttpServer::note, this, &Gateway::note);
    std::optional<QSslConfiguration> tls;
    if (secrets.httpTls) tls = serverConfiguration(*secrets.httpTls);
    if (!m_http->start(address, tls ? &*tls : nullptr, error)) return false;
    // The server is listening before the status starts, so a failed listen leaves nothing running.
    m_live->start();
    note(QStringLiteral("http: listening on %1%2%3")
             .arg(m_config.http, tls ? QStringLiteral(" over TLS") : QString(),
                  secrets.httpToken.isEmpty() ? QString() : QStringLiteral(" (token required)")));
    return true;
}

// One thread per bus; every stored item is offered to every sink.
void Gateway::startBuses() {
    QStringList names;
    // The sink names are fixed here for every worker, so sinks must all exist before start().
    for (const auto& sink : m_sinks) names << sink->name();
    for (const BusConfig& bus : m_config.buses) {
        auto* worker = new BusWorker(bus, m_config.dataDir, names);
        // The index is the worker's position in m_workers, the same one the keepers pass to the
        // status.
        worker->setStatus(m_live.get(), int(m_workers.size()));
        auto* thread = new QThread;
        thread->setObjectName(QStringLiteral("bus ") + bus.name);
        // Moved before its thread starts, so run() and the worker's queued slots execute on that
        // thread.
        worker->moveToThread(thread);
        connect(thread, &QThread::started, worker, &BusWorker::run);
        connect(worker, &BusWorker::finished, this,
                [this, worker](const QString& why) { onBusFinished(worker, why); });
        connect(worker, &BusWorker::note, this, &Gateway::note);
        for (const auto& sink : m_sinks)
            connect(worker, &BusWorker::stored, sink.get(), &Sink::offer);
        m_workers << worker;
        m_threads << thread;
    }
}

// Every bus's clocks, kept in the installation's zone.
void Gateway::startClocks() {
    ClockOptions options;
    // An empty setting uses the system's zone; the chosen zone is also passed to
    // setInstallationZone.
    options.zone = m_config.timeZone.isEmpty() ? QTimeZone::systemTimeZone()
                                               : QTimeZone(m_config.timeZone.toUtf8());
    options.checkS = m_config.clockCheckS;
    options.thresholdS = m_config.clockThresholdS;
    setInstallationZone(options.zone);
    for (qsizetype i = 0; i < m_workers.size(); ++i) {
        auto keeper = std::make_unique<ClockKeeper>(*m_workers[i], m_live.get(), int(i), options);
        connect(keeper.get(), &ClockKeeper::note, this, &Gateway::note);
        keeper->start();
        m_clocks.push_back(std::move(keeper));
    }
}

// Every bus's card lists, kept on their terminals: one keeper per bus, with a source per list
// (the bus's, its groups').
void Gateway::startCards() {
    CardOptions options;
    options.checkS = m_config.cardsCheckS;
    for (qsizetype i = 0; i < m_workers.size(); ++i) {
        const QList<KeptList> lists = keptLists(m_workers[i]->bus(), ListKind::Cards);
        // A bus with no card list gets no keeper, so m_cards is shorter than m_workers and is not
        // indexed by bus.
        if (lists.isEmpty()) continue;
        auto keeper = std::make_unique<CardKeeper>(*m_workers[i], m_live.get(), int(i), options);
        connect(keeper.get(), &CardKeeper::note, this, &Gateway::note);
        for (const auto& sink : m_sinks)
            connect(keeper.get(), &CardKeeper::applied, sink.get(), &Sink::kick);
        for (const KeptList& list : lists)
            keeper->addSource(makeCardSource(list.source, m_config, nullptr), list.addresses);
        keeper->start();
        m_cards.push_back(std::move(keeper));
    }
}

// Every meal list of a bus (the bus's, its groups'), kept on its terminals by a keeper each, with
// the audit trail in the store.
bool Gateway::startMeals(QString* error) {
    for (qsizetype i = 0; i < m_workers.size(); ++i)
        for (const KeptList& list : keptLists(m_workers[i]->bus(), ListKind::Meals))
            if (!startMealList(int(i), list, error)) return false;
    return true;
}

// One meal list of the bus at index `bus`, on the terminals that keep it.
bool Gateway::startMealList(int bus, const KeptList& list, QString* error) {
    // The audit store and ListAudit are created on the first meal list only and shared by every
    // MealKeeper after it.
    if (!m_listAudit) {
        m_listStore = std::make_unique<Store>();
        if (!m_listStore->open(m_config.dataDir, true, false)) {
            *error = m_listStore->error();
            return false;
        }
        m_listAudit = std::make_unique<ListAudit>(*m_listStore);
        if (!m_listAudit->create()) {
            *error = m_listAudit->error();
            return false;
        }
    }
    auto keeper =
        std::make_unique<MealKeeper>(*m_workers[bus], new FileListSource(list.source),
                                     list.addresses, m_listAudit.get(), m_live.get(), bus);
    connect(keeper.get(), &MealKeeper::note, this, &Gateway::note);
    for (const auto& sink : m_sinks)
        connect(keeper.get(), &MealKeeper::audited, sink.get(), &Sink::kick);
    keeper->start();
    m_meals.push_back(std::move(keeper));
    return true;
}

// Notes the line, marks the exit status temporary and begins the stop; a failure while stopping
// only notes, since stop() then returns at once.
void Gateway::fail(const QString& line) {
    note(line);
    m_status = kExitTemporary;
    stop();
}

void Gateway::stop() {
    // Acts only from Starting or Running, so a repeated call or one after a failure began the stop
    // does nothing.
    if (m_state != State::Running && m_state != State::Starting) return;
    m_state = State::StoppingBuses;
    // The broker units, keepers and retention stop first; then each worker is asked to stop, and
    // advance() moves on at once when there are no buses.
    if (m_router) m_router->stop();
    if (m_availability) m_availability->stop();
    if (m_discovery) m_discovery->stop();
    if (m_listTopics) m_listTopics->stop();
    for (const auto& keeper : m_clocks) keeper->stop();
    for (const auto& keeper : m_cards) keeper->stop();
    for (const auto& keeper : m_meals) keeper->stop();
    if (m_retention) m_retention->stop();
    for (BusWorker* worker : m_workers) worker->requestStop();
    advance();
}

void Gateway::onBusFinished(BusWorker* worker, const QString& error) {
    const int index = int(m_workers.indexOf(worker));
    // indexOf finds the worker's thread at the same position, since startBuses appends both
    // together.
    if (index >= 0) m_threads[index]->quit();
    --m_runningBuses;
    // A bus ending with an error fails the gateway: the status becomes temporary and the stop
    // begins if it has not.
    if (!error.isEmpty()) fail(QStringLiteral("%1: %2").arg(worker->bus().name, error));
    advance();
}

void Gateway::onSinkStopped() {
    --m_runningSinks;
    advance();
}

// The next step of the stop once the one before it is done.
void Gateway::advance() {
    // Both checks run in one call, so with no sinks the buses' end leads straight to the goodbye.
    if (m_state == State::StoppingBuses && m_runningBuses == 0) {
        // The buses have stored their last items: each sink delivers what it can.
        m_state = State::StoppingSinks;
        for (const auto& sink : m_sinks) sink->stop();
    }
    if (m_state == State::StoppingSinks && m_runningSinks == 0) {
        m_state = State::SayingGoodbye;
        if (m_availability) {
            // finished waits for the goodbye to complete; without broker units the stop ends at
            // once below.
            connect(m_availability.get(), &Availability::done, this, [this] {
                m_state = State::Stopped;
                emit finished(m_status);
            });
            m_availability->goodbye();
            return;
        }
        m_state = State::Stopped;
        emit finished(m_status);
    }
}

}  // namespace korvel::gateway
