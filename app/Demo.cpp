#include "app/Demo.h"

#include "sim/CardMemory.h"

namespace korvel::app {

namespace {

enum class DemoEvent { Card, Keypad, LogRecord };

// One round of the demonstration, an event per tick.
constexpr DemoEvent kRound[] = {DemoEvent::Card, DemoEvent::Keypad, DemoEvent::Card,
                                DemoEvent::LogRecord};

constexpr char kKeypadCode[] = "1234";

}  // namespace

QByteArray Demo::cardUid() { return QByteArray::fromHex("6ACB68E6"); }

Demo::Demo(QObject* parent) : QObject(parent) {
    m_terminal = m_bus.addTerminal(kAddress);
    connect(&m_timer, &QTimer::timeout, this, &Demo::nextEvent);
}

bool Demo::start(QString* error, int intervalMs) {
    if (!m_bus.isOpen() && !m_bus.openPty(error)) return false;
    // A blank card: every key is the factory key, which the reader's own keys also hold, so
    // block and value commands work without a login.
    m_terminal->reader().insert(sim::CardMemory(cardUid()));
    m_timer.start(intervalMs);
    return true;
}

QString Demo::mapPort(console::PortMap& ports, bool portGiven) const {
    if (portGiven) {
        return QStringLiteral(
                   "demo mode is on; port %1 stays %2 as given with --port; the simulated "
                   "terminal at address %3 is on %4")
            .arg(kPort)
            .arg(ports.deviceFor(kPort))
            .arg(kAddress)
            .arg(portPath());
    }
    ports.map(kPort, portPath());
    return QStringLiteral("demo mode is on; port %1 is the simulated terminal at address %2 on %3")
        .arg(kPort)
        .arg(kAddress)
        .arg(portPath());
}

void Demo::nextEvent() {
    const sim::TerminalRecords& records = m_terminal->records();
    if (records.queuedEvents() + records.logCount() >= kBacklog) return;
    const DemoEvent event = kRound[m_step];
    m_step = (m_step + 1) % int(std::size(kRound));
    switch (event) {
        case DemoEvent::Card:
            // The card at the antenna is shown again as it is now: what was written stays.
            if (const sim::CardMemory* card = m_terminal->reader().card())
                m_terminal->presentCard(*card);
            break;
        case DemoEvent::Keypad:
            m_terminal->typeKeypad(kKeypadCode);
            break;
        case DemoEvent::LogRecord:
            m_terminal->addLogRecord(m_terminal->clock().text() + "DEMO" +
                                     QByteArray::number(++m_records).rightJustified(4, '0'));
            break;
    }
}

}  // namespace korvel::app
