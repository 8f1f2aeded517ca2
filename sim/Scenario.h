#pragma once

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

#include "sim/ControlParser.h"

namespace korvel::sim {

class SimulatorBus;

// A scenario: control lines at set times, one "<ms> <command line>" a line, the time counted
// from start(). "#" starts a comment. Lines run in time order (file order for equal times).
class Scenario : public QObject {
    Q_OBJECT
public:
    explicit Scenario(QObject* parent = nullptr);

    // Parses a scenario text; false with *error naming the first bad line. Every command is
    // checked here, so a scenario that loads runs without parse errors.
    bool loadText(const QString& text, QString* error);
    bool loadFile(const QString& path, QString* error);
    int steps() const { return int(m_steps.size()); }

    // With repeat on, the run starts over after its last step's time (one whose last step is at
    // 0 ms does not repeat), e.g. a card shown now and then in a demonstration.
    void setRepeat(bool repeat) { m_repeat = repeat; }
    // Runs the steps on `bus`, which must outlive the run.
    void start(SimulatorBus& bus);
    void stop();
    bool isRunning() const { return m_timer.isActive(); }

signals:
    void stepDone(const QString& line, const korvel::sim::ControlResult& result);
    void finished();

private:
    struct Step {
        qint64 atMs;
        QString line;
        ControlAction action;
    };
    void runDue();

    QList<Step> m_steps;
    qsizetype m_next = 0;
    bool m_repeat = false;
    qint64 m_period = 0;  // when the current round began, on m_clock
    SimulatorBus* m_bus = nullptr;
    QElapsedTimer m_clock;
    QTimer m_timer;
};

}  // namespace korvel::sim
