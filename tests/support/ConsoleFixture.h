#pragma once

#include <QAbstractButton>
#include <QLineEdit>
#include <QTest>
#include <memory>

#include "app/Console.h"
#include "app/KeySettings.h"
#include "console/MessageService.h"
#include "tests/support/ConsoleDriver.h"
#include "tests/support/PtyPair.h"
#include "tests/support/ScriptedPeer.h"

namespace korvel::testsupport {

// The whole console (window, port, link, handlers) with port 5 mapped to a pty whose far end is
// a ScriptedPeer, and message boxes recorded instead of shown. Clicks run their handler to the
// end, waits included, before they return.
class ConsoleFixture : public ConsoleDriver {
public:
    explicit ConsoleFixture(bool openPort = true) {
        link::PortMap ports;
        ports.map(5, pty.slavePath());
        ports.map(9, QStringLiteral("/nonexistent/tty9"));
        peer = std::make_unique<ScriptedPeer>(pty.masterFd());
        start(std::move(ports), openPort);
    }
    ~ConsoleFixture() { console.reset(); }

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

    // The payload of the last request the peer received.
    QByteArray lastPayload() {
        return peer->requests().isEmpty() ? QByteArray() : peer->requests().last().payload;
    }
    // Queues a reply frame from the default address 150.
    void reply(const QByteArray& payload, int delayMs = 0) {
        peer->enqueueReply(150, payload, delayMs);
    }

    PtyPair pty;
    std::unique_ptr<ScriptedPeer> peer;
};

}  // namespace korvel::testsupport
