#pragma once

#include <QAbstractButton>
#include <QTest>
#include <memory>

#include "app/Console.h"
#include "console/MessageService.h"
#include "sim/SimulatorBus.h"
#include "tests/support/ConsoleDriver.h"

namespace korvel::testsupport {

// The whole console with port 5 on a pty whose far end is the in-process simulator (one
// terminal at 150). The port is open, the time-out "300"; message boxes are recorded; the line
// log notes every request the simulator took and every reply it wrote, in order.
class SimConsole : public ConsoleDriver {
public:
    struct LineEvent {
        bool request;        // false: a reply was written
        QByteArray payload;  // of the request
    };

    explicit SimConsole(bool openPort = true) {
        terminal = bus.addTerminal(150);
        opened = bus.openPty();
        link::PortMap ports;
        ports.map(5, bus.portPath());
        start(std::move(ports), false);
        QObject::connect(&bus, &sim::SimulatorBus::requestHandled, &bus,
                         [this](int, const QByteArray& payload, const QByteArray&) {
                             lineLog.append(LineEvent{true, payload});
                         });
        QObject::connect(&bus, &sim::SimulatorBus::replyWritten, &bus, [this](const QByteArray&) {
            lineLog.append(LineEvent{false, {}});
        });
        if (openPort) click("Command3");
    }
    ~SimConsole() { console.reset(); }

    QList<QByteArray> requests() const {
        QList<QByteArray> out;
        for (const LineEvent& e : lineLog)
            if (e.request) out << e.payload;
        return out;
    }
    // True when no request reached the terminal while an earlier one still awaited its reply:
    // every request that gets a reply is followed by that reply before the next request.
    bool oneRequestAtATime() const {
        bool awaiting = false;
        for (const LineEvent& e : lineLog) {
            if (e.request && awaiting) return false;
            if (e.request)
                awaiting = e.payload != "o";  // the acknowledgement has no reply
            else
                awaiting = false;
        }
        return true;
    }

    sim::SimulatorBus bus;
    sim::Terminal* terminal = nullptr;
    bool opened = false;
    QList<LineEvent> lineLog;
};

}  // namespace korvel::testsupport
