#pragma once

#include <QSet>
#include <functional>
#include <map>
#include <memory>

#include "link/codec/FrameCodec.h"
#include "sim/Terminal.h"
#include "tests/support/ScriptedPeer.h"

namespace korvel::testsupport {

// Simulated terminals behind a ScriptedPeer: each request goes to the terminal model of its
// address, which outlives any one pty, so a device can vanish and come back with its log
// memory. `silent(address, n)` says whether the n-th request (from 1) to an address goes
// unanswered; `garbled(address, n)`, when not empty, is sent instead of the reply.
struct TerminalsPeer {
    std::map<int, std::unique_ptr<sim::Terminal>> terminals;
    std::function<bool(int address, int n)> silent = [](int, int) { return false; };
    std::function<QByteArray(int address, int n)> garbled = [](int, int) { return QByteArray(); };
    std::map<int, int> requests;

    sim::Terminal& add(int address) {
        return *(terminals[address] = std::make_unique<sim::Terminal>(address));
    }
    void attach(ScriptedPeer& peer) {
        peer.setResponder([this](const link::ReceivedRequest& r) -> QList<Chunk> {
            const auto it = terminals.find(r.address);
            if (!r.checkOk || it == terminals.end()) return {};
            const int n = ++requests[r.address];
            if (const QByteArray bytes = garbled(r.address, n); !bytes.isEmpty())
                return {Chunk{bytes}};
            const auto reply = it->second->handle(r.payload);
            if (!reply || silent(r.address, n)) return {};
            return {Chunk{link::composeReply(r.address, *reply)}};
        });
    }
};

}  // namespace korvel::testsupport
