#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QObject>
#include <QTimer>
#include <functional>

#include "link/LinkFields.h"
#include "link/SerialPort.h"

namespace korvel::link {

// How a transaction procedure ended when it did not throw.
enum class SendStatus {
    Done,            // the request went out; ResultCode (for a reply wait) is this transaction's
    AddressRefused,  // the address was outside 5..254: message shown, "Adres" reset, nothing sent,
                     // ResultCode and ReplyData are the previous transaction's: do not judge them
    Busy,            // another transaction is waiting: nothing was done at all
};

// The address message of the "Adres" field and of the request composition.
inline constexpr char16_t kAddressMessage[] = u"Adres değeri 5 - 255 aralığında olmalıdır.";

// Bytes kept between transactions from a terminal that talks unasked; the oldest go first.
constexpr qsizetype kIdleBufferCap = 64 * 1024;

// The transaction engine: owns the form-level link state (TxPayload, DeviceAddress, RxBuffer,
// ReplyData, ResultCode, WaitExpired, TickCount) and runs SendCommand, SendSearch and
// SendNoReply. Waits run a nested event loop woken by the port's data and a precise time-out
// timer, so the window stays live and a silent terminal costs no CPU. Errors are thrown as
// RuntimeError; link failures are ResultCode values.
class Link : public QObject {
    Q_OBJECT
public:
    Link(SerialPort& port, LinkFields& fields, QObject* parent = nullptr);

    // Request with reply to the address in "Adres". Throws RuntimeError: TypeMismatch/Overflow
    // for an "Adres" or "Timeout" text that is no number, InvalidPropertyValue for a time-out
    // outside 1..65535, InvalidProcedureCall for a payload over 252 bytes (nothing is sent),
    // PortNotOpen, PortIoError, TransactionAborted.
    SendStatus SendCommand();
    // As SendCommand, to DeviceAddress as the caller set it.
    SendStatus SendSearch();
    // Request to the address in "Adres", then a fixed 50 ms pause; no reply is read or judged,
    // ResultCode stays, ReplyData is emptied. Throws as SendCommand.
    SendStatus SendNoReply();

    // Ends a running wait at once and makes every later transaction throw TransactionAborted.
    void abort();

    void setTxPayload(const QByteArray& payload) { m_txPayload = payload; }
    const QByteArray& txPayload() const { return m_txPayload; }
    void setCommandCode(int code) { m_commandCode = code; }
    int commandCode() const { return m_commandCode; }
    void setDeviceAddress(qint16 address) { m_deviceAddress = address; }
    qint16 deviceAddress() const { return m_deviceAddress; }
    const QByteArray& rxBuffer() const { return m_rxBuffer; }
    const QByteArray& replyData() const { return m_replyData; }
    // First byte of ReplyData, or -1 when ReplyData is empty (no tag matches then).
    int replyTag() const { return m_replyData.isEmpty() ? -1 : quint8(m_replyData[0]); }
    int resultCode() const { return m_resultCode; }
    int tickCount() const { return m_tickCount; }
    bool busy() const { return m_busy; }

    // --trace: one stderr line per frame sent and per chunk received. Payloads of the codes
    // that carry card keys are masked unless showKeys.
    void setTrace(bool on, bool showKeys = false) {
        m_trace = on;
        m_traceKeys = showKeys;
    }

signals:
    // A SendCommand or SendSearch has judged its reply (or timed out); ResultCode is set.
    void transactionFinished();

private:
    enum class AddressFrom { Field, Caller };
    SendStatus transact(AddressFrom from, bool awaitReply);
    int readTimeout() const;
    bool waitUntil(int timeoutMs, const std::function<bool()>& done);
    void onWaitTimer();
    // Ends the running wait once the event being served has been handled.
    void endWait();
    void onDataArrived();
    void onPortFailed(int errorNumber);
    void drainPort();
    void traceBytes(const char* direction, const QByteArray& bytes) const;

    SerialPort& m_port;
    LinkFields& m_fields;
    QByteArray m_txPayload;
    int m_commandCode = 0;
    qint16 m_deviceAddress = 0;
    QByteArray m_rxBuffer;
    QByteArray m_replyData;
    int m_resultCode = 0;
    int m_waitExpired = 0;
    int m_tickCount = 0;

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
