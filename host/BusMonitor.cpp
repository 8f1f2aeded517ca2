#include "host/BusMonitor.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QTimer>
#include <algorithm>
#include <cmath>

#include "link/FrameCodec.h"
#include "link/RuntimeError.h"
#include "protocol/PollReply.h"
#include "protocol/Vocabulary.h"

namespace korvel::host {

namespace {

using protocol::PollEventKind;

// Nearest-rank percentile of sorted samples; 0 for none.
double percentile(const QList<double>& sorted, double p) {
    if (sorted.isEmpty()) return 0;
    const qsizetype rank = qsizetype(std::ceil(p / 100.0 * double(sorted.size())));
    return sorted[std::clamp<qsizetype>(rank, 1, sorted.size()) - 1];
}

bool portGone(int number) { return number == link::PortIoError || number == link::PortNotOpen; }

}  // namespace

const char* eventKindName(EventKind kind) {
    switch (kind) {
        case EventKind::Card:
            return "card";
        case EventKind::Keypad:
            return "keypad";
        case EventKind::Log:
            return "log";
        case EventKind::ClockFault:
            return "clock-fault";
        case EventKind::Refused:
            return "refused";
        case EventKind::Lost:
            return "lost";
        case EventKind::Back:
            return "back";
        case EventKind::PortLost:
            return "port-lost";
        case EventKind::PortBack:
            return "port-back";
    }
    return "card";
}

BusMonitor::BusMonitor(link::SerialPort& port, link::Link& link, MonitorOptions options)
    : m_port(port),
      m_link(link),
      m_options(std::move(options)),
      m_reopener(port, m_options.reconnectMs) {}

void BusMonitor::stop() {
    m_stopping = true;
    m_reopener.cancel();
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

    RoundInfo round;
    qsizetype index = 0;
    int polledThisRound = 0;
    while (!m_stopping && !m_terminals.isEmpty()) {
        if (!m_port.isOpen() && !recoverPort(link::PortNotOpen)) break;
        Terminal& t = m_terminals[index];
        PollAnswer answer = PollAnswer::NotPolled;
        if (m_betweenPolls) {
            m_betweenPolls();
            if (m_stopping) break;
        }
        if (!t.lost || m_clock.elapsed() >= t.dueMs) {
            try {
                answer = poll(t);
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
        if (m_onRound && !m_onRound(round)) break;
        // Every round names every terminal: the map is overwritten, not rebuilt, each round.
        if (!round.lost.isEmpty()) round.lost.clear();
        // Timers and signals due since the last wait; a round of lost terminals waits for the
        // first of them to be due instead of spinning.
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
    const qint64 now = outcome.sentAtMs + outcome.elapsedUs / 1000;
    if (!outcome.ok()) {
        ++t.stats.failures[outcome.resultCode];
        t.last = PollAnswer::Failed;
        if (++t.streak >= m_options.lostAfter) {
            if (!t.lost) emitEvent({now, t.stats.address, EventKind::Lost, {}, outcome.resultCode});
            t.lost = true;
            t.dueMs = m_clock.elapsed() + m_options.backoffMs;
        }
        return PollAnswer::Failed;
    }
    t.rtts << outcome.rttMs();
    t.streak = 0;
    if (t.lost) {
        t.lost = false;
        emitEvent({now, t.stats.address, EventKind::Back, {}, 0});
    }
    const PollAnswer before = t.last;
    const protocol::PollEvent event = protocol::decodePoll(outcome.reply);
    switch (event.kind) {
        case PollEventKind::Nothing:
            t.last = PollAnswer::Nothing;
            break;
        case PollEventKind::Card:
            t.last = onEvent(t, EventKind::Card, event.body, now);
            break;
        case PollEventKind::Keypad:
            t.last = onEvent(t, EventKind::Keypad, event.body, now);
            break;
        case PollEventKind::Log:
            t.last = onEvent(t, EventKind::Log, event.body, now);
            break;
        // A faulty clock or a refusal is answered to every poll: reported when it begins.
        case PollEventKind::ClockFault:
            t.last = PollAnswer::ClockFault;
            if (before != t.last) emitEvent({now, t.stats.address, EventKind::ClockFault, {}, 0});
            break;
        case PollEventKind::Unknown:
            t.last = PollAnswer::Refused;
            if (before != t.last)
                emitEvent({now, t.stats.address, EventKind::Refused, outcome.reply, 0});
            break;
    }
    return t.last;
}

PollAnswer BusMonitor::onEvent(Terminal& t, EventKind kind, const QByteArray& body, qint64 timeMs) {
    const MonitorEvent event{timeMs, t.stats.address, kind, body, 0};
    if (m_onRecord && !m_onRecord(event, &m_error)) {
        if (m_error.isEmpty()) m_error = QStringLiteral("the record could not be stored");
        return PollAnswer::Event;
    }
    emitEvent(event);
    switch (kind) {
        case EventKind::Log:
            acknowledge(t);
            break;
        case EventKind::Card:
            answer(t, event, body);
            break;
        default:
            answer(t, event, protocol::keypadText(body));
            break;
    }
    return PollAnswer::Event;
}

void BusMonitor::answer(Terminal& t, const MonitorEvent& event, const QByteArray& text) {
    link::Request request;
    request.address = t.stats.address;
    QByteArray record = protocol::answerRecord(m_options.answerText.value_or(text));
    if (m_onAnswer) record = m_onAnswer(event, record);
    request.payload = char(protocol::code::kAnswer) + record;
    // The text is cut to what one frame holds rather than refused by the link.
    request.payload.truncate(link::kMaxPayload);
    request.timeoutMs = m_options.timeoutMs;
    if (!m_link.send(request).ok()) ++t.stats.answerFailures;
}

void BusMonitor::acknowledge(Terminal& t) {
    link::Request request;
    request.address = t.stats.address;
    request.payload = QByteArray(1, char(protocol::code::kAck));
    request.awaitReply = false;
    request.timeoutMs = 0;  // no reply comes, and the terminal needs no pause before the next poll
    try {
        m_link.send(request);
    } catch (const link::RuntimeError&) {
        if (m_onAcknowledged) m_onAcknowledged(t.stats.address, false);
        throw;
    }
    if (m_onAcknowledged) m_onAcknowledged(t.stats.address, true);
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
    return true;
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
    if (m_onEvent) m_onEvent(event);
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
        QList<double> sorted = t.rtts;
        std::sort(sorted.begin(), sorted.end());
        stats.rttP50Ms = percentile(sorted, 50);
        stats.rttP95Ms = percentile(sorted, 95);
        stats.rttP99Ms = percentile(sorted, 99);
        for (auto it = stats.events.cbegin(); it != stats.events.cend(); ++it)
            s.eventsByKind[it.key()] += it.value();
        for (auto it = stats.failures.cbegin(); it != stats.failures.cend(); ++it)
            s.failuresByCode[it.key()] += it.value();
        s.terminals << stats;
    }
    return s;
}

}  // namespace korvel::host
