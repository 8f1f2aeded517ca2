/*
 * Opens the three kinds of line the simulator can serve on (a fresh pseudo-terminal, an existing
 * serial device or pty, and an outgoing TCP connection), each as a LineDevice holding
 * non-blocking, close-on-exec descriptors, and closes them again. The termios helpers map between
 * bit rates and speed_t constants and put a descriptor into raw mode. On failure, every opener
 * fills *error when one is given, releases whatever it opened through closeLine, and returns
 * nothing. lineSpeed reads the current speed back and prefers the held pty slave over fd.
 */
#include "sim/LineDevice.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "link/codec/NetPortName.h"
#include "link/codec/PortName.h"

namespace korvel::sim {

// Formats "what: reason" from the current errno, so it must be called right after the failing
// call, before anything else can change errno.
static QString lastError(const char* what) {
    return QStringLiteral("%1: %2").arg(QLatin1String(what),
                                        QString::fromLocal8Bit(std::strerror(errno)));
}

// Maps only the nine listed rates to termios constants and returns B0 for any other; callers read
// B0 as "unsupported" or as "leave the speed alone".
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

// Inverts speedOf by trying each supported rate in turn, so B9600 yields 9600; a speed outside the
// list, B0 included, yields 0.
static int baudOf(speed_t speed) {
    for (int baud : {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200, 230400})
        if (speedOf(baud) == speed) return baud;
    return 0;
}

static bool makeRaw(int fd, speed_t speed) {
    termios t{};
    if (tcgetattr(fd, &t) != 0) return false;
    // cfmakeraw turns off echo, line editing and signal characters and sets 8 data bits with no
    // parity; CLOCAL then ignores the modem control lines and CREAD enables the receiver.
    cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    // B0 keeps whatever speed the device already has, which the pty path relies on.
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
    // Each step runs only if the one before it succeeded, so slave stays null on any failure and
    // the check below catches it.
    if (grantpt(line.fd) == 0 && unlockpt(line.fd) == 0) slave = ptsname(line.fd);
    if (slave) line.holdFd = ::open(slave, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    // The slave is made raw here at its existing speed, so a client that opens it without
    // configuring it still gets bytes unaltered.
    if (line.holdFd < 0 || !makeRaw(line.holdFd, B0)) {
        if (error) *error = lastError("opening the pty slave");
        // closeLine closes the master and any opened slave and resets line to its defaults.
        closeLine(line);
        return std::nullopt;
    }
    // The path a console must open is the slave's, while fd stays the master.
    line.path = QString::fromLocal8Bit(slave);
    return line;
}

std::optional<LineDevice> openSerialLine(const QString& path, int baud, QString* error) {
    // Rejects an unsupported rate before opening anything; for example, 300 maps to B0 and fails
    // here with no descriptor to clean up.
    const speed_t speed = speedOf(baud);
    if (speed == B0) {
        if (error) *error = QStringLiteral("unsupported line speed %1").arg(baud);
        return std::nullopt;
    }
    LineDevice line;
    line.path = path;
    line.fd = ::open(path.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    // When open fails, the path-only check still runs so that a missing or non-serial path gets
    // its specific message; an empty message means the device passed.
    const QString message =
        line.fd >= 0 ? link::notSerialDevice(path, line.fd) : link::notSerialDevice(path);
    if (!message.isEmpty()) {
        if (error) *error = message;
        closeLine(line);
        return std::nullopt;
    }
    // Ends here both when open failed and the path check found nothing to report, and when raw
    // mode could not be set.
    if (line.fd < 0 || !makeRaw(line.fd, speed)) {
        if (error) *error = lastError(path.toLocal8Bit().constData());
        closeLine(line);
        return std::nullopt;
    }
    return line;
}

int lineSpeed(const LineDevice& line) {
    // On an own pty the slave's termios is the one the client changes, so it is read in place of
    // the master's.
    const int fd = line.holdFd >= 0 ? line.holdFd : line.fd;
    termios t{};
    if (fd < 0 || tcgetattr(fd, &t) != 0) return 0;
    // The output speed stands for the line; a rate that baudOf does not list reads as 0, the same
    // as an unreadable descriptor.
    return baudOf(cfgetospeed(&t));
}

std::optional<LineDevice> openTcpLine(const QString& name, QString* error) {
    const auto address = link::parseNetPortName(name, error);
    if (!address) return std::nullopt;
    if (address->scheme != link::NetPortName::Scheme::Tcp) {
        if (error) *error = QStringLiteral("'%1': the simulator connects to tcp:// only").arg(name);
        return std::nullopt;
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // AI_NUMERICSERV treats the port as decimal text, so no service lookup happens.
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const QByteArray port = QByteArray::number(address->port);
    if (const int rc =
            getaddrinfo(address->host.toUtf8().constData(), port.constData(), &hints, &found)) {
        if (error) *error = name + QStringLiteral(": ") + QString::fromLocal8Bit(gai_strerror(rc));
        return std::nullopt;
    }
    LineDevice line;
    line.path = address->text();
    // Only the first address getaddrinfo returns is tried.
    line.fd = ::socket(found->ai_family, found->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                       found->ai_protocol);
    // Non-blocking connect with a bound, so an unreachable host cannot hold the start for minutes.
    bool ok = line.fd >= 0 &&
              (::connect(line.fd, found->ai_addr, found->ai_addrlen) == 0 || errno == EINPROGRESS);
    freeaddrinfo(found);
    if (ok) {
        pollfd p{line.fd, POLLOUT, 0};
        // Starting at ETIMEDOUT means a poll that times out or fails reports a timeout; otherwise
        // SO_ERROR gives the connect result, which is 0 on success.
        int soError = ETIMEDOUT;
        socklen_t length = sizeof soError;
        if (::poll(&p, 1, 5000) == 1)
            ::getsockopt(line.fd, SOL_SOCKET, SO_ERROR, &soError, &length);
        // Setting errno lets lastError below describe a connect failure found only through
        // SO_ERROR.
        errno = soError;
        ok = soError == 0;
    }
    if (!ok) {
        if (error) *error = lastError(name.toLocal8Bit().constData());
        closeLine(line);
        return std::nullopt;
    }
    // TCP_NODELAY sends small replies at once rather than holding them back to merge with later
    // writes.
    const int on = 1;
    ::setsockopt(line.fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return line;
}

void closeLine(LineDevice& line) {
    if (line.fd >= 0) ::close(line.fd);
    if (line.holdFd >= 0) ::close(line.holdFd);
    // Resetting leaves both descriptors at -1, so a second closeLine closes nothing.
    line = LineDevice{};
}

}  // namespace korvel::sim
