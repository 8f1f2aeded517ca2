#include "gateway/BusWorker.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

#include "gateway/ResponseJson.h"
#include "gateway/Status.h"
#include "link/codec/ReplyValidator.h"
#include "link/engine/Link.h"
#include "link/port/AnyPort.h"
#include "link/port/PortErrorText.h"
#include "link/port/RuntimeError.h"
#include "protocol/PollReply.h"
#include "protocol/RequestRecord.h"
#include "protocol/Vocabulary.h"

namespace korvel::gateway {

namespace {

QString kindName(host::EventKind kind) { return QString::fromLatin1(host::eventKindName(kind)); }

// A store that cannot write is tried again after 1 s, then twice as long each time, at most 30 s.
constexpr qint64 kStoreRetryFirstMs = 1000;
constexpr qint64 kStoreRetryLastMs = 30000;

// The queue's clock: monotonic, so a clock set back does not keep requests alive.
qint64 monotonicMs() { return QDeadlineTimer::current().deadline(); }

// A closed port is tried again after the first wait, each failure doubling it up to the cap:
// soon after a short outage, without filling the log or the bus's time for a port long gone.
constexpr int kPortRetryFirstMs = 1000;
constexpr int kPortRetryCapMs = 10000;

QString retryText() {
    return QStringLiteral("trying again in %1 s, then less often, up to every %2 s")
        .arg(kPortRetryFirstMs / 1000)
        .arg(kPortRetryCapMs / 1000);
}

}  // namespace

BusWorker::BusWorker(BusConfig bus, QString dataDir, QStringList sinks)
    : m_bus(std::move(bus)), m_dataDir(std::move(dataDir)), m_sinks(std::move(sinks)) {}

BusWorker::~BusWorker() = default;

void BusWorker::enqueue(const QueuedRequest& request) {
    submit(
        request.address, request.plan, QStringLiteral("mqtt"),
        [this, request](const WorkResult& result) {
            emit responded(request.transaction, response(request, result), !result.refusal);
        },
        request.expiresMs);
}

void BusWorker::submit(int address, const protocol::PlannedRequest& plan, const QString& origin,
                       WorkDone done, qint64 expiresMs) {
    submit(address, [plan] { return plan; }, origin, std::move(done), expiresMs);
}

void BusWorker::submit(int address, std::function<protocol::PlannedRequest()> makePlan,
                       const QString& origin, WorkDone done, qint64 expiresMs) {
    BusWork work;
    work.origin = origin;
    work.deadlineMs =
        monotonicMs() + (expiresMs > 0 ? expiresMs : BusQueue::kDefaultDeadlineMs);
    work.run = [this, address, makePlan, done] { done(runPlan(address, makePlan())); };
    work.refuse = [done](WorkRefusal why) {
        WorkResult result;
        result.refusal = why;
        done(result);
    };
    m_queue.push(std::move(work));
}

void BusWorker::submitJob(const QString& origin, std::function<bool(Slice&)> slice,
                          std::function<void(WorkRefusal)> refused) {
    BusJob job;
    job.origin = origin;
    job.slice = [this, slice = std::move(slice)](qint64 endMs) {
        Slice s(*this, endMs);
        return slice(s);
    };
    job.refuse = std::move(refused);
    m_queue.pushJob(std::move(job));
}

bool BusWorker::Slice::timeLeft() const {
    return monotonicMs() < m_endMs && !m_worker.stopRequested();
}

bool BusWorker::stopRequested() {
    QMutexLocker lock(&m_mutex);
    return m_stopRequested;
}

void BusWorker::decide(int address, qint64 seq, const QByteArray& record) {
    m_decision.give(address, seq, record);
}

void BusWorker::requestStop() {
    {
        QMutexLocker lock(&m_mutex);
        m_stopRequested = true;
    }
    m_decision.cancel();
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (m_monitor) m_monitor->stop();
        },
        Qt::QueuedConnection);
}

