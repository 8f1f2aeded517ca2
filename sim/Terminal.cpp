#include "sim/Terminal.h"

#include <algorithm>

#include "link/FrameCodec.h"
#include "sim/PayloadText.h"

namespace korvel::sim {

namespace {

constexpr quint8 kAcknowledgement = 'o';

QByteArray tagIf(bool ok, char tag = kAccepted) { return ok ? QByteArray(1, tag) : refused(); }

// One request code and the function that answers it. Single settings are not listed here:
// TerminalSettings holds their table.
struct Route {
    int code;
    QByteArray (*answer)(Terminal& t, QByteArrayView data);
};

const Route kRoutes[] = {
    {10, [](Terminal&, QByteArrayView) { return accepted(); }},
    {11, [](Terminal& t, QByteArrayView d) { return t.poll(d); }},
    {15, [](Terminal& t, QByteArrayView d) { return tagIf(t.settings().writeMessageLine(d)); }},
    {17, [](Terminal& t, QByteArrayView d) { return t.answer(d); }},
    {18, [](Terminal& t, QByteArrayView d) { return t.moveAddress(d); }},
    {21, [](Terminal& t, QByteArrayView d) { return t.setClock(d); }},
    {22, [](Terminal& t, QByteArrayView d) { return t.readClock(d); }},
    {30, [](Terminal& t, QByteArrayView) { return "f" + t.codeRecord(); }},
    {31, [](Terminal& t, QByteArrayView d) { return tagIf(t.records().writeCard(d)); }},
    {32, [](Terminal& t, QByteArrayView) { return t.records().deleteAllCards(), accepted(); }},
    {33, [](Terminal& t, QByteArrayView d) { return tagIf(t.records().deleteCard(d)); }},
    {34, [](Terminal& t, QByteArrayView d) { return tagIf(t.records().writeMeal(d)); }},
    {247,
     [](Terminal& t, QByteArrayView d) {
         const QByteArray entry = t.records().meal(d);
         return entry.isEmpty() ? refused() : "t" + entry;
     }},
    {248,
     [](Terminal& t, QByteArrayView) { return "z" + QByteArray::number(t.records().cardCount()); }},
    {249,
     [](Terminal& t, QByteArrayView) { return "z" + QByteArray::number(t.records().logCount()); }},
    {250,
     [](Terminal& t, QByteArrayView d) {
         if (d != "DEL") return refused();
         t.records().eraseLog();
         return accepted();
     }},
    {52, [](Terminal& t, QByteArrayView d) { return t.reader().select(d); }},
    {54, [](Terminal& t, QByteArrayView d) { return t.reader().login(d); }},
    {55, [](Terminal& t, QByteArrayView d) { return t.reader().readHex(d); }},
    {58, [](Terminal& t, QByteArrayView d) { return t.reader().writeHex(d); }},
    {71, [](Terminal& t, QByteArrayView d) { return t.reader().readText(d); }},
    {70, [](Terminal& t, QByteArrayView d) { return t.reader().writeText(d); }},
    {56, [](Terminal& t, QByteArrayView d) { return t.reader().readValue(d); }},
    {59, [](Terminal& t, QByteArrayView d) { return t.reader().writeValue(d); }},
    {62, [](Terminal& t, QByteArrayView d) { return t.reader().incValue(d); }},
    {63, [](Terminal& t, QByteArrayView d) { return t.reader().decValue(d); }},
    {61, [](Terminal& t, QByteArrayView d) { return t.reader().writeCardKey(d); }},
    {85, [](Terminal& t, QByteArrayView d) { return t.reader().writeMasterKeys(d); }},
    {120, [](Terminal& t, QByteArrayView d) { return t.reader().writeReadingKey(d); }},
    {121, [](Terminal& t, QByteArrayView d) { return t.reader().writeWorkingBlock(d); }},
    {140, [](Terminal& t, QByteArrayView d) { return t.reader().writeWorkingBlock(d); }},
    {142, [](Terminal& t, QByteArrayView d) { return t.reader().writeReaderKey(d); }},
};

}  // namespace

Terminal::Terminal(int address, TerminalClock::TimeSource clockSource)
    : m_address(address),
      m_clock(std::move(clockSource)),
      m_codeRecord("KRVA01V1.07" + QByteArray::number(address).rightJustified(5, '0')) {}

std::optional<QByteArray> Terminal::handle(QByteArrayView payload) {
    if (payload.isEmpty()) {
        ++m_counters.refusals;
        return refused();
    }
    const quint8 code = quint8(payload[0]);
    ++m_counters.requestsByCode[code];
    if (code == kAcknowledgement && payload.size() == 1) {
        if (m_records.acknowledge()) ++m_counters.acknowledgements;
        return std::nullopt;
    }
    const QByteArray reply = dispatch(code, payload.sliced(1));
    if (reply.startsWith(kRefused)) ++m_counters.refusals;
    return reply;
}

QByteArray Terminal::dispatch(quint8 code, QByteArrayView data) {
    if (TerminalSettings::rule(code)) {
        const auto tag = m_settings.write(code, data);
        return tag ? QByteArray(1, *tag) : refused();
    }
    const auto route = std::find_if(std::begin(kRoutes), std::end(kRoutes),
                                    [code](const Route& r) { return r.code == code; });
    return route == std::end(kRoutes) ? refused() : route->answer(*this, data);
}

void Terminal::presentCard(const CardMemory& card) {
    m_reader.insert(card);
    const QByteArray id = toHexText(card.uid());
    m_records.queueEvent('b', id);
    m_records.addLog(m_clock.text() + (m_records.hasCard(id) ? "1" : "0") + id);
}

TerminalCounters Terminal::counters() const {
    TerminalCounters c = m_counters;
    c.eventsDelivered = m_records.delivered();
    return c;
}

// An answer record: the sign "+" or "-", 14 digits, then a text for the display.
QByteArray Terminal::answer(QByteArrayView data) {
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
    if (data.size() != 1) return refused();
    const int to = quint8(data[0]);
    if (to < link::kMinAddress || to > link::kMaxAddress) return refused();
    if (to != m_address && m_addressFree && !m_addressFree(to)) return refused();
    m_address = to;
    return accepted();
}

QByteArray Terminal::setClock(QByteArrayView data) {
    if (!m_clock.set(data)) return refused();
    m_clockFault = false;
    return accepted();
}

QByteArray Terminal::readClock(QByteArrayView) { return "c" + m_clock.text(); }

QByteArray Terminal::poll(QByteArrayView) { return m_records.poll(m_clockFault); }

}  // namespace korvel::sim
