#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QMap>
#include <QSet>
#include <functional>
#include <optional>

#include "host/PortReopener.h"
#include "link/Link.h"
#include "link/SerialPort.h"

namespace korvel::host {

enum class EventKind {
    Card,        // a card was read; it has been answered
    Keypad,      // a code was typed; it has been answered
    Log,         // a log record; it has been acknowledged
    ClockFault,  // the terminal began reporting a failed clock
    Refused,     // the terminal began refusing polls
    Lost,        // the terminal stopped answering (lostAfter failures in a row)
    Back,        // a lost terminal answers again
    PortLost,    // the port vanished (number: the error); address 0
    PortBack,    // the port is open again; address 0
};
// "card", "keypad", "log", "clock-fault", "refused", "lost", "back", "port-lost", "port-back".
const char* eventKindName(EventKind kind);

struct MonitorEvent {
    qint64 timeMs = 0;  // ms since the Unix epoch
    int address = 0;
    EventKind kind = EventKind::Card;
    QByteArray body;  // the terminal's bytes (Windows-1254) for card, keypad and log
    int number = 0;   // Lost: the last result code; PortLost: the error number
};

struct MonitorOptions {
    QList<int> addresses{150};
    int timeoutMs = 1000;                  // per poll and per answer
    qint64 maxPolls = 0;                   // stop after this many polls; 0: no limit
    qint64 durationMs = 0;                 // stop after this long; 0: no limit
    std::optional<QByteArray> answerText;  // shown instead of the window's texts (wire bytes)
    int lostAfter = 3;                     // failures in a row that make a terminal lost
    int backoffMs = 1000;                  // a lost terminal is polled once per this
    bool reconnect = true;                 // reopen a vanished port every reconnectMs
    int reconnectMs = 1000;
};

// How a terminal answered in one round.
enum class PollAnswer { NotPolled, Nothing, Event, ClockFault, Refused, Failed };
struct RoundInfo {
    QMap<int, PollAnswer> answers;
    QSet<int> lost;  // terminals lost at the end of the round
};

struct TerminalStats {
    int address = 0;
    qint64 polls = 0;
    QMap<QByteArray, qint64> events;  // by kind name
    QMap<int, qint64> failures;       // polls without a valid reply, by result code
    qint64 answerFailures = 0;        // answers to cards and keypad codes without a valid reply
    double rttP50Ms = 0, rttP95Ms = 0, rttP99Ms = 0;  // of the polls with a valid reply
};

struct MonitorSummary {
    qint64 polls = 0;
    double seconds = 0;
    double pollsPerSecond = 0;
    QMap<QByteArray, qint64> eventsByKind;
    QMap<int, qint64> failuresByCode;
    QList<TerminalStats> terminals;
    int portLosses = 0;
    int errorNumber = 0;  // the port error that ended the job (reconnect off), else 0
    QString error;        // why a record handler ended the job, else empty
};

// Polls terminals round robin as the window's online monitoring does for one: cards and keypad
// codes answered with the answer record, log records acknowledged. Failures are counted, never
// fatal: a terminal that stops answering is reported lost once, polled once per backoff, and
// reported back when it answers. A vanished port is reopened every second and polling goes on.
class BusMonitor {
public:
    BusMonitor(link::SerialPort& port, link::Link& link, MonitorOptions options);

    // Every event as it happens.
    void setEventHandler(std::function<void(const MonitorEvent&)> handler) {
        m_onEvent = std::move(handler);
    }
    // A card, keypad code or log record before it is answered or acknowledged. Returning false
    // ends the job at once with *error, and the terminal is told nothing.
    void setRecordHandler(std::function<bool(const MonitorEvent&, QString* error)> handler) {
        m_onRecord = std::move(handler);
    }
    // After each log acknowledgement: whether it was handed to the port.
    void setAcknowledgedHandler(std::function<void(int address, bool delivered)> handler) {
        m_onAcknowledged = std::move(handler);
    }
    // Before each poll: a host may put a request of its own on the bus here, between two polls.
    void setBetweenPollsHandler(std::function<void()> handler) {
        m_betweenPolls = std::move(handler);
    }
    // The answer record (sign, 14 digits, text; without the code byte) for a card or keypad
    // event, given the one the monitor would send; called after the record handler.
    void setAnswerHandler(
        std::function<QByteArray(const MonitorEvent&, const QByteArray& record)> handler) {
        m_onAnswer = std::move(handler);
    }
    // After each round; returning false ends the job.
    void setRoundHandler(std::function<bool(const RoundInfo&)> handler) {
        m_onRound = std::move(handler);
    }

    // Polls until stop(), maxPolls, durationMs, the round handler, a record handler failure,
    // or a vanished port with reconnect off. Other RuntimeErrors propagate.
    MonitorSummary run();
    // Ends the job after the poll in flight (also a wait for the port or for a lost terminal).
    void stop();

private:
    struct Terminal {
        TerminalStats stats;
        QList<double> rtts;
        int streak = 0;  // failures in a row
        bool lost = false;
        qint64 dueMs = 0;
        PollAnswer last = PollAnswer::NotPolled;
    };

    PollAnswer poll(Terminal& t);
    PollAnswer onEvent(Terminal& t, EventKind kind, const QByteArray& body, qint64 timeMs);
    void answer(Terminal& t, const MonitorEvent& event, const QByteArray& text);
    void acknowledge(Terminal& t);
    bool recoverPort(int errorNumber);
    void idleUntilDue();
    void emitEvent(const MonitorEvent& event);
    MonitorSummary summary() const;

    link::SerialPort& m_port;
    link::Link& m_link;
    MonitorOptions m_options;
    PortReopener m_reopener;
    std::function<void(const MonitorEvent&)> m_onEvent;
    std::function<bool(const MonitorEvent&, QString*)> m_onRecord;
    std::function<void(int, bool)> m_onAcknowledged;
    std::function<bool(const RoundInfo&)> m_onRound;
    std::function<void()> m_betweenPolls;
    std::function<QByteArray(const MonitorEvent&, const QByteArray&)> m_onAnswer;
    QList<Terminal> m_terminals;
    QElapsedTimer m_clock;
    QEventLoop m_idle;
    bool m_stopping = false;
    qint64 m_polls = 0;
    int m_portLosses = 0;
    int m_errorNumber = 0;
    QString m_error;
};

}  // namespace korvel::host
