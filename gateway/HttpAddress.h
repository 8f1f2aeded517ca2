#pragma once

#include <QString>
#include <optional>

namespace korvel::gateway {

// Where the HTTP server listens: `HOST:PORT`, `[V6]:PORT` or `V6:PORT` for `::` and `::1`.
struct HttpAddress {
    QString host;  // an address in text form: 127.0.0.1, ::1, 0.0.0.0, ::, or another address
    quint16 port = 0;
    bool loopback = false;  // only this machine can connect
};

// Parses `--http` and `http =`: HOST is 127.0.0.1, ::1, localhost (127.0.0.1), 0.0.0.0, :: or an
// IPv4 or IPv6 address, PORT 1..65535. Pure.
std::optional<HttpAddress> parseHttpAddress(const QString& text, QString* error);

}  // namespace korvel::gateway
