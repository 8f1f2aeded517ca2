#pragma once

#include <QList>
#include <QString>
#include <optional>

namespace korvel::link {

// The line settings text "speed,parity,data bits,stop bits" (e.g. "115200,N,8,1"), parsed.
struct LineSettings {
    enum class Parity { None, Even, Odd, Mark, Space };
    enum class StopBits { One, OneAndHalf, Two };
    qint32 baud = 9600;
    Parity parity = Parity::None;
    int dataBits = 8;  // 5..8
    StopBits stopBits = StopBits::One;

    bool operator==(const LineSettings&) const = default;
};

// The five line speeds of the terminals, slowest first: their numbers 1..5 in set-baud and the
// order of the window's "Baudrate" list.
const QList<int>& terminalSpeeds();
// The five speeds as text, e.g. "9600, 19200, 38400, 57600 or 115200" with `last` " or ".
QString terminalSpeedText(const QString& last = QStringLiteral(", "));

// The settings a text names; nothing for a text that is not of that form (a speed that is no
// positive number, parity other than N/E/O/M/S, data bits outside 5..8, stop bits not 1/1.5/2).
std::optional<LineSettings> parseLineSettings(const QString& text);

}  // namespace korvel::link
