/*
 * Collects the gateway's live state as it happens and turns it into a snapshot when asked. Bus
 * threads call the feed methods, and each one takes only its own bus's mutex; sink and store state
 * sits under the object's own mutex. No feed holds both locks at once. Feeds that change
 * availability, ports, store faults or sink state queue an urgent changed(true) onto the object's
 * thread. The other feeds only mark their bus dirty, and tick() turns that into a changed(false)
 * once a second. tick() also records the poll counters that snapshot() later divides into rates.
 */
#include "gateway/Status.h"

#include <QDateTime>
#include <QElapsedTimer>

#include "link/codec/ReplyValidator.h"

namespace korvel::gateway {

namespace {

// Poll counts sampled once a second; the rate spans the oldest of them (10 s back).
constexpr int kSamples = 11;
constexpr int kTickMs = 1000;

// The link's results behind each failure kind but "refused"; 0 stands for any other, which the
// link names "link-error".
constexpr int kFailureResults[kRefusedKind] = {link::ResultTimeout,      link::ResultNoStartByte,
                                               link::ResultWrongAddress, link::ResultNoHostAddress,
                                               link::ResultBadFrame,     0};

// Finds a failed poll's place in TerminalStatus::failures. A refusal counts as "refused" whatever
// its result code. A known link result gets its own slot. Any other code falls into slot
// kRefusedKind - 1, the "any other" slot. The loop stops before that slot, so its 0 is never
// matched against a result code.
int failureKindOf(const host::PollDone& poll) {
    if (poll.answer == host::PollAnswer::Refused) return kRefusedKind;
    for (int kind = 0; kind < kRefusedKind - 1; ++kind)
        if (kFailureResults[kind] == poll.resultCode) return kind;
    return kRefusedKind - 1;
}

// The monotonic clock of the poll-rate samples.
QElapsedTimer& clock() {
    // Started on first use, and the constructor calls clock() first. So every bus's first sample
    // and every later elapsed() reading share one origin.
    static QElapsedTimer c = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return c;
}

// Why a bus is not healthy: its port closed, or not one of its terminals answering.
QStringList busProblems(const BusStatus& b) {
    // A closed port is the only problem reported for that bus. One online terminal makes the bus
    // healthy. A bus with no configured terminals reports nothing.
    if (!b.open) return {QStringLiteral("%1: port %2 is not open").arg(b.name, b.port)};
    QStringList offline;
    for (const TerminalStatus& t : b.terminals) {
        if (t.online) return {};
        offline << QString::number(t.address);
    }
    if (offline.isEmpty()) return {};
    return {QStringLiteral("%1: no terminal answers (%2 offline)").arg(b.name, offline.join(u','))};
}

}  // namespace

const char* failureKindName(int kind) {
    if (kind == kRefusedKind) return "refused";
    // A kind outside 0..kRefusedKind is named as the "any other" result (code 0), not rejected.
    return link::resultName(kind >= 0 && kind < kRefusedKind ? kFailureResults[kind] : 0);
}

qint64 TerminalStatus::failureCount() const {
    qint64 sum = 0;
    for (const qint64 n : failures) sum += n;
    return sum;
}

struct Status::Terminal {
    TerminalStatus status;
    std::array<qint64, kSamples> samplePolls{};
};

struct Status::Bus {
    QMutex mutex;  // guards everything below
    QString name;
    QString port;
    bool open = false;
    bool dirty = false;  // counts changed since the last tick
    std::vector<Terminal> terminals;
    // qint16 holds the terminal's place in the vector. The filled value -1 marks addresses that
    // are not configured.
    std::array<qint16, 256> index{};  // address -> place in terminals, -1 for none
    host::RoundTripHistogram rtt;
    RoundTripBuckets rttBuckets;
    std::array<qint64, kSamples> sampleMs{};
    // Slot 0 is filled by the constructor, so the first tick writes slot 1.
    int samples = 1;  // the first, at 0 ms with 0 polls, is taken at construction
    int nextSample = 1;

