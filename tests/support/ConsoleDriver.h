#pragma once

#include <QAbstractButton>
#include <QTest>
#include <memory>

#include "app/Console.h"
#include "console/MessageService.h"

namespace korvel::testsupport {

// Drives a whole console as an operator would: clicks run their handler to the end, waits
// included, before they return; message boxes are recorded instead of shown. The fixtures
// derive from it and own the far end of the line; they reset `console` first in their
// destructors so that the port closes before the far end goes.
class ConsoleDriver {
public:
    console::MainWindow& window() { return console->window(); }
    link::Link& link() { return console->link(); }
    commands::FormState& state() { return console->state(); }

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

    console::RecordingMessageService messages;
    std::unique_ptr<app::Console> console;
    // The outcome of the console's last transaction, as the link reported it.
    link::Outcome lastOutcome;

protected:
    // Builds the console on `ports` with a short time-out; opens port 5 when asked.
    void start(link::PortMap ports, bool openPort) {
        console = std::make_unique<app::Console>(std::move(ports), &messages);
        QObject::connect(&console->link(), &link::Link::exchanged, console.get(),
                         [this](const link::Request&, const link::Outcome& o) { lastOutcome = o; });
        setText("Text27", QStringLiteral("300"));   // short time-outs keep the tests quick
        if (openPort) click("Command3");
    }
};

}  // namespace korvel::testsupport
