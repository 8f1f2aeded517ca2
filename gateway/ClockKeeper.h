#pragma once

#include <QHash>
#include <QObject>
#include <QSet>
#include <QTimeZone>
#include <QTimer>

#include "gateway/BusWorker.h"
#include "gateway/ClockJudge.h"
#include "gateway/Status.h"

namespace korvel::gateway {

class Status;

// How a bus's clocks are kept.
struct ClockOptions {
    QTimeZone zone;       // the installation's
    int checkS = 3600;    // between two reads of every terminal; 0: only at start and return
    int thresholdS = 30;  // a drift beyond it is corrected; 0: never corrected, only shown
};

// Keeps the clocks of one bus's terminals: reads each when it comes online (at the gateway's
// start and after it was lost), every checkS, and just after the zone changes its offset;
// corrects a clock off by more than the threshold with write-clock and reads it back. What it
// finds goes to the status (drift, state, corrections by outcome); a write accepted but not
// kept is noted once until a correction of that terminal is kept again. The bus runs the
// requests between its polls; the keeper lives on the gateway's thread.
class ClockKeeper : public QObject {
    Q_OBJECT
public:
    ClockKeeper(BusWorker& worker, Status* status, int statusIndex, ClockOptions options);

    // Starts the schedule; terminals are read as they come online.
    void start();
    void stop();

signals:
    void note(const QString& line);

private:
    enum class Step { Check, Write, ReadBack };

    void onAvailability(const QString& bus, int address, bool online);
    void checkAll();
    void check(int address);
    void submit(int address, Step step);
    void onResult(int address, Step step, const WorkResult& result);
    void onRead(int address, Step step, const WorkResult& result);
    void finish(int address, std::optional<ClockCorrection> outcome, const ClockStatus& clock);
    void armTransition();

    BusWorker& m_worker;
    Status* m_status;
    int m_statusIndex;
    ClockOptions m_options;
    QSet<int> m_online;
    QHash<int, ClockStatus> m_found;  // what the last check read, while it is corrected
    QSet<int> m_busy;                 // a check or correction in flight
    QSet<int> m_reportedNotKept;      // noted once until a correction is kept
    QTimer m_schedule;
    QTimer m_transition;      // the zone's next change of offset
    qint64 m_changeAtMs = 0;  // when it is, ms since the epoch; 0: not within a day
    bool m_running = false;
};

}  // namespace korvel::gateway
