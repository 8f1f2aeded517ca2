#pragma once

#include <QAbstractButton>
#include <QTest>
#include <memory>

#include "app/Console.h"
#include "console/MessageService.h"
#include "sim/SimulatorBus.h"
#include "tests/support/ConsoleDriver.h"

namespace korvel::testsupport {

// The whole console with port 5 mapped to the pty of an in-process simulated terminal at
// address 150, and message boxes recorded instead of shown. The simulator is served by the
// event loop of the console's own waits, so clicks run their handler, and the terminal its
// replies, to the end before they return.
class SimConsoleFixture : public ConsoleDriver {
public:
    static constexpr int kAddress = 150;

    explicit SimConsoleFixture(bool openPort = true) {
        terminal = bus.addTerminal(kAddress);
        QString error;
        if (!bus.openPty(&error)) qFatal("no pty for the simulator: %s", qPrintable(error));
        link::PortMap ports;
        ports.map(5, bus.portPath());
        start(std::move(ports), openPort);
    }
    ~SimConsoleFixture() { console.reset(); }

    // One request of `payload` to 150 straight through the link; its result code.
    int send(const QByteArray& payload) {
        link::Request request;
        request.address = kAddress;
        request.payload = payload;
        request.timeoutMs = 300;
        return link().send(request).resultCode;
    }

    // Declared first: the terminal outlives the console's port on its pty.
    sim::SimulatorBus bus;
    sim::Terminal* terminal = nullptr;
};

}  // namespace korvel::testsupport
