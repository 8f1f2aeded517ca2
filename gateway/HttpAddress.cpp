/*
 * Turns the text of a listening address into a host in canonical form, a port and whether only
 * this machine can reach it. Bracketed text is split at "]:", other text at its last colon, so
 * "::1:80" reads as host ::1 and port 80. Any failure fills the caller's error, when one is given,
 * with a single message naming the accepted forms.
 */
#include "gateway/HttpAddress.h"

#include <QHostAddress>
#include <algorithm>

namespace korvel::gateway {

namespace {

QString addressError(const QString& text) {
    return QStringLiteral(
               "\"%1\" is not [HOST:]PORT (HOST 127.0.0.1, the default, ::1, localhost, "
               "0.0.0.0, :: or an address; PORT 1 to 65535)")
        .arg(text);
}

}  // namespace

std::optional<HttpAddress> parseHttpAddress(const QString& text, QString* error) {
    QString host;
    QString port;
    // For "[::1]:8080" the "]:" sits at index 4, so the host is "::1" and the port "8080".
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
    // The port must be one to five digits, so "+80", " 80" or "080080" fail whatever toInt makes
    // of them.
    bool ok = false;
    const int number = port.toInt(&ok);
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

}  // namespace korvel::gateway
