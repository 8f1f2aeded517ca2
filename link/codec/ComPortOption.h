#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <optional>

#include "link/codec/LineSettings.h"

namespace korvel::link::comport {

// Commands of the Telnet com port option, client to server; the server's answer to command C
// carries C + kServerOffset.
enum Command : quint8 {
    SetBaudrate = 1,
    SetDatasize = 2,
    SetParity = 3,
    SetStopsize = 4,
    SetControl = 5,
    NotifyLinestate = 6,
    NotifyModemstate = 7,
    SetLinestateMask = 10,
    SetModemstateMask = 11,
    PurgeData = 12,
};
constexpr quint8 kServerOffset = 100;
// PURGE-DATA values: the server's buffer of bytes received from the device, the one of bytes
// going to it, both.
enum Purge : quint8 { PurgeReceive = 1, PurgeTransmit = 2, PurgeBoth = 3 };

// The four line-setting commands in wire form, each followed by the value the server must
// answer with.
struct SettingRequest {
    Command command;
    quint32 value;
};
// SET-BAUDRATE, SET-DATASIZE, SET-PARITY, SET-STOPSIZE for `settings`.
QList<SettingRequest> settingRequests(const LineSettings& settings);

// IAC SB COM-PORT-OPTION `command` `value` IAC SE; SET-BAUDRATE takes four bytes in network
// order, every other command one.
QByteArray encode(quint8 command, quint32 value);

// A server's answer, read from a subnegotiation body of the com port option.
struct Answer {
    quint8 command = 0;  // the client command answered (the byte on the wire minus 100)
    quint32 value = 0;
};
// Nothing for a body that is no server answer (a client command, an empty or short body).
std::optional<Answer> parseAnswer(QByteArrayView body);

}  // namespace korvel::link::comport
