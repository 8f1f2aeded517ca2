/*
 * Carries the Telnet codec and option negotiation. decode is a byte-by-byte state machine whose
 * phase, pending verb and subnegotiation body live in the caller's DecoderState. Because of that,
 * a command split across reads still decodes, and the bytes become Data, Command, Negotiation and
 * Subnegotiation events. escape, negotiation and subnegotiation build the outgoing byte sequences.
 * Negotiation keeps an OptionState per option for the local and remote sides, along with accept
 * tables. request, respond and answer move those states so that each option is only agreed or
 * refused once, without answer loops.
 */
#include "link/codec/TelnetCodec.h"

namespace korvel::link::telnet {

namespace {

void appendData(QList<Event>& events, char byte) {
    // Adjacent data bytes join one Data event, even when escaped IAC bytes fall between them.
    if (events.isEmpty() || events.back().kind != Event::Data) events.append(Event{});
    events.back().bytes.append(byte);
}

bool isVerb(quint8 b) { return b == WILL || b == WONT || b == DO || b == DONT; }

void endSubnegotiation(DecoderState& s, QList<Event>& events) {
    events.append(Event{Event::Subnegotiation, SB, s.subOption, s.sub});
    s.sub.clear();
    s.subOption = 0;
}

// The byte after IAC, outside a subnegotiation body.
void afterIac(DecoderState& s, QList<Event>& events, quint8 b) {
    if (b == IAC) {
        // A doubled IAC is one literal data byte.
        appendData(events, char(b));
        s.phase = DecoderState::Text;
    } else if (isVerb(b) || b == SB) {
        s.verb = b;
        // SB waits for its option byte; the other four verbs wait for the option they concern.
        s.phase = b == SB ? DecoderState::SubOption : DecoderState::AfterVerb;
    } else {
        events.append(Event{Event::Command, b, 0, {}});
        s.phase = DecoderState::Text;
    }
}

}  // namespace

QList<Event> decode(DecoderState& s, QByteArrayView bytes) {
    QList<Event> events;
    for (const char c : bytes) {
        const quint8 b = quint8(c);
        switch (s.phase) {
            case DecoderState::Text:
                if (b == IAC)
                    s.phase = DecoderState::AfterIac;
                else
                    appendData(events, c);
                break;
            case DecoderState::AfterIac:
                afterIac(s, events, b);
                break;
            case DecoderState::AfterVerb:
                // The byte after a verb is its option, e.g. DO then ComPort gives Negotiation{DO,
                // ComPort}.
                events.append(Event{Event::Negotiation, s.verb, b, {}});
                s.verb = 0;
                s.phase = DecoderState::Text;
                break;
            case DecoderState::SubOption:
                s.subOption = b;
                s.verb = 0;
                s.phase = DecoderState::SubBody;
                break;
            case DecoderState::SubBody:
                if (b == IAC)
                    s.phase = DecoderState::SubIac;
                else if (s.sub.size() < kMaxSubnegotiation)
                    s.sub.append(c);
                break;
            case DecoderState::SubIac:
                if (b == IAC) {
                    // A doubled IAC in a body is one literal byte there too.
                    if (s.sub.size() < kMaxSubnegotiation) s.sub.append(c);
                    s.phase = DecoderState::SubBody;
                } else if (b == SE) {
                    endSubnegotiation(s, events);
                    s.phase = DecoderState::Text;
                } else {
                    // IAC and a command inside a body: the far end has ended the body without
                    // SE. What we have is the subnegotiation; the command counts on its own.
                    endSubnegotiation(s, events);
                    afterIac(s, events, b);
                }
                break;
        }
    }
    return events;
}

QByteArray dataOf(const QList<Event>& events) {
    QByteArray data;
    for (const Event& e : events)
        if (e.kind == Event::Data) data += e.bytes;
    return data;
}

QByteArray escape(QByteArrayView data) {
    QByteArray out;
    // Reserves exactly one extra byte for each IAC that will be doubled.
    out.reserve(data.size() + data.count(char(IAC)));
    for (const char c : data) {
        out.append(c);
        if (quint8(c) == IAC) out.append(c);
    }
    return out;
}

QByteArray negotiation(quint8 command, quint8 option) {
    const char bytes[] = {char(IAC), char(command), char(option)};
    return QByteArray(bytes, 3);
}

QByteArray subnegotiation(quint8 option, QByteArrayView body) {
    QByteArray out;
    out += char(IAC);
    out += char(SB);
    // The option byte is escaped like the body, so an option equal to IAC goes out doubled.
    out += escape(QByteArrayView(reinterpret_cast<const char*>(&option), 1));
    out += escape(body);
    out += char(IAC);
    out += char(SE);
    return out;
}

Negotiation Negotiation::forComPort() {
    Negotiation n;
    // We agree to enable Binary, SuppressGoAhead and ComPort on our side, but accept only Binary
    // and SuppressGoAhead from the peer.
    for (const quint8 o : {Binary, SuppressGoAhead, ComPort}) n.acceptLocal[o] = true;
    for (const quint8 o : {Binary, SuppressGoAhead}) n.acceptRemote[o] = true;
    return n;
}

namespace {

QByteArray request(std::array<OptionState, 256>& side, quint8 option, quint8 verb) {
    // Only an option that is off starts a request; one already on or already asked for yields
    // nothing, so a request is never sent twice.
    if (side[option] != OptionState::No) return {};
    side[option] = OptionState::WantYes;
    return negotiation(verb, option);
}

// One side's answer: `enable` is DO/WILL (true) or DONT/WONT; `yes`/`no` the verbs we answer
// with for that side.
QByteArray respond(OptionState& state, bool accept, bool enable, quint8 option, quint8 yes,
                   quint8 no) {
    switch (state) {
        case OptionState::No:
            // An option that is off and asked to stay off needs no reply; answering would start a
            // loop.
            if (!enable) return {};
            // A refused enable is answered with the negative verb and the state stays No.
            if (!accept) return negotiation(no, option);
            state = OptionState::Yes;
            return negotiation(yes, option);
        case OptionState::Yes:
            // An option already on needs no reply to a repeated enable.
            if (enable) return {};
            state = OptionState::No;
            return negotiation(no, option);
        case OptionState::WantYes:
            // The answer to our own request, agreeing or refusing: nothing more to say.
            state = enable ? OptionState::Yes : OptionState::No;
            return {};
    }
    return {};
}

}  // namespace

QByteArray requestLocal(Negotiation& n, quint8 option) { return request(n.local, option, WILL); }
QByteArray requestRemote(Negotiation& n, quint8 option) { return request(n.remote, option, DO); }

QByteArray answer(Negotiation& n, quint8 command, quint8 option) {
    switch (command) {
        case DO:
        case DONT:
            // DO and DONT concern our own side and are answered with WILL or WONT; e.g. DO ComPort
            // from No with forComPort becomes Yes and returns IAC WILL ComPort.
            return respond(n.local[option], n.acceptLocal[option], command == DO, option, WILL,
                           WONT);
        case WILL:
        case WONT:
            // WILL and WONT concern the peer's side and are answered with DO or DONT.
            return respond(n.remote[option], n.acceptRemote[option], command == WILL, option, DO,
                           DONT);
        default:
            // Any other command changes no state and needs no reply.
            return {};
    }
}

}  // namespace korvel::link::telnet
