/*
 * Plays the far end of a pty for tests: a read notifier drains the master fd, records raw bytes
 * and feeds a request parser, and each complete request is recorded, signalled and answered. The
 * answer is the next queued script entry, or else the responder's. Its chunks are played in turn,
 * each after its own delay. Writes pass through an outgoing buffer that a write notifier drains
 * whenever the pty cannot take everything at once.
 */
#include "tests/support/ScriptedPeer.h"

#include <unistd.h>

#include <QSocketNotifier>
#include <cerrno>

#include "link/codec/FrameCodec.h"

namespace korvel::testsupport {

ScriptedPeer::ScriptedPeer(int masterFd, QObject* parent)
    : QObject(parent),
      m_fd(masterFd),
      m_notifier(new QSocketNotifier(masterFd, QSocketNotifier::Read, this)),
      m_writeNotifier(new QSocketNotifier(masterFd, QSocketNotifier::Write, this)) {
    connect(m_notifier, &QSocketNotifier::activated, this, &ScriptedPeer::onReadable);
    m_writeNotifier->setEnabled(false);
    connect(m_writeNotifier, &QSocketNotifier::activated, this, &ScriptedPeer::flushOutgoing);
}

void ScriptedPeer::enqueue(QList<Chunk> chunks) { m_script.append(std::move(chunks)); }

void ScriptedPeer::enqueueReply(quint8 address, const QByteArray& payload, int delayMs) {
    enqueue({Chunk{link::composeReply(address, payload), delayMs}});
}

QList<QByteArray> ScriptedPeer::payloads() const {
    QList<QByteArray> out;
    for (const auto& r : m_requests) out << r.payload;
    return out;
}

void ScriptedPeer::send(const QByteArray& bytes) {
    m_outgoing.append(bytes);
    flushOutgoing();
}

void ScriptedPeer::flushOutgoing() {
    while (!m_outgoing.isEmpty()) {
        const ssize_t n = ::write(m_fd, m_outgoing.constData(), size_t(m_outgoing.size()));
        if (n > 0) {
            // On a partial write, only the written bytes are dropped and the loop retries the
            // rest.
            m_outgoing.remove(0, n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && errno == EAGAIN) {
            // The pty is full; the write notifier sends the remainder later.
            break;
        } else {
            m_outgoing.clear();  // the pty is gone
        }
    }
    m_writeNotifier->setEnabled(!m_outgoing.isEmpty());
}

void ScriptedPeer::onReadable() {
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(m_fd, buf, sizeof buf);
        if (n <= 0) {
            // EIO: no slave is open; stop listening until the test ends.
            if (n < 0 && errno == EIO) m_notifier->setEnabled(false);
            break;
        }
        m_received.append(buf, n);
        m_parser.feed(QByteArrayView(buf, n));
    }
    // Parsing runs after the read loop, so several requests arriving in one read each get their
    // own answer, in order.
    while (auto request = m_parser.next()) {
        m_requests.append(*request);
        emit requestReceived(*request);
        // A script entry takes precedence over the responder, and each request uses up one entry,
        // even a silent one.
        if (!m_script.isEmpty())
            play(m_script.takeFirst());
        else if (m_responder)
            play(m_responder(*request));
    }
}

void ScriptedPeer::play(QList<Chunk> chunks) {
    if (chunks.isEmpty()) return;
    Chunk first = chunks.takeFirst();
    // Delays chain: chunks with delays 10 and 20 are sent at about 10 ms and 30 ms after the
    // request.
    auto rest = [this, chunks = std::move(chunks), bytes = first.bytes]() {
        send(bytes);
        play(chunks);
    };
    if (first.delayMs <= 0)
        rest();
    else
        QTimer::singleShot(first.delayMs, Qt::PreciseTimer, this, rest);
}

}  // namespace korvel::testsupport
