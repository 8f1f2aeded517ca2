#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QTimer>

#include "sim/Faults.h"

namespace korvel::sim {

// Line timing. A pty delivers bytes at once whatever the speed; with pacing on, bytes leave at
// the line speed (10 bits a byte: start, 8 data, stop) and each reply waits the turnaround first.
struct Pacing {
    bool enabled = false;
    int baud = 115200;
    int turnaroundMs = 2;
};

// Writes replies to the line's file descriptor in order, chunk by chunk, honouring chunk delays
// and pacing with timers (never sleeping). A write that the line does not take (nobody reading
// a full pty) loses the bytes, as a real line would.
class LineWriter : public QObject {
    Q_OBJECT
public:
    explicit LineWriter(QObject* parent = nullptr);

    // The descriptor to write to; -1 stops writing and drops what is queued.
    void setFd(int fd);
    void setPacing(const Pacing& pacing) { m_pacing = pacing; }
    Pacing pacing() const { return m_pacing; }
    // Queues one reply's chunks after everything queued before.
    void send(const QList<WireChunk>& chunks);
    bool busy() const { return !m_queue.isEmpty(); }
    qint64 bytesDropped() const { return m_dropped; }

signals:
    // Every chunk of one reply has been handed to the line; `bytes` is all of them.
    void replyWritten(const QByteArray& bytes);

private:
    struct Item {
        QByteArray bytes;
        int delayMs = 0;
        bool firstOfReply = false;
        bool lastOfReply = false;
    };
    void startNext();
    void begin();
    void pump();
    void write(QByteArrayView bytes);
    void finishItem();

    int m_fd = -1;
    Pacing m_pacing;
    QList<Item> m_queue;
    QByteArray m_replyBytes;
    QTimer m_delay;
    QTimer m_pace;
    QElapsedTimer m_txClock;
    qsizetype m_txSent = 0;
    qint64 m_dropped = 0;
};

}  // namespace korvel::sim
