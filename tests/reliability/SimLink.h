#pragma once

#include <QObject>
#include <QTest>
#include <memory>

#include "link/Link.h"
#include "link/LinkFields.h"
#include "link/PortMap.h"
#include "link/QtSerialPort.h"
#include "sim/SimulatorBus.h"

namespace korvel::testsupport {

// A Link on a real pty whose far end is the in-process simulator with one terminal at 150.
// Port 5 is open at 115200,N,8,1; fields start at address "150", time-out "250".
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
        fields.timeout = QStringLiteral("250");
        link = std::make_unique<link::Link>(*port, fields);
        QObject::connect(
            &bus, &sim::SimulatorBus::requestHandled, &bus,
            [this](int, const QByteArray&, const QByteArray& reply) { lastReply = reply; });
    }

    // Sends `payload` with SendCommand; false when no transaction took place.
    bool send(const QByteArray& payload) {
        link->setTxPayload(payload);
        return link->SendCommand() == link::SendStatus::Done;
    }

    sim::SimulatorBus bus;
    sim::Terminal* terminal = nullptr;
    bool opened = false;
    link::PlainLinkFields fields;
    std::unique_ptr<link::QtSerialPort> port;
    std::unique_ptr<link::Link> link;
    QByteArray lastReply;  // the payload the terminal gave the last request, before any fault
};

}  // namespace korvel::testsupport
