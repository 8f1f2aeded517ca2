#pragma once

#include <QByteArray>
#include <QDeadlineTimer>
#include <QMutex>
#include <QWaitCondition>
#include <optional>
#include <utility>

namespace korvel::host {

// A card's or keypad code's answer decided elsewhere: the bus thread, in its handler's
// answerRecord, waits for it until a deadline; another thread gives it. A decision for another
// event, or one given when no wait for its event runs (too late), is dropped. Thread-safe.
class RemoteDecision {
public:
    // Bus thread: waits until the decision for event `seq` of `address` is given, the deadline
    // passes or cancel(); the decision, or nothing (the caller sends its fallback).
    std::optional<QByteArray> await(int address, qint64 seq, QDeadlineTimer deadline);
    // Any thread: the decision for event `seq` of `address`; true when a wait took it.
    bool give(int address, qint64 seq, const QByteArray& record);
    // Any thread: ends the running wait and every later one at once (the bus is stopping).
    void cancel();

private:
    QMutex m_mutex;
    QWaitCondition m_given;
    bool m_waiting = false;
    int m_address = 0;
    qint64 m_seq = 0;
    std::optional<QByteArray> m_record;
    bool m_cancelled = false;
};

}  // namespace korvel::host
