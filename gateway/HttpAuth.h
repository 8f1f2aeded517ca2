#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QPair>
#include <QString>

// The status server's authentication: the token file, the token a request offers, the login
// form and the origin check of the live feed.
namespace korvel::gateway {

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

// Whether the Origin header of a WebSocket handshake names the host it was sent to, with the
// server's scheme (https when it speaks TLS): a page of another site may not read the live feed.
// True without an Origin (not from a browser). Pure.
bool sameOrigin(QByteArrayView origin, QByteArrayView host, bool tls);

}  // namespace korvel::gateway
