#pragma once

#include <QString>
#include <optional>

namespace korvel::sim {

// The simulator's end of a line: a descriptor to read and write (non-blocking), and the path
// the console opens.
struct LineDevice {
    int fd = -1;
    int holdFd = -1;  // own pty only: the slave held open so the master never sees a hang-up
    QString path;     // the pty slave path, or the device path
};

// Opens a new pseudo-terminal pair in raw mode; the simulator keeps the master.
std::optional<LineDevice> openPtyLine(QString* error);
// Opens a serial device (or another program's pty slave) raw at `baud`, 8N1.
std::optional<LineDevice> openSerialLine(const QString& path, int baud, QString* error);
// Connects to a serial server's raw TCP port (tcp://HOST:PORT), within 5 s; the connection is
// the line, `path` its name.
std::optional<LineDevice> openTcpLine(const QString& name, QString* error);
void closeLine(LineDevice& line);
// The line's speed in bit/s as its termios says now (on a pty, what the client at the slave set
// last; 38400 until it sets one), or 0 when it cannot be read.
int lineSpeed(const LineDevice& line);

}  // namespace korvel::sim
