/*
 * Parses and checks the gateway's settings: topic names, the broker URL, the mqtt-requests list
 * and the broker credentials file. It also holds rules that span settings, for the HTTP token, the
 * TLS files and central lists. The parsers report trouble as nullopt with an optional *error, the
 * rules as a message that is empty when all is well. keptLists splits a bus's terminals between
 * the bus's own list and the lists of its groups.
 */
#include "gateway/GatewayConfig.h"

#include <QRegularExpression>

#include "gateway/HttpAddress.h"
#include "protocol/Vocabulary.h"

namespace korvel::gateway {

bool validTopicName(const QString& name) {
    // Anchored at both ends: bus-1 passes, while bus 1 fails on the space and 65 characters fail
    // on the length.
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9_-]{1,64}$"));
    return pattern.match(name).hasMatch();
}

std::optional<MqttUrl> parseMqttUrl(const QString& text, QString* error) {
    static const QRegularExpression pattern(
        QStringLiteral("^(mqtts?)://([A-Za-z0-9.-]+|\\[[0-9A-Fa-f:.]+\\])(?::([0-9]{1,5}))?/?$"));
    const QRegularExpressionMatch m = pattern.match(text);
    if (!m.hasMatch()) {
        if (error)
            *error =
                QStringLiteral("\"%1\" is not mqtt://HOST[:PORT] or mqtts://HOST[:PORT]").arg(text);
        return std::nullopt;
    }
    MqttUrl url;
    url.tls = m.captured(1) == QLatin1String("mqtts");
    url.host = m.captured(2);
    // The brackets only delimit an IPv6 host, so they are dropped from the stored host.
    if (url.host.startsWith(u'[')) url.host = url.host.mid(1, url.host.size() - 2);
    url.port = url.tls ? 8883 : 1883;
    if (m.hasCaptured(3) && !m.captured(3).isEmpty()) {
        url.port = m.captured(3).toInt();
        // Five digits still allow 0 or 99999, which are refused here.
        if (url.port < 1 || url.port > 65535) {
            if (error) *error = QStringLiteral("port %1 is not 1 to 65535").arg(m.captured(3));
            return std::nullopt;
        }
    }
    return url;
}

std::optional<QSet<QString>> parseRequestNames(const QString& text, QString* error) {
    QSet<QString> names;
    // none, with any spaces around it, allows no request at all.
    if (text.trimmed() == QLatin1String("none")) return names;
    QString why;
    for (const QString& item : text.split(u',')) {
        const QString word = item.trimmed();
        const protocol::Command* command = protocol::commandByName(word);
        // send and read-only are tested before the vocabulary lookup counts, so both pass whatever
        // the vocabulary holds.
        if (word == QLatin1String("send")) {
            names.insert(word);  // any code and bytes: only when named
        } else if (word == QLatin1String("read-only")) {
            for (const protocol::Command& c : protocol::vocabulary())
                if (c.readOnly) names.insert(QString::fromLatin1(c.name));
        } else if (!command) {
            why = word.isEmpty() ? QStringLiteral("an empty name in \"%1\"").arg(text)
                                 : QStringLiteral(
                                       "\"%1\" is not a request (korvel commands "
                                       "lists them; read-only names those that only "
                                       "read)")
                                       .arg(word);
        } else if (command->code == protocol::code::kPoll ||
                   command->code == protocol::code::kAck) {
            why = QStringLiteral("%1 is the gateway's own; it never runs for the broker").arg(word);
        } else {
            names.insert(QString::fromLatin1(command->name));
        }
        // The first bad word ends parsing, and the names gathered before it are dropped.
        if (!why.isEmpty()) {
            if (error) *error = why;
            return std::nullopt;
        }
    }
    return names;
}

std::optional<QString> centralListName(const QString& setting) {
    if (!setting.startsWith(QLatin1String(kCentralListPrefix))) return std::nullopt;
    // Example: postgres:staff gives staff; a plain file path, or a name over 64 characters, gives
    // nullopt.
    const QString name = setting.mid(qstrlen(kCentralListPrefix));
    if (!validTopicName(name)) return std::nullopt;
    return name;
}

