#pragma once

#include <QTest>
#include <functional>
#include <memory>

#include "link/codec/FrameCodec.h"
#include "link/engine/Link.h"
#include "link/port/AnyPort.h"
#include "link/port/RuntimeError.h"
#include "tests/support/FarEnds.h"

namespace korvel::testsupport {

// A Link without a window on the far end `End` (FarEnds.h): the port is the far end's device,
// open at 115200,N,8,1 when the far end is ready. Requests go to `address` with
// `timeoutMs` unless a test says otherwise. Arguments go to the far end.
template <class End>
struct LinkFixtureT : End {
    template <class... Args>
    explicit LinkFixtureT(Args&&... args) : End(std::forward<Args>(args)...) {
        port = std::make_unique<link::AnyPort>();
        port->setPortName(this->portPath());
        port->setSettings(QStringLiteral("115200,N,8,1"));
        if (this->opened) port->open();
        link = std::make_unique<link::Link>(*port);
    }
    ~LinkFixtureT() {
        link.reset();
        port.reset();
    }

    link::Request request(const QByteArray& payload, bool awaitReply = true) const {
        link::Request r;
        r.address = address;
        r.payload = payload;
        r.timeoutMs = awaitReply ? timeoutMs : 50;
        r.awaitReply = awaitReply;
        return r;
    }
    // Sends `payload` and keeps the outcome in `last`.
    const link::Outcome& send(const QByteArray& payload, bool awaitReply = true) {
        last = link->send(request(payload, awaitReply));
        return last;
    }
    // As send(), awaiting a reply; the result code.
    int sendCode(const QByteArray& payload) { return send(payload).resultCode; }

    // Runs one good transaction (code 10 to 150) and returns every byte the peer saw before its
    // frame: a check that an earlier, failed call put nothing on the wire. Call clearRecords()
    // on the peer before that call. (PeerEnd only.)
    QByteArray wireBeforeNextRequest() {
        this->peer->enqueueReply(150, "o");
        link::Request r;
        r.address = 150;
        r.payload = "\x0A";
        if (link->send(r).resultCode != 1000) return "<marker transaction failed>";
        const QByteArray marker = link::composeRequest(150, "\x0A");
        const QByteArray seen = this->peer->received();
        if (!seen.endsWith(marker)) return "<marker frame missing>";
        return seen.chopped(marker.size());
    }

    int address = 150;
    int timeoutMs = 1000;
    link::Outcome last;
    std::unique_ptr<link::AnyPort> port;
    std::unique_ptr<link::Link> link;
};

using LinkFixture = LinkFixtureT<PeerEnd>;
using SimLink = LinkFixtureT<SimEnd>;
using NetLink = LinkFixtureT<NamedEnd>;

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
