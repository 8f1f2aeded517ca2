#include "host/BusMonitor.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QTimer>

#include "link/codec/FrameCodec.h"
#include "link/port/RuntimeError.h"
#include "protocol/PollReply.h"
#include "protocol/Vocabulary.h"

namespace korvel::host {

namespace {

bool portGone(int number) { return number == link::PortIoError || number == link::PortNotOpen; }

}  // namespace

const char* failureSeenText(FailureSeen seen) {
    switch (seen) {
        case FailureSeen::None:
            break;
        case FailureSeen::Silence:
            return "silence";
        case FailureSeen::NotAFrame:
            return "bytes that were not a frame";
    }
    return "";
}

BusMonitor::BusMonitor(link::SerialPort& port, link::Link& link, MonitorOptions options)
    : m_port(port),
      m_link(link),
      m_options(std::move(options)),
      m_reopener(port, m_options.reconnectMs, m_options.reconnectMaxMs),
      m_quiet(port) {
    QObject::connect(
        &m_reopener, &PortReopener::openFailed,
        [this](int number, const QString& words) { m_handler->portOpenFailed(number, words); });
}

void BusMonitor::stop() {
    m_stopping = true;
    m_reopener.cancel();
    m_quiet.cancel();
    if (m_idle.isRunning()) m_idle.exit();
}

MonitorSummary BusMonitor::run() {
    m_terminals.clear();
    for (const int address : m_options.addresses) {
        Terminal t;
        t.stats.address = address;
        m_terminals << t;
    }
    m_stopping = false;
    m_reopener.reset();
    m_polls = 0;
    m_portLosses = 0;
    m_errorNumber = 0;
    m_error.clear();
    m_clock.start();
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, [this] { stop(); });
    if (m_options.durationMs > 0) deadline.start(int(qMin<qint64>(m_options.durationMs, INT_MAX)));
    // A terminal may still be answering a host that ran before this one.
    if (m_options.quietStart) settle(QuietLine::openGapMs(m_options.baud));

    RoundInfo round;
    qsizetype index = 0;
    int polledThisRound = 0;
    while (!m_stopping && !m_terminals.isEmpty()) {
        if (!m_port.isOpen() && !recoverPort(link::PortNotOpen)) break;
        Terminal& t = m_terminals[index];
        PollAnswer answer = PollAnswer::NotPolled;
        m_handler->betweenPolls();
        if (m_stopping) break;
        if (m_clock.elapsed() >= t.dueMs) {
            const qint64 startedMs = m_clock.elapsed();
            try {
                answer = poll(t);
                const bool again =
                    m_options.pollAgainAfterRecord && answer == PollAnswer::Event;
                if (!t.lost) t.dueMs = again ? startedMs : startedMs + m_options.intervalMs;
                m_handler->pollDone({t.stats.address, answer, t.lastResult, t.lastElapsedUs});
            } catch (const link::RuntimeError& e) {
                if (!portGone(e.number())) throw;
                if (!recoverPort(e.number())) break;
                continue;  // the same terminal again, now that the port is back
            }
            ++polledThisRound;
            if (!m_error.isEmpty()) break;
            if (m_options.maxPolls > 0 && m_polls >= m_options.maxPolls) break;
        }
        round.answers[t.stats.address] = answer;
        if (++index < m_terminals.size()) continue;
        index = 0;
        for (const Terminal& each : m_terminals)
            if (each.lost) round.lost.insert(each.stats.address);
        if (!m_handler->roundDone(round)) break;
        // Every round names every terminal: the map is overwritten, not rebuilt, each round.
        if (!round.lost.isEmpty()) round.lost.clear();
        // Timers and signals due since the last wait; a round in which no terminal was due (lost,
        // or polled less than intervalMs ago) waits for the first of them instead of spinning.
        QCoreApplication::processEvents();
        if (polledThisRound == 0) idleUntilDue();
        polledThisRound = 0;
    }
    return summary();
}

PollAnswer BusMonitor::poll(Terminal& t) {
    link::Request request;
    request.address = t.stats.address;
    request.payload = QByteArray(1, char(protocol::code::kPoll));
    request.timeoutMs = m_options.timeoutMs;
    const link::Outcome outcome = m_link.send(request);
    ++m_polls;
    ++t.stats.polls;
    t.lastResult = outcome.resultCode;
    t.lastElapsedUs = outcome.elapsedUs;
    const qint64 now = outcome.sentAtMs + outcome.elapsedUs / 1000;
    if (!outcome.ok()) {
        ++t.stats.failures[outcome.resultCode];
        t.last = PollAnswer::Failed;
        const bool bytes = !outcome.received.isEmpty();
        t.stats.lastFailure = bytes ? FailureSeen::NotAFrame : FailureSeen::Silence;
        // The rest of a garbled reply, or a reply out of turn, must end before the next request.
        if (bytes) settle();
        if (t.streak++ == 0) t.streakStartMs = m_clock.elapsed();
        t.stats.streak = t.streak;
        t.stats.streakMs = m_clock.elapsed() - t.streakStartMs;
        // Failures in a row within less than one time-out are one disturbance (a burst of noise,
        // a terminal still talking to a host that died), not a terminal gone.
        if (t.streak >= m_options.lostAfter && t.stats.streakMs >= m_options.timeoutMs) {
            if (!t.lost)
                emitEvent(
                    {now, t.stats.address, EventKind::Lost, outcome.received, outcome.resultCode});
            t.lost = true;
            t.dueMs = m_clock.elapsed() + m_options.backoffMs;
        }
        return PollAnswer::Failed;
    }
    t.stats.rtt.add(outcome.elapsedUs);
    t.streak = 0;
    t.stats.streak = 0;
    t.stats.streakMs = 0;
    if (t.lost) {
        t.lost = false;
        emitEvent({now, t.stats.address, EventKind::Back, {}, 0});
    }
    const PollAnswer before = t.last;
    const std::optional<MonitorEvent> event = pollEvent(t.stats.address, outcome);
    if (!event) {
        t.last = PollAnswer::Nothing;
        return t.last;
    }
    switch (event->kind) {
        // A faulty clock or a refusal is answered to every poll: reported when it begins.
        case EventKind::ClockFault:
            t.last = PollAnswer::ClockFault;
            if (before != t.last) emitEvent(*event);
            break;
        case EventKind::Refused:
            t.last = PollAnswer::Refused;
            if (before != t.last) emitEvent(*event);
            break;
        default:
            t.last = onEvent(t, *event);
            break;
    }
    return t.last;
}

