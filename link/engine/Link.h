#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QObject>
#include <QTimer>
#include <functional>

#include "link/engine/Request.h"
#include "link/port/SerialPort.h"

namespace korvel::link {

// Bytes kept between transactions from a terminal that talks unasked; the oldest go first.
constexpr qsizetype kIdleBufferCap = 64 * 1024;

// The transaction engine: one request, its reply awaited, cut out and validated. Waits run a
// nested event loop woken by the port's data and a precise time-out timer, so a window stays live
// and a silent terminal costs no CPU. It knows nothing of windows or fields.
//
// Errors: a link failure (time-out, corrupt or foreign reply) is an Outcome with its result
// code. Everything that keeps a transaction from taking place is a RuntimeError (RuntimeError.h):
// InvalidProcedureCall for an address outside 5..254 or a payload over kMaxPayload bytes,
// InvalidPropertyValue for a time-out out of range (all three before anything is sent),
// PortNotOpen, PortIoError (the device vanished; the port is closed), TransactionAborted after
// abort(), LinkBusy for a send() made while another waits.
class Link : public QObject {
    Q_OBJECT
public:
    explicit Link(SerialPort& port, QObject* parent = nullptr);

    // Sends `request` and, when it awaits a reply, waits for and judges the reply: a first wait
    // of timeoutMs for the 8 bytes of the shortest reply, a second one of restTimeout() for the
    // rest of the frame its length byte announces. Bytes that arrived before the request are
    // dropped. Without a reply: sends, pauses timeoutMs while bytes are collected, judges
    // nothing (resultCode 0).
    Outcome send(const Request& request);

    // Ends a running wait at once and makes every later send() throw TransactionAborted.
    void abort();
    // True while a send() waits.
    bool busy() const { return m_busy; }
    // Bytes received since the current (or last) request went out, those that came after its
    // reply included; at most kIdleBufferCap between transactions.
    const QByteArray& rxBuffer() const { return m_rxBuffer; }

    // --trace: one stderr line per frame sent and per chunk received. A secret request's data
    // and check digits are masked unless showKeys.
    void setTrace(bool on, bool showKeys = false) {
        m_trace = on;
        m_traceKeys = showKeys;
    }

signals:
    // A send() has finished without a RuntimeError; for traces, captures and inspectors.
    void exchanged(const korvel::link::Request& request, const korvel::link::Outcome& outcome);

protected:
    // The time-out of the wait for the rest of a reply, asked when that wait starts: the
    // request's own. A subclass may take it from a setting that changes meanwhile; a
    // RuntimeError it throws ends the transaction.
    virtual int restTimeout(const Request& request) { return request.timeoutMs; }

private:
    bool waitUntil(int timeoutMs, const std::function<bool()>& done);
    void onWaitTimer();
    void endWait() { m_waitEnded = true; }
    void onDataArrived();
    void onPortFailed(int errorNumber);
    void drainPort();
    void traceBytes(const char* direction, const QByteArray& bytes, bool secret) const;

    SerialPort& m_port;
    QByteArray m_rxBuffer;  // every byte received since the current request was composed
    int m_waitExpired = 0;

    bool m_busy = false;
    bool m_aborted = false;
    int m_portError = 0;
    QEventLoop m_waitLoop;
    QTimer m_waitTimer;
    QElapsedTimer m_waitClock;
    int m_waitMs = 0;
    bool m_waitEnded = false;
    const std::function<bool()>* m_waitDone = nullptr;  // set while a wait runs
    bool m_trace = false;
    bool m_traceKeys = false;
};

}  // namespace korvel::link
