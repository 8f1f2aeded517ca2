#pragma once

#include <QAbstractButton>
#include <QTest>
#include <memory>

#include "app/Console.h"
#include "console/MessageService.h"
#include "sim/SimulatorBus.h"

namespace korvel::testsupport {

// The whole console with port 5 mapped to the pty of an in-process simulated terminal at
// address 150, and message boxes recorded instead of shown. The simulator is served by the
// event loop of the console's own waits, so clicks run their handler, and the terminal its
// replies, to the end before they return.
class SimConsoleFixture {
public:
    static constexpr int kAddress = 150;

    explicit SimConsoleFixture(bool openPort = true) {
        terminal = bus.addTerminal(kAddress);
        QString error;
        if (!bus.openPty(&error)) qFatal("no pty for the simulator: %s", qPrintable(error));
        link::PortMap ports;
        ports.map(5, bus.portPath());
        console = std::make_unique<app::Console>(std::move(ports), &messages);
        setText("Text27", "300");  // short time-outs keep the fault tests quick
        if (openPort) click("Command3");
    }

    console::MainWindow& window() { return console->window(); }
    link::Link& link() { return console->link(); }

    void click(const char* button) {
        auto* b = qobject_cast<QAbstractButton*>(window().control(QString::fromLatin1(button)));
        QVERIFY2(b, button);
        b->click();
    }
    QString text(const char* name) { return window().text(QString::fromLatin1(name)); }
    void setText(const char* name, const QString& text) {
        window().setText(QString::fromLatin1(name), text);
    }
    QColor background(const char* name) { return window().background(QString::fromLatin1(name)); }

    // One SendCommand of `payload` straight through the link, as a command handler makes it.
    int send(const QByteArray& payload) {
        link().setTxPayload(payload);
        link().SendCommand();
        return link().resultCode();
    }

    // Declared first: the terminal outlives the console's port on its pty.
    sim::SimulatorBus bus;
    sim::Terminal* terminal = nullptr;
    console::RecordingMessageService messages;
    std::unique_ptr<app::Console> console;
};

}  // namespace korvel::testsupport
