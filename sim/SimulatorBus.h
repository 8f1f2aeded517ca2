#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <map>
#include <memory>

#include "link/codec/RequestParser.h"
#include "sim/Faults.h"
#include "sim/LineDevice.h"
#include "sim/LineWriter.h"
#include "sim/Terminal.h"

class QSocketNotifier;

namespace korvel::sim {

struct BusCounters {
    int frames = 0;          // request frames cut out of the line
    int badCheck = 0;        // of them, ignored for wrong check digits
    int foreignAddress = 0;  // of them, ignored: no terminal at that address
    int replies = 0;         // replies handed to the line in full
    qint64 bytesReceived = 0;
    qint64 bytesDropped = 0;  // reply bytes the line did not take
    int misheard = 0;  // requests a terminal did not take: they came at another speed than its own
    int collisions = 0;  // requests answered by several terminals at once, their replies garbled
};

// Whether a second terminal may take an address that one already has.
enum class AddressSharing { Refuse, Allow };
// What a terminal with a speed of its own does with a request that comes at another speed: it
// hears garbage; it stays silent, or it refuses it at its own speed, which the line hears as
// garbage in turn.
enum class MismatchReply { Silent, Garble };

// The line side of the simulator: one line (a pty it opens itself or a serial device) with one
// or more terminals on it, each at its own bus address. Requests are cut out of the incoming
// bytes; frames with bad check digits or for an absent address are ignored; each reply goes
// out through the fault plan and the line writer. Event-driven: a socket notifier and timers
// on the thread the bus lives in.
class SimulatorBus : public QObject {
    Q_OBJECT
public:
    explicit SimulatorBus(QObject* parent = nullptr);
    ~SimulatorBus() override;

    // Adds a terminal; nullptr when the address is outside 5..254, or taken and not to be shared.
    // Terminals sharing an address all take each request to it and answer at once.
    Terminal* addTerminal(int address, AddressSharing sharing = AddressSharing::Refuse);
    // The first terminal added at an address, or nullptr.
    Terminal* terminal(int address) const;
    // Every terminal at an address, in the order added.
    QList<Terminal*> terminals(int address) const;
    // The addresses present, ascending, each once.
    QList<int> addresses() const;

    // Opens a new pty pair; the console opens portPath(). False with *error on failure.
    bool openPty(QString* error = nullptr);
    // Attaches to a serial device or another pty's slave at the pacing's baud, or connects to a
    // serial server's raw TCP port named tcp://HOST:PORT.
    bool openDevice(const QString& path, QString* error = nullptr);
    // Attaches to a connected socket (taking the descriptor); `name` says who is on the other end.
    void openSocket(int fd, const QString& name);
    void close();
    bool isOpen() const { return m_line.fd >= 0; }
    QString portPath() const { return m_line.path; }

    void setPacing(const Pacing& pacing) { m_writer.setPacing(pacing); }
    Pacing pacing() const { return m_writer.pacing(); }
    void setMismatchReply(MismatchReply reply) { m_mismatch = reply; }
    // The line's speed now: on a pty what the client set, on a device its own; 0 when unknown.
    int lineSpeed() const { return sim::lineSpeed(m_line); }
    FaultPlan& faults() { return m_faults; }
    BusCounters counters() const;

signals:
    // A terminal took a request (`reply` empty for silence) ...
    void requestHandled(int address, const QByteArray& payload, const QByteArray& reply);
    // ... and its reply bytes, as faulted, have all been written.
    void replyWritten(const QByteArray& bytes);
    // The line failed (a device went away); the bus is closed.
    void lineError(const QString& message);

private:
    bool attach(const LineDevice& line);
    void onReadable();
    void serve(const link::ReceivedRequest& request);
    void rekeyMoved(int from);

    std::multimap<int, std::unique_ptr<Terminal>> m_terminals;
    LineDevice m_line;
    QSocketNotifier* m_notifier = nullptr;
    link::RequestParser m_parser;
    FaultPlan m_faults;
    LineWriter m_writer;
    BusCounters m_counters;
    MismatchReply m_mismatch = MismatchReply::Silent;
};

}  // namespace korvel::sim
