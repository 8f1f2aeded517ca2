#include "link/Link.h"

#include <QEventLoop>
#include <QTimer>
#include <cstdio>

#include "link/FrameCodec.h"
#include "link/NumberConversion.h"
#include "link/ReplyValidator.h"
#include "link/RuntimeError.h"

namespace korvel::link {

namespace {

constexpr int kNoReplyPauseMs = 50;

// Codes whose payload carries a card key; --trace masks their data.
bool carriesKey(quint8 code) {
    return code == 54 || code == 61 || code == 85 || code == 120 || code == 142;
}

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

}  // namespace

Link::Link(SerialPort& port, LinkFields& fields, QObject* parent)
    : QObject(parent), m_port(port), m_fields(fields) {
    traceClock();
    connect(&m_port, &SerialPort::dataArrived, this, &Link::onDataArrived);
    connect(&m_port, &SerialPort::failed, this, &Link::onPortFailed);
    // One timer and one loop for every wait: nothing is created or connected per transaction.
    m_waitTimer.setTimerType(Qt::PreciseTimer);
    m_waitTimer.setSingleShot(true);
    connect(&m_waitTimer, &QTimer::timeout, this, &Link::onWaitTimer);
}

SendStatus Link::SendCommand() { return transact(AddressFrom::Field, true); }
SendStatus Link::SendSearch() { return transact(AddressFrom::Caller, true); }
SendStatus Link::SendNoReply() { return transact(AddressFrom::Field, false); }

void Link::abort() {
    m_aborted = true;
    if (m_waitDone) endWait();
}

int Link::readTimeout() const {
    const qint32 ms = toInt32(m_fields.timeoutText());
    // 0 would never fire and leave a wait without end; the timer takes at most 65535.
    if (ms <= 0 || ms > 65535) throw RuntimeError(InvalidPropertyValue);
    return ms;
}

SendStatus Link::transact(AddressFrom from, bool awaitReply) {
    if (m_busy) return SendStatus::Busy;
    if (m_aborted) throw RuntimeError(TransactionAborted);
    BusyGuard guard(m_busy);

    if (from == AddressFrom::Field) m_deviceAddress = toInt16(m_fields.addressText());
    if (m_deviceAddress < kMinAddress || m_deviceAddress > kMaxAddress) {
        m_fields.showMessage(QString::fromUtf16(kAddressMessage));
        m_fields.setAddressText(QStringLiteral("5"));
        if (awaitReply) m_fields.showTickCount(QString::number(m_tickCount));
        return SendStatus::AddressRefused;
    }
    const int timeout = awaitReply ? readTimeout() : kNoReplyPauseMs;
    // The length byte cannot count more: send nothing rather than half a frame.
    if (m_txPayload.size() > kMaxPayload) throw RuntimeError(InvalidProcedureCall);

    m_replyData.clear();
    // The reply is judged against the address the request went to, even when typing into
    // "Adres" changes DeviceAddress while the reply is awaited.
    const quint8 sentTo = quint8(m_deviceAddress);
    const QByteArray frame = composeRequest(sentTo, m_txPayload);
    // Whatever arrived before this request is stale, also bytes still in the driver that no
    // receive event has fetched yet: they would otherwise be judged as this request's reply.
    m_portError = 0;
    drainPort();
    m_port.discardInput();
    // A device that has vanished fails already here; the port is closed and nothing is sent.
    if (m_portError) throw RuntimeError(m_portError);
    m_rxBuffer.clear();
    m_port.write(frame);
    if (m_trace) traceBytes("TX", frame);

    QElapsedTimer clock;
    clock.start();
    if (!awaitReply) {
        waitUntil(timeout, [] { return false; });
        return SendStatus::Done;
    }

    ReplyVerdict verdict;
    if (!waitUntil(timeout, [this] { return m_rxBuffer.size() >= kShortestReply; })) {
        m_resultCode = ResultTimeout;
    } else {
        verdict = validateReply(m_rxBuffer, sentTo);
        if (!verdict.final) {
            const int second = readTimeout();
            auto complete = [this, &verdict, sentTo] {
                verdict = validateReply(m_rxBuffer, sentTo);
                return verdict.final;
            };
            if (!waitUntil(second, complete)) verdict = ReplyVerdict{};
        }
        m_resultCode = verdict.final ? verdict.resultCode : int(ResultTimeout);
        m_replyData = verdict.replyData;
    }
    m_tickCount = int(qMin<qint64>(clock.elapsed(), 32767));
    m_fields.showTickCount(QString::number(m_tickCount));
    emit transactionFinished();
    return SendStatus::Done;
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
    if (m_trace) traceBytes("RX", chunk);
    m_rxBuffer.append(chunk);
    if (!m_busy && m_rxBuffer.size() > kIdleBufferCap)
        m_rxBuffer.remove(0, m_rxBuffer.size() - kIdleBufferCap);
}

void Link::endWait() { m_waitEnded = true; }

void Link::onDataArrived() {
    drainPort();
    if (m_waitDone && (*m_waitDone)()) endWait();
}

void Link::onPortFailed(int errorNumber) {
    m_portError = errorNumber;
    if (m_waitDone) endWait();
}

void Link::traceBytes(const char* direction, const QByteArray& bytes) const {
    QByteArray hex;
    const bool mask = !m_traceKeys && direction[0] == 'T' && bytes.size() > 7 &&
                      carriesKey(quint8(bytes[4]));
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        if (i) hex += ' ';
        const bool secret = mask && i > 4 && i < bytes.size() - 1;
        hex += secret ? QByteArray("**") : bytes.mid(i, 1).toHex().toUpper();
    }
    const qint64 ns = traceClock().nsecsElapsed();
    std::fprintf(stderr, "%lld.%06lld %s %s\n", ns / 1000000000, (ns / 1000) % 1000000, direction,
                 hex.constData());
    std::fflush(stderr);
}

}  // namespace korvel::link
