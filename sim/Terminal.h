#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QMap>
#include <functional>
#include <optional>

#include "sim/CardReader.h"
#include "sim/TerminalClock.h"
#include "sim/TerminalRecords.h"
#include "sim/TerminalSettings.h"

namespace korvel::sim {

struct TerminalCounters {
    QMap<int, int> requestsByCode;  // every request heard, by its code byte
    int eventsDelivered = 0;        // polls answered with b, t, d or e
    int answersReceived = 0;        // answer records (17) accepted
    int acknowledgements = 0;       // acknowledgements "o" received
    int refusals = 0;               // replies with the refusal tag
};

// One simulated terminal at one bus address: a pure model that turns a request payload into a
// reply payload and keeps the state behind it. No I/O and no timers; a line side feeds it.
class Terminal {
public:
    // `clockSource` drives the clock (a steady system clock when empty).
    explicit Terminal(int address, TerminalClock::TimeSource clockSource = {});

    int address() const { return m_address; }
    // Tells whether another bus address is free; a request to move to a taken one is refused.
    void setAddressCheck(std::function<bool(int)> isFree) { m_addressFree = std::move(isFree); }

    // The reply payload (tag, then data) to a request payload, or nothing for silence (the
    // acknowledgement "o"). A bus address changed by this request is in address() afterwards;
    // the reply still belongs to the old address.
    std::optional<QByteArray> handle(QByteArrayView payload);

    // Events of the terminal's own world.
    void presentCard(const CardMemory& card);  // card at the antenna: a "b" event, a log record
    void removeCard() { m_reader.remove(); }
    void typeKeypad(const QByteArray& code) { m_records.queueEvent('t', code); }
    void addLogRecord(const QByteArray& record) { m_records.addLog(record); }
    // `count` card log records at once, each with its own card id (a serial number, 8 hex
    // digits, counting on from the last batch). False, adding nothing, when count is below 1 or
    // the records do not all fit in the free log memory.
    bool addLogRecords(int count);
    // While the clock is faulty, polls with no event queued answer "e"; setting the clock mends it.
    void setClockFault(bool faulty) { m_clockFault = faulty; }
    bool clockFault() const { return m_clockFault; }
    // While not kept, a clock write is answered "o" and forgotten (a terminal with a flat
    // clock battery); kept by default.
    void setKeepClockWrites(bool keep) { m_keepClockWrites = keep; }
    bool keepClockWrites() const { return m_keepClockWrites; }
    // The 16 characters that "Kod Oku" (30) returns after "f".
    void setCodeRecord(const QByteArray& record) { m_codeRecord = record; }
    QByteArray codeRecord() const { return m_codeRecord; }

    // A line speed of the terminal's own: it hears only requests sent at that speed and follows
    // its line speed setting (code 19) from then on. False for a speed it does not know.
    bool setOwnSpeed(int baud);
    // The speed the terminal listens and answers at, or nothing when it takes the line's speed.
    std::optional<int> ownSpeed() const;

    TerminalSettings& settings() { return m_settings; }
    const TerminalSettings& settings() const { return m_settings; }
    TerminalRecords& records() { return m_records; }
    const TerminalRecords& records() const { return m_records; }
    TerminalClock& clock() { return m_clock; }
    CardReader& reader() { return m_reader; }
    const CardReader& reader() const { return m_reader; }
    QByteArray lastAnswer() const { return m_lastAnswer; }
    TerminalCounters counters() const;

    // Request handlers of the routing table (data = payload after the code byte).
    QByteArray answer(QByteArrayView data);
    QByteArray moveAddress(QByteArrayView data);
    QByteArray setClock(QByteArrayView data);
    QByteArray readClock(QByteArrayView data);
    QByteArray poll(QByteArrayView data);

private:
    QByteArray dispatch(quint8 code, QByteArrayView data);

    int m_address;
    std::function<bool(int)> m_addressFree;
    TerminalSettings m_settings;
    TerminalRecords m_records;
    TerminalClock m_clock;
    CardReader m_reader;
    bool m_clockFault = false;
    bool m_keepClockWrites = true;
    bool m_hasOwnSpeed = false;
    quint32 m_logSerial = 0;
    QByteArray m_codeRecord;
    QByteArray m_lastAnswer;
    TerminalCounters m_counters;
};

}  // namespace korvel::sim
