#include "host/LogCollector.h"

#include <algorithm>

namespace korvel::host {

namespace {

// A terminal that refuses this many polls in a row, over at least one time-out, gives nothing
// more this run; one refusal may be a request garbled on the line and ends nothing.
constexpr int kRefusalsToGiveUp = 3;

}  // namespace

LogCollector::LogCollector(link::SerialPort& port, link::Link& link, CollectOptions options)
    : m_options(std::move(options)), m_monitor(port, link, m_options.monitor) {
    m_monitor.setHandler(this);
}

void LogCollector::acknowledged(int address, bool delivered) {
    if (delivered) m_unconfirmed.remove(address);
}

void LogCollector::onEvent(const MonitorEvent& e) {
    // An acknowledgement handed to a port that then vanished may never have left the adapter:
    // after a reconnect every terminal's last row is unconfirmed again.
    if (e.kind == EventKind::PortBack)
        for (auto it = m_lastRecord.cbegin(); it != m_lastRecord.cend(); ++it)
            m_unconfirmed.insert(it.key());
    if (m_onEvent) m_onEvent(e);
}

CollectResult LogCollector::run() {
    m_result = {};
    QString error;
    if (!m_file.open(m_options.outPath, &error)) {
        m_result.fileError = true;
        m_result.error = error;
        return m_result;
    }
    m_result.tornBytesDropped = m_file.droppedBytes();
    m_result.lastSeq = m_file.tail().lastSeq;
    m_lastRecord = m_file.tail().lastRecord;
    m_unconfirmed.clear();
    for (auto it = m_lastRecord.cbegin(); it != m_lastRecord.cend(); ++it)
        m_unconfirmed.insert(it.key());
    m_lastAnswer.clear();
    m_refusals.clear();
    m_refusedSince.clear();
    m_lost.clear();
    m_clock.start();
    m_result.monitor = m_monitor.run();
    m_file.close();
    if (!m_result.monitor.error.isEmpty()) {
        m_result.fileError = true;
        m_result.error = m_result.monitor.error;
    }
    for (auto it = m_lastAnswer.cbegin(); it != m_lastAnswer.cend(); ++it)
        if (it.value() == PollAnswer::ClockFault)
            m_result.clockFaults << it.key();
        else if (it.value() == PollAnswer::Refused)
            m_result.refusing << it.key();
    if (m_options.follow) m_result.complete = false;  // a follow run ends only when stopped
    m_result.unreachable = QList<int>(m_lost.cbegin(), m_lost.cend());
    std::sort(m_result.unreachable.begin(), m_result.unreachable.end());
    return m_result;
}

bool LogCollector::record(const MonitorEvent& event, QString* error) {
    if (event.kind == EventKind::Log && m_unconfirmed.contains(event.address)) {
        m_unconfirmed.remove(event.address);
        // Stored before, then the kill or the vanished port came before its acknowledgement.
        if (m_lastRecord.value(event.address) == event.body) {
            ++m_result.duplicatesSkipped;
            return true;
        }
    }
    LogRow row;
    row.receivedMs = event.timeMs;
    row.address = event.address;
    row.kind = eventKindName(event.kind);
    row.seq = m_result.lastSeq + 1;
    row.record = event.body;
    if (!m_file.append(formatLogRow(row), error)) return false;
    m_result.lastSeq = row.seq;
    ++m_result.written;
    ++m_result.writtenByKind[row.kind];
    if (event.kind == EventKind::Log) {
        m_lastRecord[event.address] = event.body;
        m_unconfirmed.insert(event.address);
    }
    return true;
}

bool LogCollector::roundDone(const RoundInfo& round) {
    m_lost = round.lost;
    bool done = true;
    for (auto it = round.answers.cbegin(); it != round.answers.cend(); ++it) {
        const PollAnswer answer = it.value();
        if (answer != PollAnswer::NotPolled) m_lastAnswer[it.key()] = answer;
        int& refusals = m_refusals[it.key()];
        if (answer != PollAnswer::NotPolled)
            refusals = answer == PollAnswer::Refused ? refusals + 1 : 0;
        if (answer == PollAnswer::Refused && refusals == 1)
            m_refusedSince[it.key()] = m_clock.elapsed();
        const bool givenUp =
            refusals >= kRefusalsToGiveUp &&
            m_clock.elapsed() - m_refusedSince.value(it.key()) >= m_options.monitor.timeoutMs;
        const bool drained =
            answer == PollAnswer::Nothing || answer == PollAnswer::ClockFault || givenUp;
        if (!drained && !round.lost.contains(it.key())) done = false;
    }
    m_result.complete = done && round.lost.isEmpty();
    return m_options.follow || !done;
}

}  // namespace korvel::host
