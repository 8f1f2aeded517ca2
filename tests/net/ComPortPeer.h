#pragma once

#include <QList>
#include <QPair>

#include "link/codec/ComPortOption.h"
#include "link/codec/TelnetCodec.h"
#include "tests/net/TcpPeer.h"

namespace korvel::testsupport {

// A scripted serial server speaking Telnet with the com port option on a TcpPeer: it answers
// the client's negotiations as `mode` says, records the data bytes (IAC undoubled) and the com
// port commands it gets, and sends data with 0xFF doubled.
class ComPortPeer {
public:
    enum class Mode {
        Agree,      // agrees to every option and acknowledges each setting with its value
        Refuse,     // refuses the com port option
        Silent,     // agrees to the option, never acknowledges a setting
        WrongBaud,  // acknowledges every line speed as 1200
        HangUp,     // closes the connection at the first setting
        Busy,       // says its device is busy and closes the connection at once
    };

    explicit ComPortPeer(Mode mode) : m_mode(mode) {
        peer.onData = [this](const QByteArray& chunk) {
            for (const auto& e : link::telnet::decode(m_state, chunk)) handle(e);
        };
        QObject::connect(&peer, &TcpPeer::clientConnected, &peer, [this] {
            if (m_mode != Mode::Busy) return;
            peer.send("Port's device\r\nalready in use\r\n");
            peer.hangUp();
        });
    }

    void sendData(const QByteArray& data) { peer.send(link::telnet::escape(data)); }
    // The value of every com port command received, in order, as (command, value).
    QList<QPair<int, quint32>> commands;
    QByteArray data;
    TcpPeer peer;

private:
    void handle(const link::telnet::Event& e) {
        using namespace link::telnet;
        if (e.kind == Event::Data) data += e.bytes;
        if (e.kind == Event::Negotiation && e.command == WILL) {
            const bool yes = !(e.option == ComPort && m_mode == Mode::Refuse);
            peer.send(negotiation(yes ? DO : DONT, e.option));
        }
        if (e.kind == Event::Negotiation && e.command == DO) peer.send(negotiation(WILL, e.option));
        if (e.kind != Event::Subnegotiation || e.option != ComPort || e.bytes.isEmpty()) return;
        const quint8 command = quint8(e.bytes[0]);
        quint32 value = 0;
        for (const char b : e.bytes.mid(1)) value = (value << 8) | quint8(b);
        commands << qMakePair(int(command), value);
        if (m_mode == Mode::HangUp) return peer.drop();
        if (m_mode == Mode::Silent) return;
        if (m_mode == Mode::WrongBaud && command == link::comport::SetBaudrate) value = 1200;
        QByteArray answer(1, char(command + link::comport::kServerOffset));
        const int size = command == link::comport::SetBaudrate ? 4 : 1;
        for (int i = size - 1; i >= 0; --i) answer.append(char((value >> (8 * i)) & 0xFF));
        peer.send(subnegotiation(ComPort, answer));
    }

    Mode m_mode;
    link::telnet::DecoderState m_state;
};

}  // namespace korvel::testsupport
