#include "sim/SimulatorBus.h"

#include <unistd.h>

#include <QSocketNotifier>
#include <cerrno>
#include <cstring>

#include "link/FrameCodec.h"
#include "link/NetPortName.h"

namespace korvel::sim {

SimulatorBus::SimulatorBus(QObject* parent) : QObject(parent), m_writer(this) {
    connect(&m_writer, &LineWriter::replyWritten, this, [this](const QByteArray& bytes) {
        ++m_counters.replies;
        emit replyWritten(bytes);
    });
}

SimulatorBus::~SimulatorBus() { close(); }

Terminal* SimulatorBus::addTerminal(int address) {
    if (address < link::kMinAddress || address > link::kMaxAddress || m_terminals.count(address))
        return nullptr;
    auto t = std::make_unique<Terminal>(address);
    t->setAddressCheck([this](int a) { return m_terminals.count(a) == 0; });
    return m_terminals.emplace(address, std::move(t)).first->second.get();
}

Terminal* SimulatorBus::terminal(int address) const {
    const auto it = m_terminals.find(address);
    return it == m_terminals.end() ? nullptr : it->second.get();
}

QList<int> SimulatorBus::addresses() const {
    QList<int> out;
    for (const auto& [address, t] : m_terminals) out << address;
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

void SimulatorBus::openSocket(int fd, const QString& name) { attach(LineDevice{fd, -1, name}); }

bool SimulatorBus::attach(const LineDevice& line) {
    close();
    m_line = line;
    m_parser.clear();
    m_notifier = new QSocketNotifier(m_line.fd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &SimulatorBus::onReadable);
    m_writer.setFd(m_line.fd);
    return true;
}

void SimulatorBus::close() {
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
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) break;
        const QString why =
            n == 0 ? QStringLiteral("end of line") : QString::fromLocal8Bit(std::strerror(errno));
        close();
        emit lineError(why);
        return;
    }
    while (const auto request = m_parser.next()) serve(*request);
}

void SimulatorBus::serve(const link::Request& request) {
    ++m_counters.frames;
    if (!request.checkOk) {
        ++m_counters.badCheck;
        return;
    }
    Terminal* t = terminal(request.address);
    if (!t) {
        ++m_counters.foreignAddress;
        return;
    }
    const auto reply = t->handle(request.payload);
    if (t->address() != request.address) {
        auto node = m_terminals.extract(request.address);
        node.key() = t->address();
        m_terminals.insert(std::move(node));
    }
    emit requestHandled(request.address, request.payload, reply.value_or(QByteArray()));
    if (reply) m_writer.send(m_faults.render(request.address, *reply, m_faults.take()));
}

}  // namespace korvel::sim
