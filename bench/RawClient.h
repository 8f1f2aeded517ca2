#pragma once

#include <cstdint>
#include <string>

namespace korvel::bench {

// The floor of the pty path: a request/reply client on plain termios and poll(), no framework.
// It writes the whole request at once and reads until the reply frame is complete.
class RawClient {
public:
    RawClient() = default;
    ~RawClient();
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    // Opens the device raw at 115200 8N1, or connects to tcp://IPV4:PORT; false with *error on
    // failure.
    bool open(const std::string& path, std::string* error);
    // Sends `request` and waits up to `timeoutMs` for a complete reply frame: a start byte,
    // two address bytes, a length byte L and the L + ... bytes it announces. Returns the tag
    // byte of the reply, or -1 on a time-out.
    int transact(const std::string& request, int timeoutMs = 1000);

private:
    bool openTcp(const std::string& url, std::string* error);

    int m_fd = -1;
    unsigned char m_rx[1024];
    std::size_t m_size = 0;
};

}  // namespace korvel::bench
