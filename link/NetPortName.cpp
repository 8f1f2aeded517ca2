#include "link/NetPortName.h"

#include <algorithm>

namespace korvel::link {

namespace {

// Returns nothing so that each failure in parseNetPortName is a single return; when error is given
// it becomes "'NAME': reason".
std::optional<NetPortName> refuse(QString* error, const QString& name, const QString& why) {
    if (error) *error = QStringLiteral("'%1': %2").arg(name, why);
    return std::nullopt;
}

// Accepts ASCII letters, digits, '.', '-' and '_'; inside brackets ':' and '%' are also allowed,
// so "fe80::1%eth0" passes but "a:b" unbracketed fails.
bool hostCharactersOk(const QString& host, bool bracketed) {
    for (const QChar c : host) {
        const bool plain = c.isLetterOrNumber() || c == u'.' || c == u'-' || c == u'_';
        if (c.unicode() > 127 || !(plain || (bracketed && (c == u':' || c == u'%')))) return false;
    }
    return true;
}

}  // namespace

QString NetPortName::endpoint() const {
    // Brackets go back around any host that holds ':', e.g. host "::1" with port 502 gives
    // "[::1]:502".
    const QString h = host.contains(u':') ? u'[' + host + u']' : host;
    return h + u':' + QString::number(port);
}

QString NetPortName::text() const {
    return (scheme == Scheme::Tcp ? QStringLiteral("tcp://") : QStringLiteral("rfc2217://")) +
           endpoint();
}

bool looksLikeNetPortName(const QString& name) { return name.contains(QStringLiteral("://")); }

std::optional<NetPortName> parseNetPortName(const QString& name, QString* error, bool anyPort) {
    const qsizetype sep = name.indexOf(QStringLiteral("://"));
    if (sep < 0) return refuse(error, name, QStringLiteral("not of the form SCHEME://HOST:PORT"));
    const QString scheme = name.left(sep).toLower();
    NetPortName n;
    if (scheme == u"tcp")
        n.scheme = NetPortName::Scheme::Tcp;
    else if (scheme == u"rfc2217")
        n.scheme = NetPortName::Scheme::Rfc2217;
    else
        return refuse(error, name, QStringLiteral("unknown scheme (tcp:// or rfc2217://)"));

    const QString rest = name.mid(sep + 3);
    QString port;
    bool bracketed = false;
    if (rest.startsWith(u'[')) {
        const qsizetype close = rest.indexOf(u']');
        if (close < 0) return refuse(error, name, QStringLiteral("no ']' after the IPv6 host"));
        n.host = rest.mid(1, close - 1);
        if (rest.mid(close + 1, 1) != u":") return refuse(error, name, QStringLiteral("no port"));
        port = rest.mid(close + 2);
        bracketed = true;
    } else {
        // The last ':' splits host from port, so "a:b:80" yields host "a:b", which the character
        // check then refuses.
        const qsizetype colon = rest.lastIndexOf(u':');
        if (colon < 0) return refuse(error, name, QStringLiteral("no port"));
        n.host = rest.left(colon);
        port = rest.mid(colon + 1);
    }
    if (n.host.isEmpty()) return refuse(error, name, QStringLiteral("no host"));
    if (!hostCharactersOk(n.host, bracketed))
        return refuse(error, name, QStringLiteral("the host is no name or address"));
    bool ok = false;
    const uint value = port.toUInt(&ok);
    // Only plain ASCII digits count, so a sign or a space is refused whatever toUInt accepts; ok
    // is false on overflow.
    const bool digits = !port.isEmpty() && std::all_of(port.begin(), port.end(), [](QChar c) {
        return c >= u'0' && c <= u'9';
    });
    const uint lowest = anyPort ? 0 : 1;
    if (!ok || !digits || value < lowest || value > 65535) {
        return refuse(error, name,
                      QStringLiteral("the port is not a number in %1..65535").arg(lowest));
    }
    n.port = quint16(value);
    return n;
}

}  // namespace korvel::link
