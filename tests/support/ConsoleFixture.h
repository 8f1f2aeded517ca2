#pragma once

#include "tests/support/ConsoleDriver.h"
#include "tests/support/FarEnds.h"

namespace korvel::testsupport {

// The whole console (window, port, link, handlers) with port 5 mapped to the device of the far
// end `End` (FarEnds.h), port 8 to a file that is no serial line, port 9 to a device that does
// not exist, and message boxes recorded
// instead of shown. Clicks run their handler to the end, waits included, before they return.
// The far end is built first and goes last, after the console has closed its port.
template <class End>
class ConsoleFixtureT : public End, public ConsoleDriver {
public:
    explicit ConsoleFixtureT(bool openPort = End::kOpensPort) {
        console::PortMap ports;
        ports.map(5, this->portPath());
        ports.map(8, QStringLiteral("/dev/null"));
        ports.map(9, QStringLiteral("/nonexistent/tty9"));
        start(std::move(ports), openPort);
    }
    ~ConsoleFixtureT() { console.reset(); }
};

// Against a scripted peer.
using ConsoleFixture = ConsoleFixtureT<PeerEnd>;
// Against the in-process simulator, one terminal at 150.
using SimConsole = ConsoleFixtureT<SimEnd>;
// Against a device that can be unplugged and plugged in again.
using PluggableConsole = ConsoleFixtureT<PluggableEnd>;

}  // namespace korvel::testsupport
