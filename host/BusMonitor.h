#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QList>
#include <QMap>
#include <QSet>
#include <optional>

#include "host/AnswerPolicy.h"
#include "host/MonitorEvent.h"
#include "host/MonitorHandler.h"
#include "host/PortReopener.h"
#include "host/QuietLine.h"
#include "host/RoundTripHistogram.h"
#include "link/engine/Link.h"
#include "link/port/SerialPort.h"

namespace korvel::host {

struct MonitorOptions {
    QList<int> addresses{150};
    int baud = 115200;                     // the line's speed: how long a quiet line is quiet
    int timeoutMs = 1000;                  // per poll and per answer
    qint64 maxPolls = 0;                   // stop after this many polls; 0: no limit
    qint64 durationMs = 0;                 // stop after this long; 0: no limit
    std::optional<QByteArray> answerText;  // shown instead of the window's texts (wire bytes)
    int lostAfter = 3;     // failures in a row, over at least timeoutMs, that make a terminal lost
    int backoffMs = 1000;  // a lost terminal is polled once per this
    int intervalMs = 0;    // least time between the starts of two polls of one terminal
    // A terminal whose poll brought a card, keypad code or log record is due again at once, so a
    // full log memory drains at the wire's pace: intervalMs then paces only polls that found
    // nothing. It still waits its turn in the round, so the other terminals are polled as before.
    bool pollAgainAfterRecord = false;
    bool quietStart = true;  // the port was just opened: a quiet line before the first poll
    bool reconnect = true;   // reopen a vanished port every reconnectMs
    int reconnectMs = 1000;
    int reconnectMaxMs = 0;  // above reconnectMs: each failed reopen doubles the wait up to this
};

// What a failed poll showed: nothing at all, or bytes that made no clean frame.
enum class FailureSeen { None, Silence, NotAFrame };
// "silence", "bytes that were not a frame"; "" for None.
const char* failureSeenText(FailureSeen seen);

struct TerminalStats {
    int address = 0;
    qint64 polls = 0;
    QMap<QByteArray, qint64> events;  // by kind name
    QMap<int, qint64> failures;       // polls without a valid reply, by result code
    qint64 answerFailures = 0;        // answers to cards and keypad codes without a valid reply
    FailureSeen lastFailure = FailureSeen::None;  // what the last failed poll showed
    int streak = 0;                               // failures in a row at the end
    qint64 streakMs = 0;                          // from the first of them to the last
    RoundTripHistogram rtt;  // round trips of the polls with a valid reply, in fixed memory
    double rttP50Ms = 0, rttP95Ms = 0, rttP99Ms = 0;  // its percentiles, in summaries
};

struct MonitorSummary {
    qint64 polls = 0;
    double seconds = 0;
    double pollsPerSecond = 0;
    QMap<QByteArray, qint64> eventsByKind;
    QMap<int, qint64> failuresByCode;
    QList<TerminalStats> terminals;
    qint64 portLosses = 0;
    int errorNumber = 0;  // the port error that ended the job (reconnect off), else 0
    QString error;        // why a record handler ended the job, else empty
};

// Polls terminals round robin as the window's online monitoring does for one: cards and keypad
// codes answered with the answer record, log records acknowledged; a host takes part through
// one MonitorHandler. It listens before it talks:
// after the port opens (or comes back) and after any reply that was not a clean frame, it waits
// for a quiet line (QuietLine) before the next request. Failures are counted, never fatal: a
// terminal that fails lostAfter polls in a row, spread over at least one time-out, is reported
// lost once, polled once per backoff, and reported back when it answers. A vanished port is
// reopened every second and polling goes on.
class BusMonitor {
public:
    BusMonitor(link::SerialPort& port, link::Link& link, MonitorOptions options);

    // The host's steps of every poll and round (see MonitorHandler for their order); null: the
    // defaults. Set before run(); the handler must outlive it.
    void setHandler(MonitorHandler* handler) { m_handler = handler ? handler : &m_defaults; }

    // Polls until stop(), maxPolls, durationMs, the handler's roundDone or record failing,
    // or a vanished port with reconnect off. Other RuntimeErrors propagate.
    MonitorSummary run();
    // Ends the job after the poll in flight (also a wait for the port or for a lost terminal).
    void stop();
    // The counts so far (also during run(), from a handler or a timer: for metrics).
    MonitorSummary summary() const;

private:
    struct Terminal {
        TerminalStats stats;
        int streak = 0;            // failures in a row
        qint64 streakStartMs = 0;  // m_clock time of the first of them
        bool lost = false;
        qint64 dueMs = 0;  // m_clock time from which it may be polled again
        PollAnswer last = PollAnswer::NotPolled;
        int lastResult = 0;  // of the last poll, for the poll handler
        qint64 lastElapsedUs = 0;
    };

    PollAnswer poll(Terminal& t);
    PollAnswer onEvent(Terminal& t, const MonitorEvent& event);
    void answer(Terminal& t, const QByteArray& payload);
    void acknowledge(Terminal& t, const QByteArray& payload);
    void settle(int gapMs = 0);
    bool recoverPort(int errorNumber);
    void idleUntilDue();
    void emitEvent(const MonitorEvent& event);

    link::SerialPort& m_port;
    link::Link& m_link;
    MonitorOptions m_options;
    PortReopener m_reopener;
    QuietLine m_quiet;
    MonitorHandler m_defaults;
    MonitorHandler* m_handler = &m_defaults;
    QList<Terminal> m_terminals;
    QElapsedTimer m_clock;
    QEventLoop m_idle;
    bool m_stopping = false;
    qint64 m_polls = 0;
    qint64 m_portLosses = 0;
    int m_errorNumber = 0;
    QString m_error;
};

}  // namespace korvel::host
