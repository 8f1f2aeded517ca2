#include "gateway/HttpAuth.h"

#include <QUrl>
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
            for (const QByteArray& pair : value.split(';')) {
                const QByteArray p = pair.trimmed();
                if (p.startsWith("korvel_token=")) {
                    cookie = p.mid(13);
                    break;
                }
            }
        }
    }
    return cookie;
}

QByteArray formField(QByteArrayView body, QByteArrayView name) {
    for (const QByteArray& pair : body.toByteArray().split('&')) {
        const qsizetype equals = pair.indexOf('=');
        if (equals < 0 || QByteArrayView(pair).first(equals) != name) continue;
        QByteArray value = pair.mid(equals + 1);
        value.replace('+', ' ');
        return QByteArray::fromPercentEncoding(value);
    }
    return {};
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

bool sameOrigin(QByteArrayView origin, QByteArrayView host) {
    if (origin.isEmpty()) return true;
    const QUrl url(QString::fromLatin1(origin));
    if (!url.isValid() || url.scheme() != QLatin1String("http") || host.isEmpty()) return false;
    const QString authority = url.authority(QUrl::FullyEncoded);
    return authority.compare(QString::fromLatin1(host), Qt::CaseInsensitive) == 0;
}

}  // namespace korvel::gateway
