#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <array>

namespace korvel::link::telnet {

// Telnet command bytes and the options the network port speaks.
enum Byte : quint8 {
    SE = 240,
    SB = 250,
    WILL = 251,
    WONT = 252,
    DO = 253,
    DONT = 254,
    IAC = 255,
};
enum Option : quint8 {
    Binary = 0,
    Echo = 1,
    SuppressGoAhead = 3,
    ComPort = 44,
};

// Longest subnegotiation body kept; the rest of a longer one is dropped (a sane server sends a
// few bytes, a broken one must not make us hold without bound).
constexpr qsizetype kMaxSubnegotiation = 256;

// What the decoder found in the byte stream, in stream order.
struct Event {
    enum Kind { Data, Negotiation, Subnegotiation, Command };
    Kind kind = Data;
    quint8 command = 0;  // Negotiation: WILL/WONT/DO/DONT; Command: the byte after IAC
    quint8 option = 0;   // Negotiation and Subnegotiation
    QByteArray bytes;    // Data: the data bytes; Subnegotiation: the body, IAC undoubled

    bool operator==(const Event&) const = default;
};

// Where the decoder stands between two chunks of the stream.
struct DecoderState {
    enum Phase { Text, AfterIac, AfterVerb, SubOption, SubBody, SubIac };
    Phase phase = Text;
    quint8 verb = 0;  // the WILL/WONT/DO/DONT or SB awaiting its option byte
    quint8 subOption = 0;
    QByteArray sub;  // the subnegotiation body read so far

    bool operator==(const DecoderState&) const = default;
};

// Decodes one chunk of the stream from the far end, continuing from `state` and leaving it
// where the chunk ends; a sequence split over chunks comes out whole from the chunk that ends
// it. Consecutive data bytes come out as one Data event; IAC IAC is one data byte 0xFF.
QList<Event> decode(DecoderState& state, QByteArrayView bytes);

// The data bytes of `events`, concatenated.
QByteArray dataOf(const QList<Event>& events);

// `data` with every 0xFF doubled, ready to send.
QByteArray escape(QByteArrayView data);
// IAC `command` `option`.
QByteArray negotiation(quint8 command, quint8 option);
// IAC SB `option` `body` IAC SE, 0xFF in the body doubled.
QByteArray subnegotiation(quint8 option, QByteArrayView body);

// The state of one option on one side of the connection (the "Q method" without queueing):
// a request we sent is answered, not repeated, so the two ends can never loop.
enum class OptionState : quint8 { No, Yes, WantYes };

// Which options each side may enable, and where each stands. Local: options we perform (the
// far end sends DO/DONT); remote: options the far end performs (it sends WILL/WONT).
struct Negotiation {
    std::array<OptionState, 256> local{};
    std::array<OptionState, 256> remote{};
    std::array<bool, 256> acceptLocal{};
    std::array<bool, 256> acceptRemote{};

    // Binary both ways, suppress-go-ahead both ways, and the com port option locally.
    static Negotiation forComPort();
};

// Asks to enable `option` on our side (WILL) or the far end's (DO); returns the bytes to send,
// empty when the option is on or asked for already.
QByteArray requestLocal(Negotiation& n, quint8 option);
QByteArray requestRemote(Negotiation& n, quint8 option);
// The answer to a WILL/WONT/DO/DONT from the far end: agreement or refusal for a request,
// nothing for an answer to our own request or a state already held.
QByteArray answer(Negotiation& n, quint8 command, quint8 option);

}  // namespace korvel::link::telnet
