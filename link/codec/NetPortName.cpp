#include "link/codec/NetPortName.h"

#include <algorithm>
#include <cctype>

namespace korvel::link {

namespace {

std::optional<NetPortName> refuse(QString* error, const QString& name, const QString& why) {
    if (error) *error = QStringLiteral("'%1': %2").arg(name, why);
    return std::nullopt;
}

// A name or IPv4 address: letters, digits, '.', '-', '_'.
bool plainHost(QStringView host) {
    // The < 128 test comes first, so non-ASCII letters are refused; an empty host is refused here
    // as well.
    return !host.isEmpty() && std::all_of(host.begin(), host.end(), [](QChar c) {
        return c.unicode() < 128 && (c.isLetterOrNumber() || c == u'.' || c == u'-' || c == u'_');
    });
}

// What goes between brackets: an IPv6 address (hex digits, ':', '.' for an embedded IPv4
// address, at least one ':'), optionally '%' and a zone name.
bool bracketedHost(QStringView host) {
    // Only the part before the first '%' must be an address; everything after it is the zone.
    const qsizetype percent = host.indexOf(u'%');
    const QStringView address = percent < 0 ? host : host.first(percent);
    const bool addressOk =
        address.contains(u':') && std::all_of(address.begin(), address.end(), [](QChar c) {
            // The ASCII test short-circuits ahead of std::isxdigit, so that call only ever sees
            // values below 128.
            return c.unicode() < 128 && (std::isxdigit(c.unicode()) || c == u':' || c == u'.');
        });
    // Example: "fe80::1%eth0" splits into "fe80::1" (has ':', hex digits) and zone "eth0";
    // "fe80::1%" fails because plainHost refuses an empty zone.
    return addressOk && (percent < 0 || plainHost(host.sliced(percent + 1)));
}

}  // namespace

QString NetPortName::endpoint() const {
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
        // The character right after ']' must be ':', so "[::1]80" is refused as having no port.
        if (rest.mid(close + 1, 1) != u":") return refuse(error, name, QStringLiteral("no port"));
        port = rest.mid(close + 2);
        bracketed = true;
    } else {
        // The last ':' splits host from port; "a:b:80" yields host "a:b", which plainHost refuses.
        const qsizetype colon = rest.lastIndexOf(u':');
        if (colon < 0) return refuse(error, name, QStringLiteral("no port"));
        n.host = rest.left(colon);
        port = rest.mid(colon + 1);
    }
    if (n.host.isEmpty()) return refuse(error, name, QStringLiteral("no host"));
    if (bracketed ? !bracketedHost(n.host) : !plainHost(n.host))
        return refuse(error, name, QStringLiteral("the host is no name or address"));
    bool ok = false;
    const uint value = port.toUInt(&ok);
    // The explicit digit check refuses signs or spaces whatever toUInt accepts; an overflowing
    // string such as "99999999999" fails through ok instead.
    const bool digits = !port.isEmpty() && std::all_of(port.begin(), port.end(), [](QChar c) {
        return c >= u'0' && c <= u'9';
    });
    // Example: port "0" passes only with anyPort; "70000" always fails the upper bound.
    const uint lowest = anyPort ? 0 : 1;
    if (!ok || !digits || value < lowest || value > 65535) {
        return refuse(error, name,
                      QStringLiteral("the port is not a number in %1..65535").arg(lowest));
    }
    n.port = quint16(value);
    return n;
}

}  // namespace korvel::link