    Terminal* terminal(int address) {
        // Addresses outside 0..255 or not configured give null. Every feed then ignores the call.
        if (address < 0 || address >= int(index.size()) || index[address] < 0) return nullptr;
        return &terminals[size_t(index[address])];
    }
};

Status::Status(QString gateway, const QList<BusConfig>& buses, QObject* parent)
    : QObject(parent), m_gateway(std::move(gateway)), m_startedMs(processStartMs()) {
    clock();
    for (const BusConfig& config : buses) {
        auto bus = std::make_unique<Bus>();
        bus->name = config.name;
        bus->port = config.port;
        bus->index.fill(-1);
        // Addresses outside the index range are skipped, as are repeated addresses after their
        // first place. Each terminal therefore has exactly one slot.
        for (const int address : config.addressList) {
            if (address < 0 || address >= int(bus->index.size()) || bus->index[address] >= 0)
                continue;
            bus->index[address] = qint16(bus->terminals.size());
            Terminal t;
            t.status.address = address;
            bus->terminals.push_back(t);
        }
        bus->sampleMs[0] = clock().elapsed();
        m_buses.push_back(std::move(bus));
    }
    m_tick.setInterval(kTickMs);
    connect(&m_tick, &QTimer::timeout, this, &Status::tick);
}

Status::~Status() = default;

void Status::later(std::function<void()> emitter) {
    // Queued onto the object's thread, so signals leave on that thread even when a bus thread
    // calls in. Each caller queues only after releasing its lock.
    QMetaObject::invokeMethod(this, std::move(emitter), Qt::QueuedConnection);
}

void Status::polled(int bus, const host::PollDone& poll) {
    Bus& b = *m_buses[size_t(bus)];
    QMutexLocker lock(&b.mutex);
    Terminal* t = b.terminal(poll.address);
    if (!t) return;
    ++t->status.polls;
    // Only successful replies feed the round-trip histograms, so timeouts don't skew them.
    if (poll.resultCode == link::ResultOk) {
        b.rtt.add(poll.elapsedUs);
        b.rttBuckets.add(poll.elapsedUs);
    }
    // A reply that arrived fine but was refused still counts as a failure, under "refused".
    if (poll.resultCode != link::ResultOk || poll.answer == host::PollAnswer::Refused)
        ++t->status.failures[size_t(failureKindOf(poll))];
    b.dirty = true;
}

void Status::setPortOpen(int bus, bool open) {
    Bus& b = *m_buses[size_t(bus)];
    {
        QMutexLocker lock(&b.mutex);
        // Repeating the current state queues no signal, so an unchanged port never pushes an
        // urgent update.
        if (b.open == open) return;
        b.open = open;
    }
    later([this] { emit changed(true); });
}

void Status::setOnline(int bus, int address, bool online) {
    Bus& b = *m_buses[size_t(bus)];
    {
        QMutexLocker lock(&b.mutex);
        Terminal* t = b.terminal(address);
        if (!t || t->status.online == online) return;
        t->status.online = online;
    }
    later([this] { emit changed(true); });
}

void Status::stored(int bus, const StoredItem& item) {
    Bus& b = *m_buses[size_t(bus)];
    // Decides both which last-item slot is written and whether the item joins the recent-events
    // ring.
    const bool event = isEvent(item.kind);
    {
        QMutexLocker lock(&b.mutex);
        Terminal* t = b.terminal(item.address);
        if (!t) return;
        ++t->status.items[size_t(item.kind)];
        (event ? t->status.lastEvent : t->status.lastRecord) = item;
        b.dirty = true;
    }
    // Taken after the bus mutex is released, so the two locks never nest. The ring drops its
    // oldest entry to stay at kEvents.
    if (event) {
        QMutexLocker lock(&m_mutex);
        if (m_events.size() >= kEvents) m_events.removeFirst();
        m_events << item;
    }
    // The item is copied into the lambda, so the queued emit doesn't depend on the caller's
    // object.
    later([this, item, event] {
        if (event)
            emit eventAdded(item);
        else
            emit recordAdded(item);
    });
}

void Status::setClock(int bus, int address, const ClockStatus& clock) {
    Bus& b = *m_buses[size_t(bus)];
    QMutexLocker lock(&b.mutex);
    Terminal* t = b.terminal(address);
    if (!t) return;
    t->status.clock = clock;
    b.dirty = true;
}

void Status::setListSummary(int bus, int address, const QString& list,
                            const ListSummary& summary) {
    Bus& b = *m_buses[size_t(bus)];
    QMutexLocker lock(&b.mutex);
    Terminal* t = b.terminal(address);
    if (!t) return;
    (list == QLatin1String("meals") ? t->status.meals : t->status.cards) = summary;
    b.dirty = true;
}

namespace {
// The place of `name` in `names`, or -1.
template <size_t N>
int placeOf(const std::array<const char*, N>& names, const QString& name) {
    for (size_t i = 0; i < N; ++i)
        if (name == QLatin1String(names[i])) return int(i);
    return -1;
}
}  // namespace

void Status::listOperation(int bus, int address, const QString& list, const QString& op,
                           const QString& outcome) {
    // The names are resolved before locking. An unknown list, operation or outcome is dropped
    // without touching the counters.
    const int l = placeOf(kListNames, list);
    const int o = placeOf(kListOps, op);
    const int r = placeOf(kListOutcomes, outcome);
    if (l < 0 || o < 0 || r < 0) return;
    Bus& b = *m_buses[size_t(bus)];
    QMutexLocker lock(&b.mutex);
    Terminal* t = b.terminal(address);
    if (!t) return;
    ++t->status.listOperations[size_t(listOperationIndex(l, o, r))];
    b.dirty = true;
}

void Status::clockCorrected(int bus, int address, ClockCorrection outcome) {
    Bus& b = *m_buses[size_t(bus)];
    QMutexLocker lock(&b.mutex);
    Terminal* t = b.terminal(address);
    if (!t) return;
    ++t->status.corrections[size_t(outcome)];
    b.dirty = true;
}

void Status::setStoreError(const QString& error) {
    {
        QMutexLocker lock(&m_mutex);
        if (m_store.fault == error) return;
        m_store.fault = error;
    }
    later([this] { emit changed(true); });
}

void Status::notStored(ItemKind kind) {
    // Neither this nor addRemoved sets a dirty flag or queues a signal. Their counts show at the
    // next snapshot.
    QMutexLocker lock(&m_mutex);
    ++m_store.notStored[size_t(kind)];
}

void Status::setStoreSizeSource(std::function<qint64()> source) { m_storeSize = std::move(source); }

void Status::addRemoved(qint64 count) {
    QMutexLocker lock(&m_mutex);
    m_store.removed += count;
}

void Status::addSink(const QString& sink, std::function<qint64()> delivered) {
    QMutexLocker lock(&m_mutex);
    // A repeated name is ignored along with its delivered reader. This keeps m_sinks and
    // m_delivered aligned by index.
    for (const SinkStatus& s : m_sinks)
        if (s.name == sink) return;
    m_sinks << SinkStatus{sink, false, 0, 0, {}};
    m_delivered << std::move(delivered);
}

void Status::setSinkConnected(const QString& sink, bool connected) {
    {
        QMutexLocker lock(&m_mutex);
        auto it = std::find_if(m_sinks.begin(), m_sinks.end(),
                               [&sink](const SinkStatus& s) { return s.name == sink; });
        if (it == m_sinks.end() || it->connected == connected) return;
        it->connected = connected;
    }
    later([this] { emit changed(true); });
}

void Status::setSinkFailure(const QString& sink, const QString& failure) {
    {
        QMutexLocker lock(&m_mutex);
        auto it = std::find_if(m_sinks.begin(), m_sinks.end(),
                               [&sink](const SinkStatus& s) { return s.name == sink; });
        if (it == m_sinks.end() || it->failure == failure) return;
        it->failure = failure;
    }
    later([this] { emit changed(true); });
}

void Status::setBacklogSource(std::function<qint64(const QString&)> source) {
    m_backlog = std::move(source);
}

void Status::setHealthCheck(std::function<QString()> check) { m_healthCheck = std::move(check); }

void Status::start() { m_tick.start(); }

void Status::tick() {
    const qint64 now = clock().elapsed();
    bool any = false;
    for (const auto& bus : m_buses) {
        QMutexLocker lock(&bus->mutex);
        // Overwrites the oldest slot with now and each terminal's poll total. For example, ten
        // ticks after construction fill slots 1–10, leaving samples = 11 and nextSample = 0.
        const int slot = bus->nextSample;
        bus->sampleMs[size_t(slot)] = now;
        for (Terminal& t : bus->terminals) t.samplePolls[size_t(slot)] = t.status.polls;
        bus->nextSample = (slot + 1) % kSamples;
        bus->samples = qMin(bus->samples + 1, kSamples);
        // Clearing dirty here means each change raises at most one non-urgent changed per second.
        any = any || bus->dirty;
        bus->dirty = false;
    }
    if (any) emit changed(false);
}

StatusSnapshot Status::snapshot() const {
    StatusSnapshot s;
    s.gateway = m_gateway;
    s.startedMs = m_startedMs;
    s.timeMs = QDateTime::currentMSecsSinceEpoch();
    const qint64 now = clock().elapsed();
    for (const auto& bus : m_buses) {
        BusStatus b;
        QMutexLocker lock(&bus->mutex);
        b.name = bus->name;
        b.port = bus->port;
        b.open = bus->open;
        b.rtt = bus->rtt;
        b.rttBuckets = bus->rttBuckets;
        // The oldest sample: the next to be overwritten once the ring is full.
        const int oldest = bus->samples < kSamples ? 0 : bus->nextSample;
        const qint64 spanMs = now - bus->sampleMs[size_t(oldest)];
        for (const Terminal& t : bus->terminals) {
            TerminalStatus ts = t.status;
            // Below 100 ms the rate stays 0 rather than dividing by a tiny span. Example: 250
            // polls now and 50 at the oldest sample, over 10000 ms, give 200 × 1000 / 10000 = 20
            // polls per second.
            if (spanMs >= 100)
                ts.pollRate = double(ts.polls - t.samplePolls[size_t(oldest)]) * 1000.0 / spanMs;
            b.terminals << ts;
        }
        // Unlocked before busProblems so the bus thread isn't held while text is built.
        lock.unlock();
        s.problems << busProblems(b);
        s.buses << b;
    }
    QMutexLocker lock(&m_mutex);
    s.sinks = m_sinks;
    for (qsizetype i = 0; i < s.sinks.size(); ++i) {
        // m_delivered shares indices with m_sinks. A sink added without a reader keeps delivered
        // at 0.
        if (m_delivered[i]) s.sinks[i].delivered = m_delivered[i]();
        if (!s.sinks[i].failure.isEmpty())
            s.problems << QStringLiteral("%1: %2").arg(s.sinks[i].name, s.sinks[i].failure);
    }
    // m_events is oldest first, so walking it in reverse yields newest first.
    for (auto it = m_events.crbegin(); it != m_events.crend(); ++it) s.events << *it;
    s.store = m_store;
    if (!m_store.fault.isEmpty())
        s.problems << QStringLiteral("store: cannot write: ") + m_store.fault;
    // Released before the backlog, size and health callbacks run, so those callbacks can take time
    // without blocking feeds on m_mutex.
    lock.unlock();
    if (m_backlog) {
        for (SinkStatus& sink : s.sinks) {
            sink.backlog = m_backlog(sink.name);
            // A negative backlog is how the source says the outbox could not be read. It stays in
            // the snapshot and is also listed as a problem.
            if (sink.backlog < 0)
                s.problems
                    << QStringLiteral("store: the outbox of %1 cannot be read").arg(sink.name);
        }
    }
    if (m_storeSize) s.store.bytes = m_storeSize();
    if (m_healthCheck) {
        const QString problem = m_healthCheck();
        if (!problem.isEmpty()) s.problems << problem;
    }
    return s;
}

QList<ListSummaryAt> Status::listSummaries() const {
    QList<ListSummaryAt> out;
    for (const auto& bus : m_buses) {
        QMutexLocker lock(&bus->mutex);
        for (const Terminal& t : bus->terminals) {
            // Only summaries that have been set appear, cards before meals for each terminal.
            if (t.status.cards)
                out << ListSummaryAt{bus->name, t.status.address, QStringLiteral("cards"),
                                     *t.status.cards};
            if (t.status.meals)
                out << ListSummaryAt{bus->name, t.status.address, QStringLiteral("meals"),
                                     *t.status.meals};
        }
    }
    return out;
}

}  // namespace korvel::gateway
