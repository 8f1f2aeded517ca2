#include "bench/RawClient.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace korvel::bench {

namespace {

// Position of the tag byte of the first complete frame in the buffer, 0 while incomplete: the
// start byte at i, the two address bytes, the length byte L, then L bytes more (payload, two
// check digits, end byte), as a real line client would read it.
std::size_t completeTag(const unsigned char* rx, std::size_t size) {
    const void* start = std::memchr(rx, 2, size);
    if (!start) return 0;
    const std::size_t i = std::size_t(static_cast<const unsigned char*>(start) - rx);
    if (size < i + 5 || size < i + 4 + rx[i + 3]) return 0;
    return i + 4;
}

}  // namespace

RawClient::~RawClient() {
    if (m_fd >= 0) ::close(m_fd);
}

// A raw TCP client: a plain socket with Nagle's delay off, as a serial server's client would use.
bool RawClient::openTcp(const std::string& url, std::string* error) {
    const std::string rest = url.substr(6);  // after "tcp://"
    const std::size_t colon = rest.rfind(':');
    if (colon == std::string::npos) {
        *error = url + ": no port";
        return false;
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(std::uint16_t(std::stoi(rest.substr(colon + 1))));
    if (::inet_pton(AF_INET, rest.substr(0, colon).c_str(), &to.sin_addr) != 1) {
        *error = url + ": not an IPv4 address";
        return false;
    }
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_fd < 0 || ::connect(m_fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        *error = url + ": " + std::strerror(errno);
        return false;
    }
    const int on = 1;
    ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    ::fcntl(m_fd, F_SETFL, ::fcntl(m_fd, F_GETFL) | O_NONBLOCK);
    return true;
}

bool RawClient::open(const std::string& path, std::string* error) {
    if (path.rfind("tcp://", 0) == 0) return openTcp(path, error);
    m_fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (m_fd < 0) {
        *error = path + ": " + std::strerror(errno);
        return false;
    }
    termios t{};
    tcgetattr(m_fd, &t);
    cfmakeraw(&t);
    cfsetispeed(&t, B115200);
    cfsetospeed(&t, B115200);
    tcsetattr(m_fd, TCSANOW, &t);
    tcflush(m_fd, TCIOFLUSH);
    return true;
}

int RawClient::transact(const std::string& request, int timeoutMs) {
    // Whatever arrived since the last transaction is not part of this reply.
    while (::read(m_fd, m_rx, sizeof m_rx) > 0) {
    }
    m_size = 0;
    for (std::size_t sent = 0; sent < request.size();) {
        const ssize_t n = ::write(m_fd, request.data() + sent, request.size() - sent);
        if (n > 0)
            sent += std::size_t(n);
        else if (errno != EAGAIN && errno != EINTR)
            return -1;
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (const std::size_t tag = completeTag(m_rx, m_size); tag > 0) return m_rx[tag];
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            until - std::chrono::steady_clock::now());
        pollfd p{m_fd, POLLIN, 0};
        if (left.count() < 0 || ::poll(&p, 1, int(left.count()) + 1) <= 0) return -1;
        const ssize_t n = ::read(m_fd, m_rx + m_size, sizeof m_rx - m_size);
        if (n > 0) m_size += std::size_t(n);
        if (m_size == sizeof m_rx) return -1;
    }
}

}  // namespace korvel::bench