// A card, keypad code or log record: stored by the handler first, then answered (with the
// handler's answer record) or acknowledged as the answer policy says.
PollAnswer BusMonitor::onEvent(Terminal& t, const MonitorEvent& event) {
    if (!m_handler->record(event, &m_error)) {
        if (m_error.isEmpty()) m_error = QStringLiteral("the record could not be stored");
        return PollAnswer::Event;
    }
    if (event.kind == EventKind::Log && !m_handler->mayAcknowledge(event)) return PollAnswer::Event;
    emitEvent(event);
    std::optional<HostResponse> response = responseTo(event.kind, event.body, m_options.answerText);
    if (!response) return PollAnswer::Event;
    if (response->awaitReply) {
        const QByteArray record = m_handler->answerRecord(event, response->payload.mid(1));
        response->payload = (char(protocol::code::kAnswer) + record).left(link::kMaxPayload);
        answer(t, response->payload);
    } else {
        acknowledge(t, response->payload);
    }
    return PollAnswer::Event;
}

void BusMonitor::answer(Terminal& t, const QByteArray& payload) {
    link::Request request;
    request.address = t.stats.address;
    request.payload = payload;
    request.timeoutMs = m_options.timeoutMs;
    const link::Outcome outcome = m_link.send(request);
    if (outcome.ok()) return;
    ++t.stats.answerFailures;
    if (!outcome.received.isEmpty()) settle();
}

void BusMonitor::acknowledge(Terminal& t, const QByteArray& payload) {
    link::Request request;
    request.address = t.stats.address;
    request.payload = payload;
    request.awaitReply = false;
    request.timeoutMs = 0;  // no reply comes, and the terminal needs no pause before the next poll
    try {
        m_link.send(request);
    } catch (const link::RuntimeError&) {
        m_handler->acknowledged(t.stats.address, false);
        throw;
    }
    m_handler->acknowledged(t.stats.address, true);
}

bool BusMonitor::recoverPort(int errorNumber) {
    ++m_portLosses;
    emitEvent({QDateTime::currentMSecsSinceEpoch(), 0, EventKind::PortLost, {}, errorNumber});
    if (!m_options.reconnect) {
        m_errorNumber = errorNumber;
        return false;
    }
    m_port.close();
    if (!m_reopener.waitForPort()) return false;
    emitEvent({QDateTime::currentMSecsSinceEpoch(), 0, EventKind::PortBack, {}, 0});
    settle(QuietLine::openGapMs(m_options.baud));
    return true;
}

// Waits for a quiet line (gapMs; 0: the gap after a reply) before the next request, at most
// one time-out.
void BusMonitor::settle(int gapMs) {
    if (m_stopping) return;
    m_quiet.wait(gapMs ? gapMs : QuietLine::gapMs(m_options.baud), m_options.timeoutMs);
}

void BusMonitor::idleUntilDue() {
    qint64 due = m_clock.elapsed() + m_options.backoffMs;
    for (const Terminal& t : m_terminals) due = qMin(due, t.dueMs);
    const qint64 wait = due - m_clock.elapsed();
    if (wait <= 0 || m_stopping) return;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &m_idle, [this] { m_idle.exit(); });
    timer.start(int(wait));
    m_idle.exec();
}

void BusMonitor::emitEvent(const MonitorEvent& event) {
    if (event.address) {
        for (Terminal& t : m_terminals)
            if (t.stats.address == event.address) ++t.stats.events[eventKindName(event.kind)];
    }
    m_handler->onEvent(event);
}

MonitorSummary BusMonitor::summary() const {
    MonitorSummary s;
    s.polls = m_polls;
    s.seconds = double(m_clock.nsecsElapsed()) / 1e9;
    s.pollsPerSecond = s.seconds > 0 ? double(m_polls) / s.seconds : 0;
    s.portLosses = m_portLosses;
    s.errorNumber = m_errorNumber;
    s.error = m_error;
    for (const Terminal& t : m_terminals) {
        TerminalStats stats = t.stats;
        stats.rttP50Ms = stats.rtt.percentileMs(50);
        stats.rttP95Ms = stats.rtt.percentileMs(95);
        stats.rttP99Ms = stats.rtt.percentileMs(99);
        for (auto it = stats.events.cbegin(); it != stats.events.cend(); ++it)
            s.eventsByKind[it.key()] += it.value();
        for (auto it = stats.failures.cbegin(); it != stats.failures.cend(); ++it)
            s.failuresByCode[it.key()] += it.value();
        s.terminals << stats;
    }
    return s;
}

}  // namespace korvel::host
