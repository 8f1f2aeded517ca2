/*
 * Keeps one waiting slot under a mutex. await publishes the event it waits for and sleeps on the
 * condition. give fills the slot only for that event, and cancel wakes the waiter for good.
 */
#include "host/RemoteDecision.h"

namespace korvel::host {

std::optional<QByteArray> RemoteDecision::await(int address, qint64 seq, QDeadlineTimer deadline) {
    QMutexLocker lock(&m_mutex);
    m_waiting = true;
    m_address = address;
    m_seq = seq;
    m_record.reset();
    while (!m_record && !m_cancelled && !deadline.hasExpired()) m_given.wait(&m_mutex, deadline);
    m_waiting = false;
    return std::exchange(m_record, std::nullopt);
}

bool RemoteDecision::give(int address, qint64 seq, const QByteArray& record) {
    QMutexLocker lock(&m_mutex);
    // A second give for the same event is refused once the slot holds a record.
    if (!m_waiting || address != m_address || seq != m_seq || m_record) return false;
    m_record = record;
    m_given.wakeAll();
    return true;
}

void RemoteDecision::cancel() {
    QMutexLocker lock(&m_mutex);
    m_cancelled = true;
    m_given.wakeAll();
}

}  // namespace korvel::host