QString centralListRule(const GatewayConfig& config) {
    // With a database configured every central list is allowed; otherwise the first bus or group
    // in config order whose cards setting names one gives the message. Meal settings are not
    // checked.
    if (!config.postgres.isEmpty()) return {};
    const auto rule = [](const QString& holder, const QString& cards) {
        return QStringLiteral(
                   "%1: cards = %2 is a list of the central database, and there is "
                   "none (postgres)")
            .arg(holder, cards);
    };
    for (const BusConfig& bus : config.buses) {
        if (centralListName(bus.cardsFile))
            return rule(QStringLiteral("bus ") + bus.name, bus.cardsFile);
        for (const TerminalGroup& group : bus.groups)
            if (centralListName(group.cardsFile))
                return rule(QStringLiteral("group [%1.%2]").arg(bus.name, group.name),
                            group.cardsFile);
    }
    return {};
}

QList<KeptList> keptLists(const BusConfig& bus, ListKind kind) {
    const auto sourceOf = [kind](const auto& holder) {
        return kind == ListKind::Cards ? holder.cardsFile : holder.mealsFile;
    };
    QList<KeptList> lists;
    // The bus's own list starts with all its terminals; each group with a list of this kind takes
    // its terminals away. Example: bus terminals 1, 2, 3 and a group with a cards file holding 2
    // give the bus's list on 1 and 3, then the group's on 2.
    KeptList own{sourceOf(bus), QString(), bus.addressList};
    for (const TerminalGroup& group : bus.groups) {
        if (sourceOf(group).isEmpty()) continue;
        lists << KeptList{sourceOf(group), group.name, group.addressList};
        own.addresses.removeIf([&](int a) { return group.addressList.contains(a); });
    }
    // Prepended so that the bus's own list comes before its groups' lists.
    if (!own.source.isEmpty() && !own.addresses.isEmpty()) lists.prepend(own);
    return lists;
}

QList<std::pair<BusConfig, KeptList>> keptLists(const QList<BusConfig>& buses, ListKind kind) {
    QList<std::pair<BusConfig, KeptList>> lists;
    for (const BusConfig& bus : buses)
        for (const KeptList& list : keptLists(bus, kind)) lists.emplace_back(bus, list);
    return lists;
}

QString httpTokenRule(const GatewayConfig& config) {
    if (config.http.isEmpty() || !config.httpToken.isEmpty()) return {};
    const auto address = parseHttpAddress(config.http, nullptr);
    // Only an address that parses and is not loopback needs a token; one that does not parse
    // passes this rule.
    if (!address || address->loopback) return {};
    return QStringLiteral(
               "http: %1 listens beyond this machine: a token file is required "
               "(--http-token FILE or http-token = FILE)")
        .arg(config.http);
}

QString httpTlsRule(const GatewayConfig& config) {
    // Fine when there is no HTTP setting, or when cert and key are both given or both missing.
    // Example: a cert alone gives "http: http-cert without http-key: ...".
    if (config.http.isEmpty() || config.httpCert.isEmpty() == config.httpKey.isEmpty()) return {};
    const bool noKey = config.httpKey.isEmpty();
    return QStringLiteral("http: %1 without %2: TLS needs both (--%2 FILE or %2 = FILE)")
        .arg(QLatin1String(noKey ? "http-cert" : "http-key"),
             QLatin1String(noKey ? "http-key" : "http-cert"));
}

Credentials parseCredentials(QByteArrayView text) {
    Credentials c;
    const QList<QByteArray> lines = text.toByteArray().split('\n');
    for (int i = 0; i < lines.size(); ++i) {
        QByteArray raw = lines[i];
        // CRLF files read the same as LF ones.
        if (raw.endsWith('\r')) raw.chop(1);
        const QString line = QString::fromUtf8(raw);
        const QString trimmed = line.trimmed();
        if (trimmed.isEmpty() || trimmed.startsWith(u'#')) continue;
        // The line splits at its first =, so a password may itself hold = signs.
        const qsizetype equals = line.indexOf(u'=');
        const QString key = equals < 0 ? QString() : line.left(equals).trimmed();
        // The password is taken as written after "= ", so it may hold spaces at its ends.
        QString value = equals < 0 ? QString() : line.mid(equals + 1);
        // Only one space after = is dropped: password =  x  keeps " x ".
        if (value.startsWith(u' ')) value.remove(0, 1);
        if (key == QLatin1String("user")) {
            c.user = value.trimmed();
        } else if (key == QLatin1String("password")) {
            c.password = value;
        } else {
            // The line is not repeated: it may hold the password mistyped.
            c.error =
                QStringLiteral("line %1: not \"user = NAME\" or \"password = TEXT\"").arg(i + 1);
            return c;
        }
    }
    // A file with no user line, comments only for instance, is an error; a missing password is
    // not.
    if (c.user.isEmpty() && c.error.isEmpty()) c.error = QStringLiteral("no \"user = NAME\" line");
    return c;
}

}  // namespace korvel::gateway
