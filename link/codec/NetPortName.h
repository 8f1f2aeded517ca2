#pragma once

#include <QString>
#include <optional>

namespace korvel::link {

// A port name that is a network address: tcp://HOST:PORT (raw bytes over TCP) or
// rfc2217://HOST:PORT (Telnet with the com port option). HOST is a name, an IPv4 address or an
// IPv6 address in brackets.
struct NetPortName {
    enum class Scheme { Tcp, Rfc2217 };
    Scheme scheme = Scheme::Tcp;
    QString host;  // without brackets
    quint16 port = 0;

    // "host:port", brackets around an IPv6 host: for messages.
    QString endpoint() const;
    // The name in its canonical form, scheme included.
    QString text() const;
    bool operator==(const NetPortName&) const = default;
};

// Whether `name` is meant as a network address (it has a scheme) rather than a device path.
bool looksLikeNetPortName(const QString& name);

// Parses a network port name; nothing, with *error saying what is wrong and naming the text,
// for an unknown scheme, a missing host, or a port that is not a number in 1..65535 (0..65535
// with `anyPort`, for an address to listen on where 0 means "pick a free one").
std::optional<NetPortName> parseNetPortName(const QString& name, QString* error = nullptr,
                                            bool anyPort = false);

}  // namespace korvel::link
