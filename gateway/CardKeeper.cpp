/*
 * Routes source reads, terminal availability, the check schedule and per-terminal retry timers
 * into at most one CardApply per terminal at a time. onRead checks a source's CSV into a shared
 * CardSource and starts a Plan apply on each online terminal that uses that source; a terminal
 * coming online and each schedule tick start Count applies. apply submits the job to the bus
 * worker, whose slice callback reports audit rows and the summary to the status after every slice
 * and then posts finished back to the keeper's thread. finished keeps a stopped apply's refused
 * steps and uncertain count for a back-off retry, or clears them on success, and then starts an
 * apply asked for meanwhile.
 */
#include "gateway/CardKeeper.h"

#include "gateway/Status.h"

namespace korvel::gateway {

namespace {

// The job name given to submitJob and the list name under which summaries go to the status.
const QString kCards = QStringLiteral("cards");
// A source's faults said one by one up to this many, then only how many more.
constexpr qsizetype kFaultsSaid = 5;

}  // namespace

CardKeeper::CardKeeper(BusWorker& worker, Status* status, int statusIndex, CardOptions options)
    : m_worker(worker), m_status(status), m_statusIndex(statusIndex), m_options(options) {
    connect(&m_worker, &BusWorker::availabilityChanged, this, &CardKeeper::onAvailability);
    // Each tick asks every online terminal for a count; a terminal whose apply is still running
    // only queues it in pending.
    connect(&m_schedule, &QTimer::timeout, this, [this] {
        for (const auto& [address, t] : m_terminals)
            if (t.online) apply(address, ApplyStart::Count);
    });
}

CardKeeper::~CardKeeper() = default;

void CardKeeper::addSource(ListSource* source, const QList<int>& addresses) {
    // Qt parenting makes the keeper own the source, so it is deleted with the keeper.
    source->setParent(this);
    m_sources << source;
    connect(source, &ListSource::read, this,
            [this, source](const QByteArray& csv) { onRead(source, csv); });
    connect(source, &ListSource::unreadable, this, [this](const QString& why) {
        emit note(QStringLiteral("%1: cards: %2; the terminals keep what they hold")
                      .arg(m_worker.bus().name, why));
    });
    for (const int address : addresses) {
        // Creates the entry on first use; a terminal named again keeps its timer, back-off and
        // refused steps but now follows this source.
        Terminal& t = m_terminals[address];
        t.source = source;
        // stop() and apply() call retry without a null check, so each terminal gets its timer
        // here, once.
        if (!t.retry) {
            t.retry = std::make_unique<QTimer>();
            t.retry->setSingleShot(true);
            connect(t.retry.get(), &QTimer::timeout, this, [this, address] {
                // resume is true only on this path, so the stopped apply's refused steps are
                // passed on; an offline terminal is skipped because its return starts a Count
                // apply anyway.
                if (m_terminals[address].online) apply(address, ApplyStart::Plan, true);
            });
        }
        // Shown until the first apply reports, since no list may have been read yet.
        ListSummary waiting;
        waiting.source = source->name();
        waiting.state = QStringLiteral("waiting");
        show(address, waiting);
    }
}

void CardKeeper::start() {
    m_running = true;
    // checkS is in seconds, e.g. 3600 gives 3,600,000 ms; 0 or less starts no schedule.
    if (m_options.checkS > 0) m_schedule.start(m_options.checkS * 1000);
    for (ListSource* source : std::as_const(m_sources)) source->start();
}

void CardKeeper::stop() {
    m_running = false;
    m_schedule.stop();
    // Only timers stop; a running apply goes on, but m_running false makes apply() refuse new ones
    // and finished() start no retry.
    for (auto& entry : m_terminals) entry.second.retry->stop();
}

void CardKeeper::onRead(ListSource* source, const QByteArray& csv) {
    auto list = std::make_shared<CardSource>();
    list->name = source->name();
    list->plan = protocol::planImportOnce(list->name, csv, QStringLiteral("add-card"));
    const QStringList& errors = list->plan.errors;
    // With 8 faults, the first 5 are noted one by one and the next note says 3 more rows were left
    // out.
    for (qsizetype i = 0; i < qMin(errors.size(), kFaultsSaid); ++i)
        emit note(QStringLiteral("%1: cards: %2 (left out)").arg(m_worker.bus().name, errors[i]));
    if (errors.size() > kFaultsSaid)
        emit note(QStringLiteral("%1: cards: %2 more rows of %3 left out for a fault")
                      .arg(m_worker.bus().name)
                      .arg(errors.size() - kFaultsSaid)
                      .arg(list->name));
    // An unreadable read leaves m_lists as it was, so later counts and retries still use the last
    // readable list.
    if (!list->plan.readable) {
        emit note(QStringLiteral("%1: cards: %2 is no card list; the terminals keep what they hold")
                      .arg(m_worker.bus().name, list->name));
        return;
    }
    // Running applies hold their own pointer to the old list, so replacing it here does not change
    // them.
    m_lists[source] = list;
    for (auto& [address, t] : m_terminals)
        if (t.source == source && t.online) apply(address, ApplyStart::Plan);
}

void CardKeeper::onAvailability(const QString&, int address, bool online) {
    const auto it = m_terminals.find(address);
    if (it == m_terminals.end()) return;
    // Going offline only records the flag; an apply already running is not stopped here.
    it->second.online = online;
    // Back (or there at the start): whatever happened meanwhile is found by a count.
    if (online) apply(address, ApplyStart::Count);
}

void CardKeeper::apply(int address, ApplyStart start, bool resume) {
    Terminal& t = m_terminals[address];
    const std::shared_ptr<const CardSource> list = m_lists.value(t.source);
    // With no readable list yet there is nothing to plan; onRead starts the applies once one
    // arrives.
    if (!m_running || !list) return;
    if (t.running) {
        // One request is queued per terminal: a Count replaces a queued Plan, but a Plan never
        // replaces a queued Count, since a Count apply plans after counting.
        if (!t.pending || start == ApplyStart::Count) t.pending = start;
        return;
    }
    t.running = true;
    // This apply takes over from a pending retry, so the timer must not start a second one.
    t.retry->stop();
    auto job = std::make_shared<CardApply>(m_worker.bus().name, address, list, start,
                                           resume ? t.refused : QSet<QByteArray>{}, t.uncertain);
    Status* status = m_status;
    const int index = m_statusIndex;
    // Runs on the bus thread, so it captures the status pointer and index by value instead of
    // reading members of the keeper.
    const auto report = [job, address, status, index] {
        if (!status) return;
        for (const AuditRow& row : job->takeKept())
            status->listOperation(index, address, row.list, row.op, row.outcome);
        status->setListSummary(index, address, kCards, job->summary());
    };
    const QString lost = QStringLiteral("%1: the port is gone; nothing was sent")
                             .arg(m_worker.bus().port);
    m_worker.submitJob(
        kCards,
        [this, job, address, report](BusWorker::Slice& s) {
            // Runs on the bus thread; once the apply is over, finished is queued to the keeper's
            // thread so Terminal state is touched only there.
            const bool over = job->slice(s);
            report();
            if (over)
                QMetaObject::invokeMethod(
                    this, [this, job, address] { finished(address, job, std::nullopt); },
                    Qt::QueuedConnection);
            return over;
        },
        [this, job, address, report, lost](WorkRefusal why) {
            // The port went between two slices (this runs on the bus thread once the apply had
            // a slice): no request failed, so the trail is told why the apply stops.
            if (why == WorkRefusal::PortLost && job->portLost(lost)) report();
            QMetaObject::invokeMethod(
                this, [this, job, address, why] { finished(address, job, why); },
                Qt::QueuedConnection);
        });
}

void CardKeeper::finished(int address, const std::shared_ptr<CardApply>& job,
                          std::optional<WorkRefusal> refusal) {
    Terminal& t = m_terminals[address];
    t.running = false;
    emit applied();
    ListSummary summary = job->summary();
    // Stopped either by the worker refusing the job or by the apply itself.
    const bool stopped = refusal || job->stopped();
    // The worker refused a job that had not stopped, so its own summary would not say why; the
    // refusal's name is shown instead.
    if (refusal && !job->stopped()) {
        summary.state = QStringLiteral("stopped");
        summary.detail = QString::fromLatin1(workRefusalName(*refusal));
    }
    show(address, summary);
    if (stopped) {
        t.refused = job->refused();
        t.uncertain = job->uncertain();
        // The wait grows with each stop from kRetryFirstMs toward kRetryCapMs; the note rounds
        // down, e.g. 5000 ms is said as 5 s.
        const int waitMs = t.backoff.next();
        emit note(QStringLiteral("%1: cards: stopped (%2); going on where it stopped in %3 s or "
                                 "when the terminal is back")
                      .arg(who(address), summary.detail)
                      .arg(waitMs / 1000));
        if (m_running) t.retry->start(waitMs);
    } else {
        // A finished apply resets the back-off and forgets refused and uncertain steps, so the
        // next stop retries from the first wait with nothing skipped.
        t.backoff.reset();
        t.refused.clear();
        t.uncertain = 0;
        if (summary.reloaded || summary.refused > 0)
            emit note(QStringLiteral("%1: cards: %2").arg(who(address), summary.detail));
    }
    // After a stop the queued request stays in pending; the retry or the terminal's return starts
    // an apply instead, and the request runs once an apply finishes cleanly.
    if (t.pending && !stopped) {
        const ApplyStart next = *t.pending;
        t.pending.reset();
        apply(address, next);
    }
}

void CardKeeper::show(int address, const ListSummary& summary) {
    if (m_status) m_status->setListSummary(m_statusIndex, address, kCards, summary);
}

QString CardKeeper::who(int address) const {
    return QStringLiteral("%1: %2").arg(m_worker.bus().name).arg(address);
}

}  // namespace korvel::gateway
