#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

#include "console/PortMap.h"
#include "sim/SimulatorBus.h"

namespace korvel::app {

// Demo mode: a simulated terminal in this process, on a pty of its own, at the window's default
// address and port, so that every button gets an answer without hardware. A blank card lies at
// the antenna for the card-memory commands, and now and then the reader sees that card, a keypad
// code or a log record arises, so that online monitoring has something to show.
class Demo : public QObject {
    Q_OBJECT
public:
    static constexpr int kAddress = 150;
    static constexpr int kPort = 5;
    static constexpr int kEventIntervalMs = 4000;
    // Events and log records waiting for a poll beyond which the demo adds no more, so that a
    // console left alone for hours is not flooded when monitoring starts.
    static constexpr int kBacklog = 8;

    // The card at the antenna: its UID is the card id the "Kart Id Yaz" row starts with.
    static QByteArray cardUid();

    explicit Demo(QObject* parent = nullptr);

    // Opens the pty, puts the card at the antenna and starts the events (one every
    // `intervalMs`). False with *error when no pty can be opened.
    bool start(QString* error, int intervalMs = kEventIntervalMs);
    // Maps the window's port 5 to the simulated terminal, unless `portGiven` says that port 5
    // was mapped on the command line, which then stays. Returns the line that tells the user.
    QString mapPort(console::PortMap& ports, bool portGiven) const;

    // The next event of the round (card, keypad, card, log record); skipped while the backlog
    // is full or no card lies at the antenna for a card event.
    void nextEvent();

    sim::Terminal& terminal() { return *m_terminal; }
    QString portPath() const { return m_bus.portPath(); }

private:
    sim::SimulatorBus m_bus;
    sim::Terminal* m_terminal = nullptr;
    QTimer m_timer;
    int m_step = 0;
    int m_records = 0;
};

}  // namespace korvel::app