void BusWorker::run() {
    QString error;
    if (!m_store.open(m_dataDir)) {
        emit finished(m_store.error());
        return;
    }
    auto port = std::make_unique<link::AnyPort>();
    try {
        port->setPortName(m_bus.port);
        port->setSettings(QStringLiteral("%1,N,8,1").arg(m_bus.baud));
        port->open();
    } catch (const link::RuntimeError& e) {
        // Said once here; the monitor opens it again (port-lost then means nothing new).
        m_portProblem = link::portErrorWords(e);
        emit note(QStringLiteral("%1: %2: %3; %4")
                      .arg(m_bus.name, m_bus.port, m_portProblem, retryText()));
    }
    m_portEverOpen = port->isOpen();
    if (m_status) m_status->setPortOpen(m_statusIndex, port->isOpen());
    m_port = std::move(port);
    m_link = std::make_unique<link::Link>(*m_port);
    host::MonitorOptions options;
    options.addresses = m_bus.addressList;
    options.timeoutMs = m_bus.timeoutMs;
    options.answerText = m_bus.answer.fallbackText;
    options.baud = m_bus.baud;
    options.intervalMs = m_bus.intervalMs;
    // A backlog of log records drains at the wire's pace, not one record per interval.
    options.pollAgainAfterRecord = true;
    options.reconnectMs = kPortRetryFirstMs;
    options.reconnectMaxMs = kPortRetryCapMs;
    m_monitor = std::make_unique<host::BusMonitor>(*m_port, *m_link, options);
    m_monitor->setHandler(this);
    for (const int address : m_bus.addressList) m_compareNext.insert(address);
    {
        QMutexLocker lock(&m_mutex);
        if (m_stopRequested) m_monitor->stop();
    }
    try {
        const host::MonitorSummary summary = m_monitor->run();
        error = summary.error;
    } catch (const link::RuntimeError& e) {
        error = QStringLiteral("%1: %2").arg(m_bus.port, link::portErrorWords(e));
    }
    m_monitor.reset();
    m_link.reset();
    if (m_port->isOpen()) m_port->close();
    m_store.close();
    emit finished(error);
}

// Work from the queue between two polls: at most one item per poll cycle, a cycle ending when
// every terminal that is not lost has been polled since the last item (see roundDone).
void BusWorker::betweenPolls() {
    std::optional<BusWork> work = m_queue.next(monotonicMs());
    if (!work) return;
    m_polledSinceWork.clear();
    work->run();
}

void BusWorker::pollDone(const host::PollDone& poll) {
    if (m_status) m_status->polled(m_statusIndex, poll);
    m_polledSinceWork.insert(poll.address);
}

void BusWorker::acknowledged(int address, bool delivered) {
    if (!delivered) m_compareNext.insert(address);
}

// The one record that may come twice: the last one stored before a kill, a reconnect or a
// failed acknowledgement. A redelivery keeps the terminal's sequence digits; a new record with
// the same text has others. Digits not known (items of an earlier version): the text decides.
bool BusWorker::isRedelivery(const host::MonitorEvent& event) {
    if (event.kind != host::EventKind::Log || !m_compareNext.remove(event.address)) return false;
    const auto last = m_store.lastItem(m_bus.name, event.address, ItemKind::Log);
    if (!last || last->record != event.body) return false;
    if (last->terminalSeq >= 0 && last->terminalSeq != event.number) return false;
    emit note(QStringLiteral("%1: %2: log record seq %3 again: already stored, acknowledged again")
                  .arg(m_bus.name)
                  .arg(event.address)
                  .arg(event.number, 2, 10, QLatin1Char('0')));
    return true;
}

bool BusWorker::record(const host::MonitorEvent& event, QString*) {
    m_kept = true;
    if (isRedelivery(event)) return true;
    StoredItem item;
    item.timeMs = event.timeMs;
    item.bus = m_bus.name;
    item.address = event.address;
    item.kind = event.kind == host::EventKind::Card     ? ItemKind::Card
                : event.kind == host::EventKind::Keypad ? ItemKind::Keypad
                                                        : ItemKind::Log;
    item.record = event.body;
    item.terminalSeq = event.number;
    m_kept = store(item);
    if (!m_kept) {
        // A log record stays with its terminal; a card or keypad code is answered all the same
        // (a person waits at the terminal) and is told in the status as not stored.
        if (m_status) m_status->notStored(item.kind);
        return true;
    }
    m_lastSeq[event.address] = item.seq;
    // The sinks first: their offer is then the first thing the gateway's thread takes up, before
    // the status's signals (list summaries, the live page) that the status queues for it.
    emit stored(item);
    if (m_status) m_status->stored(m_statusIndex, item);
    return true;
}

