#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QPair>
#include <QString>
#include <optional>

namespace korvel::gateway {

struct GatewayConfig;

// Where the HTTP server listens: `HOST:PORT`, `[V6]:PORT` or `V6:PORT` for `::` and `::1`.
struct HttpAddress {
    QString host;  // an address in text form: 127.0.0.1, ::1, 0.0.0.0, ::, or another address
    quint16 port = 0;
    bool loopback = false;  // only this machine can connect
};

// Parses `--http` and `http =`: HOST is 127.0.0.1, ::1, localhost (127.0.0.1), 0.0.0.0, :: or an
// IPv4 or IPv6 address, PORT 1..65535. Pure.
std::optional<HttpAddress> parseHttpAddress(const QString& text, QString* error);

// The rule for listening beyond loopback: an error naming it when `config.http` is not a loopback
// address and no token file is given; empty otherwise. Pure.
QString httpTokenRule(const GatewayConfig& config);

// The token from a token file's bytes: its first line without the line end, 16..256 characters a
// cookie may carry (visible ASCII but for `"`, `,`, `;`, `\`). An error never quotes the file.
struct TokenFile {
    QByteArray token;
    QString error;
    bool ok() const { return error.isEmpty(); }
};
TokenFile parseTokenFile(QByteArrayView bytes);

// The token a request offers: `Authorization: Bearer TOKEN`, else the `korvel_token` cookie;
// empty when there is none. Header names are compared without case. Pure.
QByteArray offeredToken(const QList<QPair<QByteArray, QByteArray>>& headers);

// A field of an application/x-www-form-urlencoded body, decoded; empty when absent. Pure.
QByteArray formField(QByteArrayView body, QByteArrayView name);

// Whether `offered` equals `secret`, in a time that depends on the secret's length only. Pure.
bool sameSecret(QByteArrayView offered, QByteArrayView secret);

// Whether the Origin header of a WebSocket handshake names the host it was sent to (a page of
// another site may not read the live feed); true without an Origin (not from a browser). Pure.
bool sameOrigin(QByteArrayView origin, QByteArrayView host);

}  // namespace korvel::gateway
