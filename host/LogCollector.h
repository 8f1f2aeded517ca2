#pragma once

#include <QElapsedTimer>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <functional>

#include "host/BusMonitor.h"
#include "host/LogFile.h"

namespace korvel::host {

struct CollectOptions {
    QString outPath;
    bool follow = false;  // poll on for new records instead of ending when none is left
    MonitorOptions monitor;
};

struct CollectResult {
    bool fileError = false;  // the file could not be opened, read or written: see error
    QString error;
    qint64 written = 0;                      // rows written by this run
    QMap<QByteArray, qint64> writtenByKind;  // "log", "card", "keypad"
    qint64 duplicatesSkipped = 0;    // repeats of a record stored before its acknowledgement
    qsizetype tornBytesDropped = 0;  // an unfinished last line left by a kill, dropped at start
    qint64 lastSeq = 0;
    bool complete = false;   // every terminal reported that it had nothing left
    QList<int> unreachable;  // terminals lost when the job ended
    QList<int> clockFaults;  // terminals reporting a failed clock: their records stay unread
    QList<int> refusing;     // terminals that refused every poll: their records stay unread
    MonitorSummary monitor;
};

// Empties the terminals' log memories into a CSV file without ever losing a record: each row is
// written and fsynced before the terminal is told it may forget the record. A record stored but
// not yet acknowledged comes again; the first such repeat from a terminal after a start or a
// reconnect (same bytes as its last stored row) is acknowledged without a second row. Cards and
// keypad codes met on the way are answered and written too.
class LogCollector : private MonitorHandler {
public:
    LogCollector(link::SerialPort& port, link::Link& link, CollectOptions options);

    // Every event the monitor reports, after its row is durable.
    void setEventHandler(std::function<void(const MonitorEvent&)> handler) {
        m_onEvent = std::move(handler);
    }
    // Opens the file (repairing a torn last line), then polls until no terminal has a record
    // left (or, with follow, until stop()).
    CollectResult run();
    void stop() { m_monitor.stop(); }

private:
    // The monitor's steps: store and skip repeats, track acknowledgements, end when drained.
    bool record(const MonitorEvent& event, QString* error) override;
    void onEvent(const MonitorEvent& event) override;
    void acknowledged(int address, bool delivered) override;
    bool roundDone(const RoundInfo& round) override;

    CollectOptions m_options;
    BusMonitor m_monitor;
    LogFile m_file;
    CollectResult m_result;
    std::function<void(const MonitorEvent&)> m_onEvent;
    QMap<int, QByteArray> m_lastRecord;  // per address, the last log record stored
    QSet<int> m_unconfirmed;             // addresses whose last stored record may be unacknowledged
    QMap<int, PollAnswer> m_lastAnswer;
    QMap<int, int> m_refusals;         // refused polls in a row, per address
    QMap<int, qint64> m_refusedSince;  // m_clock time of the first of them
    QElapsedTimer m_clock;
    QSet<int> m_lost;
};

}  // namespace korvel::host
