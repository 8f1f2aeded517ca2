#include "link/port/TcpSerialPort.h"

#include <QEventLoop>
#include <QTimer>

#include "link/codec/ComPortOption.h"
#include "link/port/RuntimeError.h"

#ifdef Q_OS_UNIX
#include <sys/socket.h>

#include <cerrno>
#endif

namespace korvel::link {

using namespace telnet;

TcpSerialPort::TcpSerialPort(QObject* parent) : SerialPort(parent) {
    // Only this path pumps with notify; readAll() and discardInput() pump without it, so
    // dataArrived is never emitted from inside a read.
    connect(&m_socket, &QTcpSocket::readyRead, this, [this] { pump(true); });
    // Wakes the wait in connectSocket() as soon as the connection is made.
    connect(&m_socket, &QTcpSocket::connected, this, &TcpSerialPort::checkWait);
    connect(&m_socket, &QTcpSocket::disconnected, this, &TcpSerialPort::onDisconnected);
    // A failed connect leaves the socket unconnected, and onDisconnected's checkWait ends
    // connectSocket's wait at once instead of at the time limit. Errors on a live connection are
    // left to the disconnected signal.
    connect(&m_socket, &QTcpSocket::errorOccurred, this, [this] {
        if (m_socket.state() != QAbstractSocket::ConnectedState) onDisconnected();
    });
}

TcpSerialPort::~TcpSerialPort() {
    // Cleared before abort() so that a disconnected signal raised during destruction finds the
    // port closed and emits no failed().
    m_open = false;
    m_socket.abort();
}

void TcpSerialPort::setSettings(const QString& settings) {
    const auto parsed = parseLineSettings(settings);
    if (!parsed) throw RuntimeError(InvalidPropertyValue);
    m_settings = *parsed;
    if (!m_open || !rfc2217()) return;
    // A refusal left from an earlier exchange would otherwise end the wait below at once.
    m_refusal.clear();
    sendSettings();
    const bool acknowledged = waitFor(m_negotiationLimit, [this] {
        return !m_open || !m_refusal.isEmpty() || m_awaited.isEmpty();
    });
    // A lost connection is reported first: onDisconnected has already closed the port, so the
    // rejection branch would give the wrong number.
    if (!m_open) throw RuntimeError(PortIoError, where().toStdString() + ": connection lost");
    if (!m_refusal.isEmpty() || !acknowledged) {
        const QString why =
            m_refusal.isEmpty() ? QStringLiteral("line settings not acknowledged") : m_refusal;
        // Unanswered settings are dropped so that late answers to them are ignored by handle() and
        // cannot spoil the next wait.
        m_awaited.clear();
        throw RuntimeError(PortSettingsRejected,
                           (where() + QStringLiteral(": ") + why).toStdString());
    }
}

void TcpSerialPort::open() {
    // m_open is set only at the end, so any throw below leaves the port closed; the resets keep
    // decoder, negotiation and awaited answers of a former connection out of this one.
    if (m_open) throw RuntimeError(PortAlreadyOpen);
    QString why;
    const auto name = parseNetPortName(m_portName, &why);
    if (!name) throw RuntimeError(PortNumberInvalid, why.toStdString());
    m_name = *name;
    m_input.clear();
    m_decoder = {};
    m_negotiation = Negotiation::forComPort();
    m_settingsSent = false;
    m_purgeDue = false;
    m_awaited.clear();
    m_refusal.clear();
    connectSocket();
    if (rfc2217()) negotiate();
    m_open = true;
}

void TcpSerialPort::giveUp(int number, const QString& why) {
    // Aborting leaves no half-open connection behind a failed open(). The function never returns,
    // which is why the switch in connectSocket() needs no break.
    m_socket.abort();
    m_awaited.clear();
    throw RuntimeError(number, (where() + QStringLiteral(": ") + why).toStdString());
}

void TcpSerialPort::connectSocket() {
    // Drops any connection still pending from before, so the state tested below belongs to this
    // attempt.
    m_socket.abort();
    m_socket.connectToHost(m_name.host, m_name.port);
    // Ends either way: connected, or back to unconnected after a failure (woken through
    // onDisconnected).
    const bool connected = waitFor(m_connectLimit, [this] {
        const auto state = m_socket.state();
        return state == QAbstractSocket::ConnectedState ||
               state == QAbstractSocket::UnconnectedState;
    });
    if (m_socket.state() == QAbstractSocket::ConnectedState) {
        // Requests are small and each waits for its reply: no Nagle delay on them.
        m_socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
        // Lets the system notice a peer that vanished while the line is idle.
        m_socket.setSocketOption(QAbstractSocket::KeepAliveOption, 1);
        return;
    }
    // Still connecting or looking up the host when the limit ran out.
    if (!connected)
        giveUp(PortUnavailable, QStringLiteral("no connection within %1 ms").arg(m_connectLimit));
    switch (m_socket.error()) {
        case QAbstractSocket::HostNotFoundError:
            giveUp(PortNumberInvalid, QStringLiteral("host not found"));
        case QAbstractSocket::ConnectionRefusedError:
            giveUp(PortUnavailable, QStringLiteral("connection refused"));
        default:
            giveUp(PortUnavailable, m_socket.errorString());
    }
}

void TcpSerialPort::negotiate() {
    // Binary both ways, so that no byte of a frame is taken for a line end; the com port option
    // carries the line settings once the server agrees to it.
    send(requestLocal(m_negotiation, Binary) + requestRemote(m_negotiation, Binary) +
         requestLocal(m_negotiation, ComPort));
    // Handles bytes already waiting in the socket, so the first test in waitFor sees their effect
    // without another readyRead.
    pump(false);
    // Done on a lost connection, on a refusal, or once the option was agreed (settings sent) and
    // every setting answered.
    const bool done = waitFor(m_negotiationLimit, [this] {
        return m_socket.state() != QAbstractSocket::ConnectedState || !m_refusal.isEmpty() ||
               (m_settingsSent && m_awaited.isEmpty());
    });
    if (m_socket.state() != QAbstractSocket::ConnectedState) {
        // A server that turns a client away (its device busy, say) often says why first.
        QString said;
        // Up to 80 received data bytes, printable ASCII kept and everything else turned into
        // spaces; e.g. "Port busy\r\n" becomes "Port busy" after simplified().
        for (const char c : m_input.left(80)) said += c >= ' ' && c <= '~' ? QChar(c) : QChar(u' ');
        said = said.simplified();
        giveUp(PortSettingsRejected,
               QStringLiteral("connection closed during negotiation") +
                   (said.isEmpty() ? QString() : QStringLiteral(" (\"%1\")").arg(said)));
    }
    if (!m_refusal.isEmpty()) giveUp(PortSettingsRejected, m_refusal);
    // m_settingsSent tells which stage stalled: the option itself, or the answers to the settings.
    if (!done) {
        giveUp(PortSettingsRejected,
               m_settingsSent ? QStringLiteral("line settings not acknowledged within %1 ms")
                                    .arg(m_negotiationLimit)
                              : QStringLiteral("com port option not agreed within %1 ms")
                                    .arg(m_negotiationLimit));
    }
    // Line-state and modem-state changes are not reported: nothing here would read them.
    send(comport::encode(comport::SetLinestateMask, 0) +
         comport::encode(comport::SetModemstateMask, 0));
}

void TcpSerialPort::sendSettings() {
    QByteArray bytes;
    // Each request is recorded with the value its answer must carry; handle() removes it when
    // answered, and the wait ends once the map is empty.
    for (const auto& r : comport::settingRequests(m_settings)) {
        bytes += comport::encode(r.command, r.value);
        m_awaited[r.command] = r.value;
    }
    m_settingsSent = true;
    send(bytes);
}

void TcpSerialPort::send(const QByteArray& bytes) {
    // Bytes for a socket that is not connected are dropped quietly; the loss reaches the caller
    // through the disconnected signal instead.
    if (bytes.isEmpty() || m_socket.state() != QAbstractSocket::ConnectedState) return;
    m_socket.write(bytes);
    m_socket.flush();
}

void TcpSerialPort::close() {
    // Returns only when nothing is left to close; m_open is cleared before abort() so a deliberate
    // close emits no failed().
    if (m_socket.state() == QAbstractSocket::UnconnectedState && !m_open) return;
    m_open = false;
    m_socket.flush();
    m_socket.abort();
    m_input.clear();
}

void TcpSerialPort::write(QByteArrayView bytes) {
    if (!m_open) throw RuntimeError(PortNotOpen);
    QByteArray wire;
    // Over rfc2217 a pending purge precedes the escaped data in the same buffer, so the server
    // purges before it passes the request on.
    if (rfc2217()) {
        // A purge asked for since the last request goes first, in the same segment.
        if (std::exchange(m_purgeDue, false))
            wire = comport::encode(comport::PurgeData, comport::PurgeReceive);
        wire += escape(bytes);
    } else {
        wire = bytes.toByteArray();
    }
    // Tracks whether the whole of `wire` reached the system or QTcpSocket's buffer.
    bool queued = m_socket.state() == QAbstractSocket::ConnectedState;
    // Straight to the socket while nothing waits in QTcpSocket's own buffer, as the serial port
    // does: a buffered write and its flush switch the write notifier on and off per request.
    qsizetype sent = 0;
#ifdef Q_OS_UNIX
    // Only while QTcpSocket buffers nothing, so direct bytes never overtake buffered ones.
    // MSG_NOSIGNAL avoids SIGPIPE on a closed peer and MSG_DONTWAIT never blocks; EAGAIN just
    // means the system took nothing yet.
    if (queued && m_socket.bytesToWrite() == 0) {
        const ssize_t n = ::send(int(m_socket.socketDescriptor()), wire.constData(),
                                 size_t(wire.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0)
            sent = n;
        else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            queued = false;
    }
#endif
    // A partial send goes on through QTcpSocket: 10 bytes of which ::send took 4 leave sliced(4),
    // 6 bytes, for the buffer.
    if (queued && sent < wire.size()) {
        const QByteArray rest = wire.sliced(sent);
        // A short write into the socket's buffer counts as a lost connection.
        queued = m_socket.write(rest) == rest.size();
        if (queued) m_socket.flush();
    }
    // A connection that has gone fails here, and onDisconnected has closed the port by now.
    if (!queued && m_open) onDisconnected();
    // The port is closed either by the disconnected signal earlier or by the onDisconnected() call
    // just above.
    if (!m_open) throw RuntimeError(PortIoError);
}

QByteArray TcpSerialPort::readAll() {
    if (!m_open) return {};
    // Collects what the socket holds but readyRead has not pumped yet; exchange() empties the
    // input.
    pump(false);
    return std::exchange(m_input, QByteArray());
}

void TcpSerialPort::discardInput() {
    if (!m_open) return;
    // Pumps first so bytes already in the socket are dropped too; the purge flag is consumed by
    // the next write().
    pump(false);
    m_input.clear();
    m_purgeDue = rfc2217();
}

void TcpSerialPort::pump(bool notify) {
    // With nothing to read, no wait condition can have changed.
    if (m_socket.bytesAvailable() <= 0) return;
    const QByteArray chunk = m_socket.readAll();
    // Compared after decoding, so a chunk of Telnet negotiation alone emits no dataArrived.
    const qsizetype before = m_input.size();
    if (!rfc2217()) {
        m_input += chunk;
    } else {
        for (const Event& e : decode(m_decoder, chunk)) handle(e);
    }
    // Decoded events may have met the condition of the wait in progress.
    checkWait();
    // m_open keeps dataArrived silent while open() is still negotiating.
    if (notify && m_open && m_input.size() > before) emit dataArrived();
}

void TcpSerialPort::handle(const Event& e) {
    switch (e.kind) {
        case Event::Data:
            m_input += e.bytes;
            break;
        case Event::Negotiation: {
            // Taken before answer() moves the option state; a No counts as a refusal only after
            // our own request or while open.
            const bool asked = m_negotiation.local[ComPort] == OptionState::WantYes;
            send(answer(m_negotiation, e.command, e.option));
            if (e.option != ComPort) break;
            // Settings go out once per open(), the first time the server agrees to the option.
            if (m_negotiation.local[ComPort] == OptionState::Yes && !m_settingsSent) {
                sendSettings();
            } else if (m_negotiation.local[ComPort] == OptionState::No && (asked || m_open)) {
                m_refusal = QStringLiteral("the server refuses the com port option");
            }
            break;
        }
        case Event::Subnegotiation: {
            if (e.option != ComPort) break;
            const auto a = comport::parseAnswer(e.bytes);
            // Answers to commands not awaited, including those arriving after m_awaited was
            // cleared, are ignored.
            if (!a || !m_awaited.contains(a->command)) break;
            const quint32 wanted = m_awaited.take(a->command);
            // E.g. 115200 awaited and 9600 answered gives "...with 9600, not 115200"; the entry is
            // removed either way.
            if (a->value != wanted) {
                m_refusal = QStringLiteral("the server answered setting %1 with %2, not %3")
                                .arg(a->command)
                                .arg(a->value)
                                .arg(wanted);
            }
            break;
        }
        case Event::Command:
            break;
    }
}

void TcpSerialPort::onDisconnected() {
    // Runs before the m_open test so that a wait in connectSocket() or negotiate() ends at once,
    // before the port is open.
    checkWait();
    if (!m_open) return;
    // What arrived before the end is still data of this connection, but nobody will read it.
    m_open = false;
    m_socket.abort();
    m_input.clear();
    emit failed(PortIoError);
}

bool TcpSerialPort::waitFor(int limitMs, const std::function<bool()>& done) {
    // A condition already met needs no loop.
    if (done()) return true;
    QEventLoop loop;
    QTimer limit;
    limit.setSingleShot(true);
    connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
    limit.start(limitMs);
    // Published for checkWait; reset afterwards, so signals outside a wait only re-test nothing.
    m_waitLoop = &loop;
    m_waitDone = &done;
    loop.exec();
    m_waitLoop = nullptr;
    m_waitDone = nullptr;
    // Re-tested rather than inferred from the timer, so a condition met just as the limit expired
    // still counts.
    return done();
}

void TcpSerialPort::checkWait() {
    if (m_waitLoop && (*m_waitDone)()) m_waitLoop->quit();
}

}  // namespace korvel::link
