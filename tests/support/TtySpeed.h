#pragma once

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <QString>

namespace korvel::testsupport {

// The output speed the tty at `path` is set to (B0 when it cannot be opened).
inline speed_t ttySpeed(const QString& path) {
    const int fd = ::open(path.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return B0;
    termios t{};
    tcgetattr(fd, &t);
    ::close(fd);
    return cfgetospeed(&t);
}

}  // namespace korvel::testsupport
