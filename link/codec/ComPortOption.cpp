/*
 * Builds and reads the subnegotiations of the Telnet com port option. settingRequests turns
 * LineSettings into four command/value pairs, and encode wraps each of them in IAC SB ... IAC SE
 * through the telnet codec. parseAnswer reads a server's reply body back into the command it
 * answers and its value.
 */
#include "link/codec/ComPortOption.h"

#include <QList>

#include "link/codec/TelnetCodec.h"

namespace korvel::link::comport {

namespace {

// Gives each parity its one-byte wire code; the return after the switch only runs for a value
// outside the enum.
quint32 parityValue(LineSettings::Parity p) {
    switch (p) {
        case LineSettings::Parity::None:
            return 1;
        case LineSettings::Parity::Odd:
            return 2;
        case LineSettings::Parity::Even:
            return 3;
        case LineSettings::Parity::Mark:
            return 4;
        case LineSettings::Parity::Space:
            return 5;
    }
    return 1;
}

quint32 stopValue(LineSettings::StopBits s) {
    switch (s) {
        case LineSettings::StopBits::One:
            return 1;
        case LineSettings::StopBits::Two:
            return 2;
        case LineSettings::StopBits::OneAndHalf:
            return 3;
    }
    return 1;
}

}  // namespace

QList<SettingRequest> settingRequests(const LineSettings& s) {
    return {{SetBaudrate, quint32(s.baud)},
            {SetDatasize, quint32(s.dataBits)},
            {SetParity, parityValue(s.parity)},
            {SetStopsize, stopValue(s.stopBits)}};
}

// Example: SetBaudrate with 115200 (0x0001C200) gives body 01 00 01 C2 00; any other command keeps
// only the low byte of value.
QByteArray encode(quint8 command, quint32 value) {
    QByteArray body(1, char(command));
    if (command == SetBaudrate) {
        for (int shift = 24; shift >= 0; shift -= 8) body.append(char((value >> shift) & 0xFF));
    } else {
        body.append(char(value & 0xFF));
    }
    return telnet::subnegotiation(telnet::ComPort, body);
}

std::optional<Answer> parseAnswer(QByteArrayView body) {
    // A first byte of kServerOffset or less is a client command or no command, so it is not taken
    // as an answer.
    if (body.size() < 2 || quint8(body[0]) <= kServerOffset) return std::nullopt;
    Answer a;
    // Example: body 65 00 01 C2 00 gives 0x65 - 100 = 1, SetBaudrate, with value 115200.
    a.command = quint8(body[0]) - kServerOffset;
    if (a.command == SetBaudrate) {
        if (body.size() < 5) return std::nullopt;
        for (int i = 1; i <= 4; ++i) a.value = (a.value << 8) | quint8(body[i]);
    } else {
        a.value = quint8(body[1]);
    }
    return a;
}

}  // namespace korvel::link::comport
