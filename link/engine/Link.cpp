#include "link/engine/Link.h"

#include <QDateTime>
#include <cstdio>

#include "link/codec/FrameCodec.h"
#include "link/codec/ReplyValidator.h"
#include "link/port/RuntimeError.h"

namespace korvel::link {

namespace {

const QElapsedTimer& traceClock() {
    static QElapsedTimer clock = [] {
        QElapsedTimer c;
        c.start();
        return c;
    }();
    return clock;
}

class BusyGuard {
public:
    explicit BusyGuard(bool& flag) : m_flag(flag) { m_flag = true; }
    ~BusyGuard() { m_flag = false; }

private:
    bool& m_flag;
};

void checkTimeout(int ms, int lowest) {
    // 0 would never fire and leave a wait without end; the timer takes at most 65535.
    if (ms < lowest || ms > 65535) throw RuntimeError(InvalidPropertyValue);
}

}  // namespace

Link::Link(SerialPort& port, QObject* parent) : QObject(parent), m_port(port) {
    traceClock();
    connect(&m_port, &SerialPort::dataArrived, this, &Link::onDataArrived);
    connect(&m_port, &SerialPort::failed, this, &Link::onPortFailed);
    // One timer and one loop for every wait: nothing is created or connected per transaction.
    m_waitTimer.setTimerType(Qt::PreciseTimer);
    m_waitTimer.setSingleShot(true);
    connect(&m_waitTimer, &QTimer::timeout, this, &Link::onWaitTimer);
}

void Link::abort() {
    m_aborted = true;
    if (m_waitDone) endWait();
}

Outcome Link::send(const Request& request) {
    if (m_busy) throw RuntimeError(LinkBusy);
    if (m_aborted) throw RuntimeError(TransactionAborted);
    BusyGuard guard(m_busy);

    if (!isBusAddress(request.address)) throw RuntimeError(InvalidProcedureCall);
    checkTimeout(request.timeoutMs, request.awaitReply ? 1 : 0);
    // The length byte cannot count more: send nothing rather than half a frame.
    if (request.payload.size() > kMaxPayload) throw RuntimeError(InvalidProcedureCall);

    // The reply is judged against the address the request went to.
    const quint8 sentTo = quint8(request.address);
    Outcome outcome;
    outcome.sent = composeRequest(sentTo, request.payload);
    // Whatever arrived before this request is stale, also bytes still in the driver that no
    // receive event has fetched yet: they would otherwise be judged as this request's reply.
    m_portError = 0;
    drainPort();
    m_port.discardInput();
    // A device that has vanished fails already here; the port is closed and nothing is sent.
    if (m_portError) throw RuntimeError(m_portError);
    m_rxBuffer.clear();
    outcome.sentAtMs = QDateTime::currentMSecsSinceEpoch();
    m_port.write(outcome.sent);
    if (m_trace) traceBytes("TX", outcome.sent, request.secret);

    QElapsedTimer clock;
    clock.start();
    auto finish = [&] {
        outcome.elapsedUs = clock.nsecsElapsed() / 1000;
        outcome.received = m_rxBuffer;
        emit exchanged(request, outcome);
        return outcome;
    };
    if (!request.awaitReply) {
        waitUntil(request.timeoutMs, [] { return false; });
        return finish();
    }

    ReplyVerdict verdict;
    if (!waitUntil(request.timeoutMs, [this] { return m_rxBuffer.size() >= kShortestReply; })) {
        outcome.resultCode = ResultTimeout;
        return finish();
    }
    verdict = validateReply(m_rxBuffer, sentTo);
    if (!verdict.final) {
        const int second = restTimeout(request);
        checkTimeout(second, 1);
        auto complete = [this, &verdict, sentTo] {
            verdict = validateReply(m_rxBuffer, sentTo);
            return verdict.final;
        };
        if (!waitUntil(second, complete)) verdict = ReplyVerdict{};
    }
    outcome.resultCode = verdict.final ? verdict.resultCode : int(ResultTimeout);
    outcome.reply = verdict.replyData;
    return finish();
}

bool Link::waitUntil(int timeoutMs, const std::function<bool()>& done) {
    m_waitExpired = 0;
    m_portError = 0;
    drainPort();
    if (!done()) {
        m_waitMs = timeoutMs;
        m_waitClock.start();
        m_waitTimer.start(timeoutMs);
        m_waitDone = &done;
        m_waitEnded = false;
        // The body of QEventLoop::exec(): each pass blocks until an event has arrived and been
        // served. Ending on a flag rather than quit() spares the wake-up quit() writes to the
        // dispatcher and the empty pass that reads it back, on every transaction.
        while (!m_waitEnded)
            m_waitLoop.processEvents(QEventLoop::WaitForMoreEvents | QEventLoop::EventLoopExec);
        m_waitDone = nullptr;
        m_waitTimer.stop();
        drainPort();
    }
    if (m_aborted) throw RuntimeError(TransactionAborted);
    if (m_portError) throw RuntimeError(m_portError);
    return m_waitExpired == 0;
}

void Link::onWaitTimer() {
    // A timer may fire a little early; re-arm for the rest so a wait never ends before its
    // time-out.
    const qint64 left = m_waitMs - m_waitClock.elapsed();
    if (left > 0) {
        m_waitTimer.start(int(left));
        return;
    }
    m_waitExpired = 1;
    endWait();
}

void Link::drainPort() {
    const QByteArray chunk = m_port.readAll();
    if (chunk.isEmpty()) return;
    if (m_trace) traceBytes("RX", chunk, false);
    m_rxBuffer.append(chunk);
    if (!m_busy && m_rxBuffer.size() > kIdleBufferCap)
        m_rxBuffer.remove(0, m_rxBuffer.size() - kIdleBufferCap);
}

void Link::onDataArrived() {
    drainPort();
    if (m_waitDone && (*m_waitDone)()) endWait();
}

void Link::onPortFailed(int errorNumber) {
    m_portError = errorNumber;
    if (m_waitDone) endWait();
}

void Link::traceBytes(const char* direction, const QByteArray& bytes, bool secret) const {
    QByteArray hex;
    const bool mask = secret && !m_traceKeys;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        if (i) hex += ' ';
        const bool hidden = mask && isHiddenKeyByte(i, bytes.size());
        hex += hidden ? QByteArray("**") : bytes.mid(i, 1).toHex().toUpper();
    }
    const qint64 ns = traceClock().nsecsElapsed();
    std::fprintf(stderr, "%lld.%06lld %s %s\n", ns / 1000000000, (ns / 1000) % 1000000, direction,
                 hex.constData());
    std::fflush(stderr);
}

}  // namespace korvel::link
