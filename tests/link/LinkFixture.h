#pragma once

#include <QTest>
#include <functional>
#include <memory>

#include "link/FrameCodec.h"
#include "link/Link.h"
#include "link/LinkFields.h"
#include "link/PortMap.h"
#include "link/QtSerialPort.h"
#include "link/RuntimeError.h"
#include "tests/support/PtyPair.h"
#include "tests/support/ScriptedPeer.h"

namespace korvel::testsupport {

// A Link on a real pty: port 5 maps to the pty's slave and is open at 115200,N,8,1; the far end
// is a ScriptedPeer. Fields start at address "150", time-out "1000".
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
        link = std::make_unique<link::Link>(*port, fields);
    }

    // Runs one good transaction (code 10 to 150) and returns every byte the peer saw before its
    // frame: a check that an earlier, failed call put nothing on the wire. Call clearRecords()
    // on the peer before that call. Leaves Adres "150", Timeout "1000".
    QByteArray wireBeforeNextRequest() {
        fields.address = QStringLiteral("150");
        fields.timeout = QStringLiteral("1000");
        link->setTxPayload("\x0A");
        peer->enqueueReply(150, "o");
        if (link->SendCommand() != link::SendStatus::Done || link->resultCode() != 1000)
            return "<marker transaction failed>";
        const QByteArray marker = link::composeRequest(150, "\x0A");
        const QByteArray seen = peer->received();
        if (!seen.endsWith(marker)) return "<marker frame missing>";
        return seen.chopped(marker.size());
    }

    PtyPair pty;
    link::PlainLinkFields fields;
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
