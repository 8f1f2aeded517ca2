#pragma once

#include <QByteArray>
#include <QMap>
#include <QSet>
#include <QString>

#include "host/MonitorEvent.h"

namespace korvel::host {

// How a terminal answered in one round.
enum class PollAnswer { NotPolled, Nothing, Event, ClockFault, Refused, Failed };

// One poll as it went, for live counters: how the terminal answered, the link's result code
// (1000 for a valid reply) and the round trip.
struct PollDone {
    int address = 0;
    PollAnswer answer = PollAnswer::NotPolled;
    int resultCode = 0;
    qint64 elapsedUs = 0;
};

struct RoundInfo {
    QMap<int, PollAnswer> answers;
    QSet<int> lost;  // terminals lost at the end of the round
};

// What a host does at each step of BusMonitor::run(). Every function is called on the thread
// that runs run(), never from elsewhere, and the monitor waits for it: a slow one delays the bus.
// Each has a default that does nothing (or accepts), so a host overrides only what it needs.
//
// Order, for each terminal's turn in a round:
//   1. betweenPolls()                  - before the poll, also when the terminal is not yet due
//   2. the poll goes out
//   3. record(event)                   - a card, keypad code or log record, before anything else
//      mayAcknowledge(event)           - a log record: whether it is kept; if not, steps 4 and 5
//                                        are left out and the terminal keeps it
//   4. onEvent(event)                  - the same event, once stored
//   5. answerRecord(event, record)     - a card or keypad code: the answer record to send
//      or acknowledged(address, ok)    - a log record: after its acknowledgement went out
//   6. pollDone(poll)                  - every poll that reached the terminal
// After every terminal's turn: roundDone(round). onEvent also reports, as they happen, a terminal
// lost or back, a clock fault or refusal when it begins, and the port lost or back (between
// turns, the port lost also from within step 2 or 5); portOpenFailed each failed reopen between
// the port lost and back.
class MonitorHandler {
public:
    virtual ~MonitorHandler() = default;

    // Between two polls: a host may put work of its own on the bus here.
    virtual void betweenPolls() {}
    // Stores a card, keypad code or log record before the terminal hears anything. Returning
    // false ends the job at once with *error, and the terminal is told nothing.
    virtual bool record(const MonitorEvent& event, QString* error) {
        Q_UNUSED(event);
        Q_UNUSED(error);
        return true;
    }
    // A log record record() accepted: whether it may be acknowledged now. False leaves it with
    // the terminal, which reports it again at a later poll (the host kept nothing of it, as when
    // its store cannot write); the job goes on.
    virtual bool mayAcknowledge(const MonitorEvent& event) {
        Q_UNUSED(event);
        return true;
    }
    // Every event as it happens.
    virtual void onEvent(const MonitorEvent& event) { Q_UNUSED(event); }
    // The one place for a remote decision on a card or keypad code: gets the answer record the
    // answer policy would send (sign, 14 digits, text) and returns the record to send. It may
    // block the bus thread while a decision is awaited; the terminal waits meanwhile.
    virtual QByteArray answerRecord(const MonitorEvent& event, const QByteArray& record) {
        Q_UNUSED(event);
        return record;
    }
    // After a log record's acknowledgement: whether it was handed to the port.
    virtual void acknowledged(int address, bool delivered) {
        Q_UNUSED(address);
        Q_UNUSED(delivered);
    }
    // After each poll that reached the terminal (not when the port failed under it): cheap.
    virtual void pollDone(const PollDone& poll) { Q_UNUSED(poll); }
    // While the port is closed: an attempt to open it again failed, with the port's error number
    // and its words.
    virtual void portOpenFailed(int number, const QString& words) {
        Q_UNUSED(number);
        Q_UNUSED(words);
    }
    // After each round; returning false ends the job.
    virtual bool roundDone(const RoundInfo& round) {
        Q_UNUSED(round);
        return true;
    }
};

}  // namespace korvel::host
