/*
 * Runs a list of timed control commands against a SimulatorBus, using one precise single-shot
 * timer and an elapsed clock. loadText parses and sorts all steps up front. start resets the
 * position and runs whatever is already due. Each timeout runs every step whose time has passed,
 * then rearms the timer for the next step or emits finished. With repeat on, each round shifts
 * every step time by the last step's time.
 */
#include "sim/Scenario.h"

#include <QFile>
#include <algorithm>

namespace korvel::sim {

Scenario::Scenario(QObject* parent) : QObject(parent) {
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &Scenario::runDue);
}

bool Scenario::loadText(const QString& text, QString* error) {
    QList<Step> steps;
    const QStringList lines = text.split('\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        // Text after # is dropped before the line is split, so a comment can follow a command on
        // the same line.
        const QString line = lines[i].section('#', 0, 0).trimmed();
        if (line.isEmpty()) continue;
        bool ok = false;
        const qint64 at = line.section(' ', 0, 0).toLongLong(&ok);
        const QString command = line.section(' ', 1).trimmed();
        QString why = QStringLiteral("a time in ms, then a command");
        // The command is parsed only once the time is valid, so why keeps its default hint when
        // the time is bad.
        const auto action = ok && at >= 0 && !command.isEmpty()
                                ? ControlParser::parse(command, &why)
                                : std::nullopt;
        if (!action) {
            *error = QStringLiteral("line %1: %2").arg(i + 1).arg(why);
            return false;
        }
        steps.append({at, command, *action});
    }
    // stable_sort keeps file order among steps with equal times.
    std::stable_sort(steps.begin(), steps.end(),
                     [](const Step& a, const Step& b) { return a.atMs < b.atMs; });
    m_steps = std::move(steps);
    return true;
}

bool Scenario::loadFile(const QString& path, QString* error) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        *error = path + ": " + file.errorString();
        return false;
    }
    return loadText(QString::fromUtf8(file.readAll()), error);
}

void Scenario::start(SimulatorBus& bus) {
    m_bus = &bus;
    m_next = 0;
    m_period = 0;
    m_clock.start();
    runDue();
}

void Scenario::stop() {
    m_timer.stop();
    m_next = m_steps.size();
}

void Scenario::runDue() {
    // Steps are run by comparing their times with the clock rather than by counting timeouts, so a
    // late timer still runs every step that has come due, in order.
    while (m_next < m_steps.size() && m_period + m_steps[m_next].atMs <= m_clock.elapsed()) {
        const Step& step = m_steps[m_next++];
        emit stepDone(step.line, step.action(*m_bus));
    }
    // Each round advances by the last step's time, so steps at 0 and 2000 ms repeat every 2000 ms;
    // the timer below then schedules the new round's first step.
    if (m_next == m_steps.size() && m_repeat && !m_steps.isEmpty() && m_steps.last().atMs > 0) {
        m_next = 0;
        m_period += m_steps.last().atMs;
    }
    if (m_next < m_steps.size())
        m_timer.start(int(qMax<qint64>(0, m_period + m_steps[m_next].atMs - m_clock.elapsed())));
    else
        emit finished();
}

}  // namespace korvel::sim
