#pragma once

#include <QAbstractButton>
#include <QTest>
#include <memory>

#include "app/Console.h"
#include "app/KeySettings.h"
#include "console/MessageService.h"

namespace korvel::testsupport {

// Drives a whole console as an operator would: clicks run their handler to the end, waits
// included, before they return; message boxes are recorded instead of shown. ConsoleFixtureT
// derives from it and from the far end of the line.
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
    bool enabled(const char* name) {
        return window().control(QString::fromLatin1(name))->isEnabled();
    }

    // One request of `payload` to 150 straight through the console's link; its result code.
    int send(const QByteArray& payload) {
        link::Request request;
        request.address = 150;
        request.payload = payload;
        request.timeoutMs = 300;
        return link().send(request).resultCode;
    }

    // The settings file the project ships, with the start texts of the key fields.
    static QString shippedSettings() {
        return qEnvironmentVariable("KORVEL_SOURCE_DIR") +
               QStringLiteral("/config/korvel-console.ini");
    }
    // Gives the key fields the texts of a settings file, as the program does at start.
    bool loadSettings(const QString& file = shippedSettings()) {
        app::KeySettings settings;
        if (!settings.load(file)) return false;
        settings.applyTo(window());
        return true;
    }

    console::RecordingMessageService messages;
    std::unique_ptr<app::Console> console;
    // The outcome of the console's last transaction, as the link reported it.
    link::Outcome lastOutcome;

protected:
    // Builds the console on `ports` with a short time-out; opens port 5 when asked.
    void start(console::PortMap ports, bool openPort) {
        console = std::make_unique<app::Console>(std::move(ports), &messages);
        QObject::connect(&console->link(), &link::Link::exchanged, console.get(),
                         [this](const link::Request&, const link::Outcome& o) { lastOutcome = o; });
        setText("Text27", QStringLiteral("300"));  // short time-outs keep the tests quick
        if (openPort) click("Command3");
    }
};

}  // namespace korvel::testsupport
