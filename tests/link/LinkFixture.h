#pragma once

#include <QTest>
#include <functional>
#include <memory>

#include "link/FrameCodec.h"
#include "link/Link.h"
#include "link/PortMap.h"
#include "link/QtSerialPort.h"
#include "link/RuntimeError.h"
#include "tests/support/PtyPair.h"
#include "tests/support/ScriptedPeer.h"

namespace korvel::testsupport {

// A Link on a real pty: port 5 maps to the pty's slave and is open at 115200,N,8,1; the far end
// is a ScriptedPeer. Requests go to `address` with `timeoutMs` unless a test says otherwise.
struct LinkFixture {
    static constexpr int kPortNumber = 5;

    LinkFixture() {
        link::PortMap map;
        map.map(kPortNumber, pty.slavePath());
        port = std::make_unique<link::QtSerialPort>(map);
        port->setPortNumber(kPortNumber);
        port->setSettings(QStringLiteral("115200,N,8,1"));
        port->open();
        peer = std::make_unique<ScriptedPeer>(pty.masterFd());
        link = std::make_unique<link::Link>(*port);
    }

    link::Request request(const QByteArray& payload, bool awaitReply = true) const {
        link::Request r;
        r.address = address;
        r.payload = payload;
        r.timeoutMs = awaitReply ? timeoutMs : 50;
        r.awaitReply = awaitReply;
        return r;
    }
    link::Outcome send(const QByteArray& payload, bool awaitReply = true) {
        return link->send(request(payload, awaitReply));
    }

    // Runs one good transaction (code 10 to 150) and returns every byte the peer saw before its
    // frame: a check that an earlier, failed call put nothing on the wire. Call clearRecords()
    // on the peer before that call.
    QByteArray wireBeforeNextRequest() {
        peer->enqueueReply(150, "o");
        link::Request r;
        r.payload = "\x0A";
        if (link->send(r).resultCode != 1000) return "<marker transaction failed>";
        const QByteArray marker = link::composeRequest(150, "\x0A");
        const QByteArray seen = peer->received();
        if (!seen.endsWith(marker)) return "<marker frame missing>";
        return seen.chopped(marker.size());
    }

    PtyPair pty;
    int address = 150;
    int timeoutMs = 1000;
    std::unique_ptr<link::QtSerialPort> port;
    std::unique_ptr<ScriptedPeer> peer;
    std::unique_ptr<link::Link> link;
};

// The run-time error number that `call` throws, or 0 when it throws nothing.
inline int errorNumberOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const link::RuntimeError& e) {
        return e.number();
    }
    return 0;
}

}  // namespace korvel::testsupport
