#include "gateway/HttpAuth.h"

#include <QNetworkCookie>
#include <QUrl>
#include <QUrlQuery>
#include <algorithm>

namespace korvel::gateway {

namespace {

constexpr int kMinToken = 16;
constexpr int kMaxToken = 256;

// A cookie-octet of RFC 6265: what a cookie value may hold unquoted.
bool cookieSafe(char c) {
    return c > 0x20 && c < 0x7f && c != '"' && c != ',' && c != ';' && c != '\\';
}

}  // namespace

TokenFile parseTokenFile(QByteArrayView bytes) {
    TokenFile t;
    QByteArrayView line = bytes;
    const qsizetype end = line.indexOf('\n');
    if (end >= 0) line = line.first(end);
    if (line.endsWith('\r')) line.chop(1);
    if (line.size() < kMinToken || line.size() > kMaxToken) {
        t.error = QStringLiteral("the token (the first line) is not %1 to %2 characters")
                      .arg(kMinToken)
                      .arg(kMaxToken);
        return t;
    }
    if (!std::all_of(line.cbegin(), line.cend(), cookieSafe)) {
        t.error = QStringLiteral(
            "the token (the first line) holds a space, a control character, "
            "a non-ASCII character or one of \" , ; \\");
        return t;
    }
    t.token = line.toByteArray();
    return t;
}

QByteArray offeredToken(const QList<QPair<QByteArray, QByteArray>>& headers) {
    QByteArray cookie;
    for (const auto& [name, value] : headers) {
        if (name.compare("authorization", Qt::CaseInsensitive) == 0) {
            const QByteArray v = value.trimmed();
            if (v.size() > 7 && v.first(7).compare("bearer ", Qt::CaseInsensitive) == 0)
                return v.mid(7).trimmed();
        } else if (name.compare("cookie", Qt::CaseInsensitive) == 0 && cookie.isEmpty()) {
            // A Cookie header is NAME=VALUE pairs split by ';', each read as one cookie (Qt
            // would read the pairs after the first as attributes of a Set-Cookie).
            for (const QByteArray& pair : value.split(';')) {
                const QList<QNetworkCookie> c = QNetworkCookie::parseCookies(pair.trimmed());
                if (c.size() == 1 && c.first().name() == "korvel_token") {
                    cookie = c.first().value();
                    break;
                }
            }
        }
    }
    return cookie;
}

QByteArray formField(QByteArrayView body, QByteArrayView name) {
    // A form writes a space as '+', which a URL's query keeps as it is.
    QByteArray query = body.toByteArray();
    query.replace('+', "%20");
    const QUrlQuery fields(QString::fromLatin1(query));
    return fields.queryItemValue(QString::fromLatin1(name), QUrl::FullyDecoded).toUtf8();
}

bool sameSecret(QByteArrayView offered, QByteArrayView secret) {
    // Every byte of the secret is compared, whatever differs first, and so is the length.
    unsigned diff = offered.size() == secret.size() ? 0u : 1u;
    for (qsizetype i = 0; i < secret.size(); ++i) {
        const char o = i < offered.size() ? offered[i] : 0;
        diff |= unsigned(quint8(o) ^ quint8(secret[i]));
    }
    return diff == 0;
}

bool sameOrigin(QByteArrayView origin, QByteArrayView host, bool tls) {
    if (origin.isEmpty()) return true;
    const QUrl url(QString::fromLatin1(origin));
    const QLatin1String scheme(tls ? "https" : "http");
    if (!url.isValid() || url.scheme() != scheme || host.isEmpty()) return false;
    const QString authority = url.authority(QUrl::FullyEncoded);
    return authority.compare(QString::fromLatin1(host), Qt::CaseInsensitive) == 0;
}

}  // namespace korvel::gateway
