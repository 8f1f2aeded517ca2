/*
 * Writes queued reply chunks to a descriptor, driven only by two timers: a single-shot delay
 * before each chunk and, with pacing on, a repeating pace timer that releases bytes as line time
 * passes. send appends chunks and starts the chain when idle. startNext, begin, then pump or
 * write, then finishItem form a loop over the head of the queue until it is empty. All bytes of a
 * reply gather in m_replyBytes and are emitted with its last chunk.
 */
#include "sim/LineWriter.h"

#include <unistd.h>

namespace korvel::sim {

LineWriter::LineWriter(QObject* parent) : QObject(parent) {
    m_delay.setSingleShot(true);
    m_delay.setTimerType(Qt::PreciseTimer);
    m_pace.setTimerType(Qt::PreciseTimer);
    connect(&m_delay, &QTimer::timeout, this, &LineWriter::begin);
    connect(&m_pace, &QTimer::timeout, this, &LineWriter::pump);
}

void LineWriter::setFd(int fd) {
    m_fd = fd;
    if (fd >= 0) return;
    m_delay.stop();
    m_pace.stop();
    m_queue.clear();
    m_replyBytes.clear();
}

void LineWriter::send(const QList<WireChunk>& chunks) {
    if (chunks.isEmpty() || m_fd < 0) return;
    const bool idle = m_queue.isEmpty();
    for (qsizetype i = 0; i < chunks.size(); ++i)
        m_queue.append({chunks[i].bytes, chunks[i].delayMs, i == 0, i == chunks.size() - 1});
    if (idle) startNext();
}

void LineWriter::startNext() {
    if (m_queue.isEmpty()) return;
    const Item& item = m_queue.first();
    const int wait =
        item.delayMs + (item.firstOfReply && m_pacing.enabled ? m_pacing.turnaroundMs : 0);
    if (wait > 0)
        m_delay.start(wait);
    else
        begin();
}

void LineWriter::begin() {
    if (!m_pacing.enabled) {
        write(m_queue.first().bytes);
        finishItem();
        return;
    }
    m_txClock.start();
    m_txSent = 0;
    // A byte is 10 bits, so at 115200 bit/s it takes about 0.087 ms; the timer then runs at its 1
    // ms floor and pump releases several bytes per tick.
    const double byteMs = 10000.0 / qMax(1, m_pacing.baud);
    m_pace.start(qMax(1, int(byteMs)));
}

// Writes every byte whose time on the line has ended: byte k leaves when k + 1 byte times are over.
void LineWriter::pump() {
    const QByteArray& bytes = m_queue.first().bytes;
    const double bytesPerNs = m_pacing.baud / 10.0 / 1e9;
    const qsizetype due = qMin(bytes.size(), qsizetype(m_txClock.nsecsElapsed() * bytesPerNs));
    if (due > m_txSent) {
        write(QByteArrayView(bytes).sliced(m_txSent, due - m_txSent));
        m_txSent = due;
    }
    if (m_txSent == bytes.size()) {
        m_pace.stop();
        finishItem();
    }
}

void LineWriter::write(QByteArrayView bytes) {
    m_replyBytes.append(bytes);
    const ssize_t n = m_fd < 0 ? -1 : ::write(m_fd, bytes.data(), size_t(bytes.size()));
    // A failed write counts all its bytes as dropped and a short write counts the rest, while
    // m_replyBytes records them all.
    m_dropped += bytes.size() - qMax<ssize_t>(n, 0);
}

void LineWriter::finishItem() {
    const Item item = m_queue.takeFirst();
    if (item.lastOfReply) emit replyWritten(std::exchange(m_replyBytes, {}));
    startNext();
}

}  // namespace korvel::sim
