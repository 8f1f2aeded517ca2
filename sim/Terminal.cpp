/*
 * Turns one request payload into a reply payload for a simulated terminal. handle() counts the
 * request, answers a lone acknowledgement with silence, and passes anything else to dispatch().
 * dispatch() tries the single-setting table of TerminalSettings first, then a 256-entry index of
 * kRoutes built on first use from the vocabulary. The handlers hand the work to the terminal's
 * settings, records, card reader and clock, and every reply begins with a tag byte. presentCard()
 * and addLogRecords() feed the same records from the terminal's own side, so those events and log
 * records reach the host through later polls.
 */
#include "sim/Terminal.h"

#include <algorithm>
#include <array>

#include "link/codec/FrameCodec.h"
#include "protocol/Vocabulary.h"
#include "sim/LineSignal.h"
#include "sim/PayloadText.h"

namespace korvel::sim {

namespace {

// A payload made of this code byte alone is the host's acknowledgement. A longer payload that
// starts with it goes through dispatch like any other request.
constexpr quint8 kAcknowledgement = protocol::code::kAck;

// The line speed setting, which a terminal with a speed of its own follows.
int lineSpeedCode() {
    // The lookup runs once, on the first call, and the result is reused for every later call.
    static const int code = protocol::commandByName("set-baud")->code;
    return code;
}

// On success the reply is the single tag byte, by default the accepted tag. On failure it is the
// refusal reply.
QByteArray tagIf(bool ok, char tag = kAccepted) { return ok ? QByteArray(1, tag) : refused(); }

// One request, by its name in the vocabulary, and the function that answers it. Single settings
// are not listed here: TerminalSettings holds their table.
struct Route {
    // The command name as the vocabulary knows it; dispatch() turns it into a code byte.
    const char* request;
    // The lambdas in kRoutes capture nothing, so each one converts to this plain function pointer.
    QByteArray (*answer)(Terminal& t, QByteArrayView data);
};

// Order does not matter because dispatch() indexes the routes by code. If two names resolved to
// the same code, the later entry would replace the earlier one in the index.
const Route kRoutes[] = {
    {"check", [](Terminal&, QByteArrayView) { return accepted(); }},
    {"poll", [](Terminal& t, QByteArrayView d) { return t.poll(d); }},
    {"write-message-line",
     [](Terminal& t, QByteArrayView d) { return tagIf(t.settings().writeMessageLine(d)); }},
    {"answer", [](Terminal& t, QByteArrayView d) { return t.answer(d); }},
    {"set-address", [](Terminal& t, QByteArrayView d) { return t.moveAddress(d); }},
    {"write-clock", [](Terminal& t, QByteArrayView d) { return t.setClock(d); }},
    {"read-clock", [](Terminal& t, QByteArrayView d) { return t.readClock(d); }},
    {"read-code", [](Terminal& t, QByteArrayView) { return "f" + t.codeRecord(); }},
    {"add-card", [](Terminal& t, QByteArrayView d) { return tagIf(t.records().writeCard(d)); }},
    {"erase-cards",
     [](Terminal& t, QByteArrayView) { return t.records().deleteAllCards(), accepted(); }},
    {"delete-card", [](Terminal& t, QByteArrayView d) { return tagIf(t.records().deleteCard(d)); }},
    {"write-meal", [](Terminal& t, QByteArrayView d) { return tagIf(t.records().writeMeal(d)); }},
    {"read-meal",
     [](Terminal& t, QByteArrayView d) {
         // An empty entry means nothing is stored under that selector, so the request is refused
         // rather than answered with an empty "t".
         const QByteArray entry = t.records().meal(d);
         return entry.isEmpty() ? refused() : "t" + entry;
     }},
    {"card-count",
     [](Terminal& t, QByteArrayView) { return "z" + QByteArray::number(t.records().cardCount()); }},
    {"log-count",
     [](Terminal& t, QByteArrayView) { return "z" + QByteArray::number(t.records().logCount()); }},
    {"erase-logs",
     [](Terminal& t, QByteArrayView d) {
         // The log is erased only when the data is exactly "DEL". Any other data, including none,
         // is refused and the log is left as it was.
         if (d != "DEL") return refused();
         t.records().eraseLog();
         return accepted();
     }},
    {"select", [](Terminal& t, QByteArrayView d) { return t.reader().select(d); }},
    {"login", [](Terminal& t, QByteArrayView d) { return t.reader().login(d); }},
    {"read-block", [](Terminal& t, QByteArrayView d) { return t.reader().readHex(d); }},
    {"write-block", [](Terminal& t, QByteArrayView d) { return t.reader().writeHex(d); }},
    {"read-text", [](Terminal& t, QByteArrayView d) { return t.reader().readText(d); }},
    {"write-text", [](Terminal& t, QByteArrayView d) { return t.reader().writeText(d); }},
    {"read-value", [](Terminal& t, QByteArrayView d) { return t.reader().readValue(d); }},
    {"write-value", [](Terminal& t, QByteArrayView d) { return t.reader().writeValue(d); }},
    {"inc-value", [](Terminal& t, QByteArrayView d) { return t.reader().incValue(d); }},
    {"dec-value", [](Terminal& t, QByteArrayView d) { return t.reader().decValue(d); }},
    {"write-key", [](Terminal& t, QByteArrayView d) { return t.reader().writeCardKey(d); }},
    {"write-master-keys",
     [](Terminal& t, QByteArrayView d) { return t.reader().writeMasterKeys(d); }},
    {"set-reading-key",
     [](Terminal& t, QByteArrayView d) { return t.reader().writeReadingKey(d); }},
    {"set-sector-block",
     [](Terminal& t, QByteArrayView d) { return t.reader().writeWorkingBlock(d); }},
    {"write-sector-block",
     [](Terminal& t, QByteArrayView d) { return t.reader().writeWorkingBlock(d); }},
    {"set-reader-key", [](Terminal& t, QByteArrayView d) { return t.reader().writeReaderKey(d); }},
};

}  // namespace

// The code record is the fixed text followed by the address padded with zeros to 5 digits. For
// example, address 12 gives "KRVA01V1.07" followed by "00012".
Terminal::Terminal(int address, TerminalClock::TimeSource clockSource)
    : m_address(address),
      m_clock(std::move(clockSource)),
      m_codeRecord("KRVA01V1.07" + QByteArray::number(address).rightJustified(5, '0')) {}

// An empty payload has no code byte, so it is counted as a refusal but not under requestsByCode.
std::optional<QByteArray> Terminal::handle(QByteArrayView payload) {
    if (payload.isEmpty()) {
        ++m_counters.refusals;
        return refused();
    }
    const quint8 code = quint8(payload[0]);
    ++m_counters.requestsByCode[code];
    // The acknowledgement counter rises only when it actually removed a log record. Either way the
    // reply is silence.
    if (code == kAcknowledgement && payload.size() == 1) {
        if (m_records.acknowledge()) ++m_counters.acknowledgements;
        return std::nullopt;
    }
    // The code byte is stripped, so handlers see only the data after it.
    const QByteArray reply = dispatch(code, payload.sliced(1));
    // Refusals are counted by the reply's first byte, so a refusal from any handler or setting is
    // counted here.
    if (reply.startsWith(kRefused)) ++m_counters.refusals;
    return reply;
}

// Settings are tried before routes, so a code found in both tables is treated as a setting.
QByteArray Terminal::dispatch(quint8 code, QByteArrayView data) {
    if (TerminalSettings::rule(code)) {
        const auto tag = m_settings.write(code, data);
        return tag ? QByteArray(1, *tag) : refused();
    }
    // The routes by code, looked up in the vocabulary once.
    static const std::array<const Route*, 256> byCode = [] {
        // Value-initialised, so every code without a route stays nullptr.
        std::array<const Route*, 256> index{};
        for (const Route& r : kRoutes) {
            const protocol::Command* c = protocol::commandByName(QLatin1StringView(r.request));
            // In debug builds a route name missing from the vocabulary stops here. Otherwise the
            // route is skipped and its code stays unrouted.
            Q_ASSERT_X(c, "Terminal routes", r.request);
            if (c) index[c->code] = &r;
        }
        return index;
    }();
    const Route* route = byCode[code];
    // A code with no route gets the refusal reply.
    return route ? route->answer(*this, data) : refused();
}

// The "b" event is queued before the log record is added, and both take numbers from the same
// sequence counter. For example, if the event gets 07, the log record gets 08. The log record is
// the 14-digit clock text, then "1" if the card is in the card list or "0" if not, then the card
// id in hex.
void Terminal::presentCard(const CardMemory& card) {
    m_reader.insert(card);
    const QByteArray id = toHexText(card.uid());
    m_records.queueEvent('b', id);
    m_records.addLog(m_clock.text() + (m_records.hasCard(id) ? "1" : "0") + id);
}

bool Terminal::addLogRecords(int count) {
    // The limit is the free space, so a batch never pushes out old records. For example, with
    // 99,998 records held, at most 2 more are accepted.
    if (count < 1 || count > TerminalRecords::kLogCapacity - m_records.logCount()) return false;
    // The clock is read once, so every record in the batch carries the same time.
    const QByteArray clock = m_clock.text();
    // The serial is incremented before it is formatted. On a fresh terminal the first record's id
    // is "00000001", and the next batch continues from where this one ended.
    for (int i = 0; i < count; ++i)
        m_records.addLog(clock + "0" +
                         QByteArray::number(++m_logSerial, 16).toUpper().rightJustified(8, '0'));
    return true;
}

bool Terminal::setOwnSpeed(int baud) {
    const auto setting = settingOfSpeed(baud);
    if (!setting) return false;
    // The speed is stored as the line speed setting itself. A later set-baud request from the host
    // therefore changes ownSpeed() as well.
    m_settings.write(lineSpeedCode(), *setting);
    m_hasOwnSpeed = true;
    return true;
}

std::optional<int> Terminal::ownSpeed() const {
    if (!m_hasOwnSpeed) return std::nullopt;
    // The speed is read back from the setting each time, so it reflects the latest write to that
    // setting.
    return speedOfSetting(m_settings.value(lineSpeedCode()));
}

TerminalCounters Terminal::counters() const {
    // eventsDelivered is not kept in m_counters; it is taken from the records when counters() is
    // called.
    TerminalCounters c = m_counters;
    c.eventsDelivered = m_records.delivered();
    return c;
}

// An answer record: the sign "+" or "-", 14 digits, then a text for the display.
QByteArray Terminal::answer(QByteArrayView data) {
    // Layout: the sign at index 0, a 7-digit number at 1..7, another at 8..14, then the display
    // text. The whole data, text included, is stored in m_lastAnswer.
    const bool ok = data.size() >= 15 && (data[0] == '+' || data[0] == '-') &&
                    decimal(data.sliced(1, 7), 0, 9999999) &&
                    decimal(data.sliced(8, 7), 0, 9999999);
    if (!ok) return refused();
    m_lastAnswer = data.toByteArray();
    ++m_counters.answersReceived;
    return accepted();
}

// The new address is one byte, 5..254, not held by another terminal of the bus.
QByteArray Terminal::moveAddress(QByteArrayView data) {
    // Exactly one byte is accepted; its unsigned value is the new address.
    if (data.size() != 1) return refused();
    const int to = quint8(data[0]);
    if (!link::isBusAddress(to)) return refused();
    // The free-address check is skipped when the terminal stays at its own address or when no
    // check has been set.
    if (to != m_address && m_addressFree && !m_addressFree(to)) return refused();
    // The address changes before the reply goes out; the caller must read address() afterwards to
    // see the move.
    m_address = to;
    return accepted();
}

QByteArray Terminal::setClock(QByteArrayView data) {
    // The text is parsed into a copy so that a valid write can still be discarded when clock
    // writes are not kept.
    TerminalClock written = m_clock;
    if (!written.set(data)) return refused();
    // In that case the write is answered as accepted, the clock keeps its old time and the clock
    // fault remains.
    if (!m_keepClockWrites) return accepted();
    m_clock = written;
    m_clockFault = false;
    return accepted();
}

// The reply is the tag "c" followed by the 14-digit clock text.
QByteArray Terminal::readClock(QByteArrayView) { return "c" + m_clock.text(); }

// The clock fault flag decides whether a poll with no queued event answers "e".
QByteArray Terminal::poll(QByteArrayView) { return m_records.poll(m_clockFault); }

}  // namespace korvel::sim
