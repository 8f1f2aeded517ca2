#pragma once

#include <QObject>
#include <QTest>
#include <memory>

#include "link/Link.h"
#include "link/PortMap.h"
#include "link/QtSerialPort.h"
#include "sim/SimulatorBus.h"

namespace korvel::testsupport {

// A Link on a real pty whose far end is the in-process simulator with one terminal at 150.
// Port 5 is open at 115200,N,8,1; requests go to 150 with a 250 ms time-out.
struct SimLink {
    static constexpr int kAddress = 150;

    SimLink() {
        terminal = bus.addTerminal(kAddress);
        QString error;
        opened = bus.openPty(&error);
        if (!opened) qWarning("simulator pty: %s", qPrintable(error));
        link::PortMap map;
        map.map(5, bus.portPath());
        port = std::make_unique<link::QtSerialPort>(map);
        port->setPortNumber(5);
        port->setSettings(QStringLiteral("115200,N,8,1"));
        if (opened) port->open();
        link = std::make_unique<link::Link>(*port);
        QObject::connect(
            &bus, &sim::SimulatorBus::requestHandled, &bus,
            [this](int, const QByteArray&, const QByteArray& reply) { lastReply = reply; });
    }

    // Sends `payload` to 150 and keeps the outcome in `last`.
    const link::Outcome& send(const QByteArray& payload) {
        link::Request request;
        request.address = kAddress;
        request.payload = payload;
        request.timeoutMs = timeoutMs;
        last = link->send(request);
        return last;
    }

    sim::SimulatorBus bus;
    sim::Terminal* terminal = nullptr;
    bool opened = false;
    int timeoutMs = 250;
    link::Outcome last;
    std::unique_ptr<link::QtSerialPort> port;
    std::unique_ptr<link::Link> link;
    QByteArray lastReply;  // the payload the terminal gave the last request, before any fault
};

}  // namespace korvel::testsupport
