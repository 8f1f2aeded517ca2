#include "sim/LineDevice.h"

#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace korvel::sim {

static QString lastError(const char* what) {
    return QStringLiteral("%1: %2").arg(QLatin1String(what),
                                        QString::fromLocal8Bit(std::strerror(errno)));
}

static speed_t speedOf(int baud) {
    switch (baud) {
        case 1200:
            return B1200;
        case 2400:
            return B2400;
        case 4800:
            return B4800;
        case 9600:
            return B9600;
        case 19200:
            return B19200;
        case 38400:
            return B38400;
        case 57600:
            return B57600;
        case 115200:
            return B115200;
        case 230400:
            return B230400;
        default:
            return B0;
    }
}

static int baudOf(speed_t speed) {
    for (int baud : {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200, 230400})
        if (speedOf(baud) == speed) return baud;
    return 0;
}

static bool makeRaw(int fd, speed_t speed) {
    termios t{};
    if (tcgetattr(fd, &t) != 0) return false;
    cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    if (speed != B0) cfsetspeed(&t, speed);
    return tcsetattr(fd, TCSANOW, &t) == 0;
}

std::optional<LineDevice> openPtyLine(QString* error) {
    LineDevice line;
    line.fd = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (line.fd < 0) {
        if (error) *error = lastError("posix_openpt");
        return std::nullopt;
    }
    const char* slave = nullptr;
    if (grantpt(line.fd) == 0 && unlockpt(line.fd) == 0) slave = ptsname(line.fd);
    if (slave) line.holdFd = ::open(slave, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (line.holdFd < 0 || !makeRaw(line.holdFd, B0)) {
        if (error) *error = lastError("opening the pty slave");
        closeLine(line);
        return std::nullopt;
    }
    line.path = QString::fromLocal8Bit(slave);
    return line;
}

std::optional<LineDevice> openSerialLine(const QString& path, int baud, QString* error) {
    const speed_t speed = speedOf(baud);
    if (speed == B0) {
        if (error) *error = QStringLiteral("unsupported line speed %1").arg(baud);
        return std::nullopt;
    }
    LineDevice line;
    line.path = path;
    line.fd = ::open(path.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (line.fd < 0 || !makeRaw(line.fd, speed)) {
        if (error) *error = lastError(path.toLocal8Bit().constData());
        closeLine(line);
        return std::nullopt;
    }
    return line;
}

int lineSpeed(const LineDevice& line) {
    const int fd = line.holdFd >= 0 ? line.holdFd : line.fd;
    termios t{};
    if (fd < 0 || tcgetattr(fd, &t) != 0) return 0;
    return baudOf(cfgetospeed(&t));
}

void closeLine(LineDevice& line) {
    if (line.fd >= 0) ::close(line.fd);
    if (line.holdFd >= 0) ::close(line.holdFd);
    line = LineDevice{};
}

}  // namespace korvel::sim
