/*
 * Checks the status server's settings and the parts of a request that decide access: the listening
 * address, the rule that an address beyond loopback needs a token file, the token file's first
 * line, the token a request offers, a login form field, the secret comparison and the Origin check
 * of the live feed. httpTokenRule builds on parseHttpAddress; the other functions need only their
 * arguments and keep no state.
 */
#include "gateway/HttpConfig.h"

#include <QHostAddress>
#include <QNetworkCookie>
#include <QUrl>
#include <QUrlQuery>
#include <algorithm>

#include "gateway/GatewayConfig.h"

namespace korvel::gateway {

namespace {

constexpr int kMinToken = 16;
constexpr int kMaxToken = 256;

QString addressError(const QString& text) {
    return QStringLiteral(
               "\"%1\" is not [HOST:]PORT (HOST 127.0.0.1, the default, ::1, localhost, "
               "0.0.0.0, :: or an address; PORT 1 to 65535)")
        .arg(text);
}

// A cookie-octet of RFC 6265: what a cookie value may hold unquoted.
bool cookieSafe(char c) {
    return c > 0x20 && c < 0x7f && c != '"' && c != ',' && c != ';' && c != '\\';
}

}  // namespace

std::optional<HttpAddress> parseHttpAddress(const QString& text, QString* error) {
    QString host;
    QString port;
    // "[::]:80" yields the host "::"; a bracket without a following "]:" is refused.
    if (text.startsWith(u'[')) {
        const qsizetype close = text.indexOf(QLatin1String("]:"));
        if (close < 0) {
            if (error) *error = addressError(text);
            return std::nullopt;
        }
        host = text.mid(1, close - 1);
        port = text.mid(close + 2);
    } else {
        const qsizetype colon = text.lastIndexOf(u':');
        host = colon < 0 ? QString() : text.left(colon);
        port = text.mid(colon + 1);
        // A port alone listens on this machine only.
        if (host.isEmpty()) host = QStringLiteral("127.0.0.1");
    }
    bool ok = false;
    const int number = port.toInt(&ok);
    // Only one to five digits pass, so a sign or spaces fail even where toInt accepts them.
    const bool digits =
        !port.isEmpty() && port.size() <= 5 &&
        std::all_of(port.cbegin(), port.cend(), [](QChar c) { return c.isDigit(); });
    if (!digits || !ok || number < 1 || number > 65535) {
        if (error) *error = addressError(text);
        return std::nullopt;
    }
    if (host == QLatin1String("localhost")) host = QStringLiteral("127.0.0.1");
    QHostAddress address;
    if (host.isEmpty() || !address.setAddress(host)) {
        if (error) *error = addressError(text);
        return std::nullopt;
    }
    HttpAddress a;
    a.host = address.toString();
    a.port = quint16(number);
    a.loopback = address.isLoopback();
    return a;
}

QString httpTokenRule(const GatewayConfig& config) {
    if (config.http.isEmpty() || !config.httpToken.isEmpty()) return {};
    const auto address = parseHttpAddress(config.http, nullptr);
    if (!address || address->loopback) return {};
    return QStringLiteral(
               "http: %1 listens beyond this machine: a token file is required "
               "(--http-token FILE or http-token = FILE)")
        .arg(config.http);
}

TokenFile parseTokenFile(QByteArrayView bytes) {
    TokenFile t;
    QByteArrayView line = bytes;
    // Only the first line counts: "secret\r\nrest" is cut to "secret", and then its length and its
    // characters are checked, in that order.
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
            // The first Authorization header with a Bearer value returns at once, even after a
            // cookie was found. "Bearer" alone trims to 6 bytes and is skipped.
            const QByteArray v = value.trimmed();
            if (v.size() > 7 && v.first(7).compare("bearer ", Qt::CaseInsensitive) == 0)
                return v.mid(7).trimmed();
        } else if (name.compare("cookie", Qt::CaseInsensitive) == 0 && cookie.isEmpty()) {
            // A Cookie header is NAME=VALUE pairs split by ';', each read as one cookie (Qt
            // would read the pairs after the first as attributes of a Set-Cookie).
            for (const QByteArray& pair : value.split(';')) {
                // "a=1; korvel_token=XYZ" splits into "a=1" and "korvel_token=XYZ". The isEmpty
                // guard means only the first Cookie header holding the name sets the result.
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
    // "token=a+b%2B" becomes "token=a%20b%2B" and decodes to "a b+", so a plus sent as %2B stays a
    // plus.
    query.replace('+', "%20");
    const QUrlQuery fields(QString::fromLatin1(query));
    return fields.queryItemValue(QString::fromLatin1(name), QUrl::FullyDecoded).toUtf8();
}

bool sameSecret(QByteArrayView offered, QByteArrayView secret) {
    // Every byte of the secret is compared, whatever differs first, and so is the length.
    unsigned diff = offered.size() == secret.size() ? 0u : 1u;
    // Offered bytes past its end count as zero, and the length bit catches any difference in size:
    // "ab" against "abc" starts diff at 1.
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
