#pragma once

#include <QDir>
#include <QFile>
#include <QObject>
#include <QTemporaryDir>
#include <QtGlobal>
#include <memory>

#include "link/codec/FrameCodec.h"
#include "sim/SimulatorBus.h"
#include "tests/support/PtyPair.h"
#include "tests/support/ScriptedPeer.h"

namespace korvel::testsupport {

// The far ends of a line that the link and console fixtures are built on. Each owns a device
// (portPath()) that the code under test opens as its serial port.

// A ScriptedPeer on the master of a pty: the test says what the terminal answers.
class PeerEnd {
public:
    static constexpr bool kOpensPort = true;

    PeerEnd() : peer(std::make_unique<ScriptedPeer>(pty.masterFd())) {}
    QString portPath() const { return pty.slavePath(); }

    // Queues a reply frame from the default address 150.
    void reply(const QByteArray& payload, int delayMs = 0) {
        peer->enqueueReply(150, payload, delayMs);
    }
    // The payload of the last request the peer received.
    QByteArray lastPayload() const {
        return peer->requests().isEmpty() ? QByteArray() : peer->requests().last().payload;
    }

    PtyPair pty;
    std::unique_ptr<ScriptedPeer> peer;
    bool opened = true;
};

// The in-process simulator with one terminal at 150, served by the event loop of the waits
// under test. The line log notes every request the simulator took and every reply it wrote.
class SimEnd {
public:
    static constexpr bool kOpensPort = true;
    static constexpr int kAddress = 150;

    struct LineEvent {
        bool request;        // false: a reply was written
        QByteArray payload;  // of the request
    };

    SimEnd() {
        terminal = bus.addTerminal(kAddress);
        QString error;
        opened = bus.openPty(&error);
        if (!opened) qWarning("simulator pty: %s", qPrintable(error));
        QObject::connect(&bus, &sim::SimulatorBus::requestHandled, &bus,
                         [this](int, const QByteArray& payload, const QByteArray& reply) {
                             lineLog.append(LineEvent{true, payload});
                             lastReply = reply;
                         });
        QObject::connect(&bus, &sim::SimulatorBus::replyWritten, &bus, [this](const QByteArray&) {
            lineLog.append(LineEvent{false, {}});
        });
    }
    QString portPath() const { return bus.portPath(); }

    // The payloads of the requests the simulator took, in order.
    QList<QByteArray> requests() const {
        QList<QByteArray> out;
        for (const LineEvent& e : lineLog)
            if (e.request) out << e.payload;
        return out;
    }
    // True when no request reached the terminal while an earlier one still awaited its reply:
    // every request that gets a reply is followed by that reply before the next request.
    bool oneRequestAtATime() const {
        bool awaiting = false;
        for (const LineEvent& e : lineLog) {
            if (e.request && awaiting) return false;
            if (e.request)
                awaiting = e.payload != "o";  // the acknowledgement has no reply
            else
                awaiting = false;
        }
        return true;
    }

    sim::SimulatorBus bus;
    sim::Terminal* terminal = nullptr;
    bool opened = false;
    QList<LineEvent> lineLog;
    QByteArray lastReply;  // the payload the terminal gave the last request, before any fault
};

// A port the test names (a device path, or a tcp:// or rfc2217:// server) and opens itself.
class NamedEnd {
public:
    static constexpr bool kOpensPort = false;

    explicit NamedEnd(QString name) : m_name(std::move(name)) {}
    QString portPath() const { return m_name; }

    bool opened = false;

private:
    QString m_name;
};

// A symbolic link, as the device node of a USB adapter is, pointing at the slave of a pty that
// a test can pull out and put back (a new pty each time). Nothing is plugged in at first.
class PluggableEnd {
public:
    static constexpr bool kOpensPort = false;

    PluggableEnd() : m_linkPath(m_dir.filePath(QStringLiteral("ttyKORVEL5"))) {}
    ~PluggableEnd() {
        if (peer) unplug();
    }
    QString portPath() const { return m_linkPath; }

    // A new device behind the link; every request to 150 is answered "o" unless a test sets
    // another responder.
    void plugIn() {
        pty = std::make_unique<PtyPair>();
        QFile::remove(m_linkPath);
        QFile::link(pty->slavePath(), m_linkPath);
        peer = std::make_unique<ScriptedPeer>(pty->masterFd());
        peer->setResponder([](const link::ReceivedRequest&) {
            return QList<Chunk>{Chunk{link::composeReply(150, "o")}};
        });
    }
    // The far end vanishes: nothing listens on the master any more, nothing else holds the
    // slave, and the master closes, so the reader's next read fails.
    void unplug() {
        peer.reset();
        pty->releaseSlave();
        pty->closeMaster();
        pty.reset();
    }
    // Open file descriptors of this process.
    static int openDescriptors() {
        return int(QDir(QStringLiteral("/proc/self/fd"))
                       .entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)
                       .size());
    }

    std::unique_ptr<PtyPair> pty;
    std::unique_ptr<ScriptedPeer> peer;

private:
    QTemporaryDir m_dir;
    QString m_linkPath;
};

}  // namespace korvel::testsupport
