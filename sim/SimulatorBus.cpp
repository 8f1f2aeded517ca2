/*
 * Serves a simulated bus of terminals on one line. It opens or adopts a line, reads request frames
 * from it, lets each terminal at the addressed slot handle the request, and writes the reply
 * through a LineWriter. Terminals live in a multimap keyed by address, so several can share one
 * address, and those whose address a request changed are refiled afterwards. A Qt notifier on the
 * line's descriptor drives reading, and any read error or end of line closes the line and reports
 * it.
 */
#include "sim/SimulatorBus.h"

#include <unistd.h>

#include <QSocketNotifier>
#include <cerrno>
#include <cstring>

#include "link/codec/FrameCodec.h"
#include "link/codec/NetPortName.h"
#include "sim/LineSignal.h"
#include "sim/PayloadText.h"

namespace korvel::sim {

SimulatorBus::SimulatorBus(QObject* parent) : QObject(parent), m_writer(this) {
    // Replies are counted here, when the writer has handed every chunk to the line, not when they
    // are queued.
    connect(&m_writer, &LineWriter::replyWritten, this, [this](const QByteArray& bytes) {
        ++m_counters.replies;
        emit replyWritten(bytes);
    });
}

SimulatorBus::~SimulatorBus() { close(); }

Terminal* SimulatorBus::addTerminal(int address, AddressSharing sharing) {
    if (!link::isBusAddress(address)) return nullptr;
    if (sharing == AddressSharing::Refuse && m_terminals.count(address)) return nullptr;
    auto t = std::make_unique<Terminal>(address);
    // An address counts as free only when no terminal at all is filed under it in the multimap.
    t->setAddressCheck([this](int a) { return m_terminals.count(a) == 0; });
    // emplace on a multimap always inserts, so with sharing allowed the terminal joins any already
    // at that address.
    return m_terminals.emplace(address, std::move(t))->second.get();
}

Terminal* SimulatorBus::terminal(int address) const {
    const auto it = m_terminals.find(address);
    return it == m_terminals.end() ? nullptr : it->second.get();
}

QList<Terminal*> SimulatorBus::terminals(int address) const {
    QList<Terminal*> out;
    const auto [from, to] = m_terminals.equal_range(address);
    for (auto it = from; it != to; ++it) out << it->second.get();
    return out;
}

QList<int> SimulatorBus::addresses() const {
    QList<int> out;
    for (const auto& [address, t] : m_terminals)
        if (out.isEmpty() || out.last() != address) out << address;
    return out;
}

bool SimulatorBus::openPty(QString* error) {
    const auto line = openPtyLine(error);
    return line && attach(*line);
}

bool SimulatorBus::openDevice(const QString& path, QString* error) {
    const auto line = link::looksLikeNetPortName(path) ? openTcpLine(path, error)
                                                       : openSerialLine(path, pacing().baud, error);
    return line && attach(*line);
}

// The line takes over fd, so closing the bus closes it; holdFd of -1 marks it as not an own pty.
void SimulatorBus::openSocket(int fd, const QString& name) { attach(LineDevice{fd, -1, name}); }

bool SimulatorBus::attach(const LineDevice& line) {
    // Closing first releases any previous line and its notifier before the new descriptor is
    // watched.
    close();
    m_line = line;
    // Clearing the parser drops half-received bytes left over from the old line.
    m_parser.clear();
    m_notifier = new QSocketNotifier(m_line.fd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &SimulatorBus::onReadable);
    m_writer.setFd(m_line.fd);
    return true;
}

void SimulatorBus::close() {
    // The notifier is deleted before the descriptor closes, and the writer stops and drops its
    // queue.
    delete m_notifier;
    m_notifier = nullptr;
    m_writer.setFd(-1);
    closeLine(m_line);
}

BusCounters SimulatorBus::counters() const {
    BusCounters c = m_counters;
    c.bytesDropped = m_writer.bytesDropped();
    return c;
}

void SimulatorBus::onReadable() {
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(m_line.fd, buf, sizeof buf);
        if (n > 0) {
            m_counters.bytesReceived += n;
            m_parser.feed(QByteArrayView(buf, n));
            continue;
        }
        // EAGAIN or EINTR stops reading until the next notification; a read of 0 or any other
        // error ends the line.
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) break;
        const QString why =
            n == 0 ? QStringLiteral("end of line") : QString::fromLocal8Bit(std::strerror(errno));
        close();
        emit lineError(why);
        return;
    }
    while (const auto request = m_parser.next()) serve(*request);
}

// Every terminal at the address takes the request, unless it listens at another speed than the
// line's (read only then, once per request). One answer goes out through the fault plan; several
// at once reach the line overlapped, as they would on a shared wire.
void SimulatorBus::serve(const link::ReceivedRequest& request) {
    ++m_counters.frames;
    if (!request.checkOk) {
        ++m_counters.badCheck;
        return;
    }
    const QList<Terminal*> present = terminals(request.address);
    if (present.isEmpty()) {
        ++m_counters.foreignAddress;
        return;
    }
    int line = 0;
    QList<QByteArray> frames;
    std::optional<QByteArray> heard;  // the reply of a terminal that heard the request clearly
    for (Terminal* t : present) {
        const std::optional<int> own = t->ownSpeed();
        if (own && !line) line = lineSpeed();
        // A line speed of 0, meaning unreadable, skips the comparison, so the terminal handles the
        // request.
        if (own && line && *own != line) {
            ++m_counters.misheard;
            if (m_mismatch == MismatchReply::Garble)
                frames << resample(link::composeReply(request.address, refused()), *own, line);
            continue;
        }
        const auto reply = t->handle(request.payload);
        emit requestHandled(request.address, request.payload, reply.value_or(QByteArray()));
        if (!reply) continue;
        heard = reply;
        frames << link::composeReply(request.address, *reply);
    }
    // Refiling waits until every terminal at the address has handled the request, so the loop
    // above never sees the multimap change.
    rekeyMoved(request.address);
    // The fault plan applies only when a single clear reply is the only frame; a lone garbled
    // frame or several replies go out as one plain chunk, counted as a collision when there is
    // more than one.
    if (frames.size() == 1 && heard) {
        m_writer.send(m_faults.render(request.address, *heard, m_faults.take()));
    } else if (!frames.isEmpty()) {
        if (frames.size() > 1) ++m_counters.collisions;
        m_writer.send({{overlap(frames), 0}});
    }
}

// Files the terminals that a request moved away from `from` under their new address.
void SimulatorBus::rekeyMoved(int from) {
    // lower_bound starts at the first entry for from, and next is taken before extract, which
    // invalidates it.
    for (auto it = m_terminals.lower_bound(from); it != m_terminals.end() && it->first == from;) {
        const auto next = std::next(it);
        if (it->second->address() != from) {
            auto node = m_terminals.extract(it);
            // Extracting and reinserting the node refiles the terminal without moving it, so
            // Terminal pointers handed out earlier stay valid.
            node.key() = node.mapped()->address();
            m_terminals.insert(std::move(node));
        }
        it = next;
    }
}

}  // namespace korvel::sim