// Stores `item` (its seq set) unless the store is faulty and its back-off not yet over. A fault
// is said once and cleared by the first write that succeeds.
bool BusWorker::store(StoredItem& item) {
    if (!m_storeFault.isEmpty() && monotonicMs() < m_retryAtMs) return false;
    item.seq = m_store.add(item, m_sinks);
    if (item.seq == 0) {
        m_backoffMs =
            m_storeFault.isEmpty() ? kStoreRetryFirstMs : qMin(m_backoffMs * 2, kStoreRetryLastMs);
        m_retryAtMs = monotonicMs() + m_backoffMs;
        if (m_storeFault.isEmpty()) {
            m_storeFault = m_store.error();
            emit note(QStringLiteral("%1: the store cannot write (%2): cards are answered, log "
                                     "records stay with the terminals; trying again")
                          .arg(m_bus.name, m_storeFault));
            if (m_status) m_status->setStoreError(m_storeFault);
        }
        return false;
    }
    if (!m_storeFault.isEmpty()) {
        m_storeFault.clear();
        emit note(QStringLiteral("%1: the store writes again").arg(m_bus.name));
        if (m_status) m_status->setStoreError({});
    }
    return true;
}

bool BusWorker::mayAcknowledge(const host::MonitorEvent&) { return m_kept; }

QByteArray BusWorker::answerRecord(const host::MonitorEvent& event, const QByteArray& record) {
    if (m_bus.answer.remoteMs <= 0) return record;
    const qint64 seq = m_lastSeq.value(event.address);
    // The terminal has waited since its poll was answered: the remote time counts from there.
    const qint64 waited = qMax<qint64>(0, QDateTime::currentMSecsSinceEpoch() - event.timeMs);
    QElapsedTimer awaited;
    awaited.start();
    const std::optional<QByteArray> decision = m_decision.await(
        event.address, seq, QDeadlineTimer(qMax<qint64>(0, m_bus.answer.remoteMs - waited)));
    if (decision) return *decision;
    bool stopping = false;
    {
        QMutexLocker lock(&m_mutex);
        stopping = m_stopRequested;
    }
    const QString head = QStringLiteral("%1: %2: no decision on seq %3 ")
                             .arg(m_bus.name)
                             .arg(event.address)
                             .arg(seq);
    if (stopping)
        emit note(head + QStringLiteral("after %1 ms: the wait was cut short by the stop (it may "
                                        "last %2 ms); the fallback answer")
                             .arg(waited + awaited.elapsed())
                             .arg(m_bus.answer.remoteMs));
    else
        emit note(head +
                  QStringLiteral("in %1 ms: the fallback answer").arg(m_bus.answer.remoteMs));
    return record;
}

WorkResult BusWorker::runPlan(int address, const protocol::PlannedRequest& plan) {
    WorkResult result;
    result.request = plan.linkRequest(address, m_bus.timeoutMs);
    try {
        result.outcome = m_link->send(result.request);
    } catch (const link::RuntimeError& e) {
        result.portError =
            QStringLiteral("%1: %2").arg(m_bus.port, link::portErrorWords(e));
    }
    return result;
}

QByteArray BusWorker::response(const QueuedRequest& queued, const WorkResult& result) const {
    if (result.refusal) return refusal(queued, *result.refusal);
    QJsonObject o;
    if (result.portError.isEmpty()) {
        o = protocol::recordObject(
            protocol::recordOf(queued.plan, result.request, result.outcome, m_bus.port));
    } else {
        o.insert("outcome", "port-error");
        o.insert("message", result.portError);
        o.insert("address", queued.address);
        o.insert("command", queued.plan.command);
    }
    o.insert("bus", m_bus.name);
    return responseJson(queued.transaction, o);
}

// Refused before it reached the bus: the shape of a response, its outcome the refusal.
QByteArray BusWorker::refusal(const QueuedRequest& request, WorkRefusal why) const {
    QString message;
    switch (why) {
        case WorkRefusal::Busy:
            message = QStringLiteral("the bus has %1 requests waiting; try again later")
                          .arg(BusQueue::kDefaultBound);
            break;
        case WorkRefusal::Expired:
            message = QStringLiteral("its time to wait for the bus ran out; nothing was sent");
            break;
        case WorkRefusal::PortLost:
            message = QStringLiteral("%1: the port is gone; nothing was sent").arg(m_bus.port);
            break;
    }
    const QJsonObject o{{"bus", m_bus.name},
                        {"outcome", workRefusalName(why)},
                        {"message", message},
                        {"address", request.address},
                        {"command", request.plan.command}};
    return responseJson(request.transaction, o);
}

bool BusWorker::roundDone(const host::RoundInfo& round) {
    for (auto it = round.answers.cbegin(); it != round.answers.cend(); ++it) {
        const host::PollAnswer a = it.value();
        if (round.lost.contains(it.key()))
            setAvailability(it.key(), false);
        else if (a != host::PollAnswer::NotPolled && a != host::PollAnswer::Failed)
            setAvailability(it.key(), true);
    }
    bool cycle = true;
    for (const int address : m_bus.addressList)
        if (!round.lost.contains(address) && !m_polledSinceWork.contains(address)) cycle = false;
    if (cycle) m_queue.cycleDone();
    return true;
}

void BusWorker::onEvent(const host::MonitorEvent& event) {
    switch (event.kind) {
        case host::EventKind::Lost:
            emit note(QStringLiteral("%1: %2: lost (%3)")
                          .arg(m_bus.name)
                          .arg(event.address)
                          .arg(QString::fromLatin1(link::resultName(event.number))));
            setAvailability(event.address, false);
            break;
        case host::EventKind::Back:
            emit note(QStringLiteral("%1: %2: back").arg(m_bus.name).arg(event.address));
            setAvailability(event.address, true);
            break;
        case host::EventKind::PortLost:
            // A port that never opened has been reported by run() already.
            if (m_portEverOpen) {
                m_portProblem = link::portErrorText(event.number);
                emit note(QStringLiteral("%1: %2: port lost: %3; %4")
                              .arg(m_bus.name, m_bus.port, m_portProblem, retryText()));
            }
            for (const int address : m_bus.addressList) setAvailability(address, false);
            if (m_status) m_status->setPortOpen(m_statusIndex, false);
            m_queue.portLost();
            break;
        case host::EventKind::PortBack:
            emit note(QStringLiteral("%1: %2: %3")
                          .arg(m_bus.name, m_bus.port,
                               m_portEverOpen ? QStringLiteral("port back")
                                              : QStringLiteral("port open")));
            m_portEverOpen = true;
            m_portProblem.clear();
            if (m_status) m_status->setPortOpen(m_statusIndex, true);
            m_queue.portBack();
            // An acknowledgement handed to the vanished port may never have left it.
            for (const int address : m_bus.addressList) m_compareNext.insert(address);
            break;
        case host::EventKind::ClockFault:
        case host::EventKind::Refused:
            emit note(QStringLiteral("%1: %2: %3")
                          .arg(m_bus.name)
                          .arg(event.address)
                          .arg(kindName(event.kind)));
            break;
        default:
            break;
    }
}

void BusWorker::portOpenFailed(int number, const QString& words) {
    Q_UNUSED(number);
    // Every failed attempt is no news; a different reason is (a device back but held by another
    // program).
    if (words == m_portProblem) return;
    m_portProblem = words;
    emit note(QStringLiteral("%1: %2: now %3; still trying").arg(m_bus.name, m_bus.port, words));
}

void BusWorker::setAvailability(int address, bool online) {
    const auto it = m_online.constFind(address);
    if (it != m_online.cend() && it.value() == online) return;
    m_online[address] = online;
    if (m_status) m_status->setOnline(m_statusIndex, address, online);
    emit availabilityChanged(m_bus.name, address, online);
}

}  // namespace korvel::gateway
