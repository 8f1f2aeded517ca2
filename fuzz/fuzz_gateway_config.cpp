// The gateway's config file and credentials file readers, and the database connection check. A
// good config names valid buses on ports of their own and groups of their terminals, its values
// kept by the settings' limits; a comment after every value changes nothing; a bad one names a
// line of the input.
#include <QSet>

#include "fuzz/FuzzCheck.h"
#include "gateway/GatewayConfig.h"
#include "gateway/ConfigFile.h"
#include "gateway/PostgresConninfo.h"
#include "gateway/Settings.h"

using namespace korvel::gateway;

namespace {

// The input with " ; note" after every line that is neither blank, a comment nor a group.
QByteArray withComments(const QByteArray& bytes) {
    QList<QByteArray> lines = bytes.split('\n');
    for (QByteArray& line : lines) {
        const bool cr = line.endsWith('\r');
        if (cr) line.chop(1);
        const QByteArray t = line.trimmed();
        if (!t.isEmpty() && !t.startsWith(';') && !t.startsWith('#') && !t.startsWith('['))
            line += " ; note";
        if (cr) line += '\r';
    }
    return lines.join('\n');
}

// Every setting of the gateway and its buses as the table's rows read them.
QStringList settingValues(const GatewayConfig& c) {
    QStringList values;
    for (const Setting& s : settings()) {
        if (!s.value) continue;
        if (s.scope == Scope::Gateway) values << s.value(c, BusConfig());
        for (const BusConfig& b : c.buses) {
            if (s.scope == Scope::Bus) values << b.name + u'=' + s.value(c, b);
            if (s.scope != Scope::Group) continue;
            for (qsizetype i = 1; i <= b.groups.size(); ++i) {  // read from the bus's last group
                BusConfig upTo = b;
                upTo.groups.resize(i);
                values << b.name + u'.' + upTo.groups.last().name + u'=' + s.value(c, upTo);
            }
        }
    }
    return values;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const ConfigParse p = parseConfig(bytes);
    if (p.ok()) {
        KORVEL_FUZZ_CHECK(p.errorLine == 0);
        QSet<QString> ports;
        for (const BusConfig& b : p.config.buses) {
            KORVEL_FUZZ_CHECK(validTopicName(b.name));
            KORVEL_FUZZ_CHECK(!b.port.isEmpty() && !b.addressList.isEmpty());
            KORVEL_FUZZ_CHECK(!ports.contains(b.port));
            ports.insert(b.port);
            for (const int a : b.addressList) KORVEL_FUZZ_CHECK(a >= 5 && a <= 254);
            KORVEL_FUZZ_CHECK(b.intervalMs >= 0 && b.intervalMs <= kMaxIntervalMs);
            KORVEL_FUZZ_CHECK(b.timeoutMs >= kMinTimeoutMs && b.timeoutMs <= kMaxTimeoutMs);
            KORVEL_FUZZ_CHECK(b.answer.remoteMs >= 0 && b.answer.remoteMs <= kMaxRemoteMs);
            // A terminal group: some of its bus's terminals, in no other group, with a list.
            QSet<int> grouped;
            for (const TerminalGroup& g : b.groups) {
                KORVEL_FUZZ_CHECK(validTopicName(g.name) && !g.addressList.isEmpty());
                KORVEL_FUZZ_CHECK(!g.cardsFile.isEmpty() || !g.mealsFile.isEmpty());
                for (const int a : g.addressList) {
                    KORVEL_FUZZ_CHECK(b.addressList.contains(a) && !grouped.contains(a));
                    grouped.insert(a);
                }
            }
        }
        KORVEL_FUZZ_CHECK(uselessSetting(p.config).key.isEmpty());
        const ConfigParse commented = parseConfig(withComments(bytes));
        KORVEL_FUZZ_CHECK(commented.ok());
        KORVEL_FUZZ_CHECK(settingValues(commented.config) == settingValues(p.config));
        KORVEL_FUZZ_CHECK(p.config.mqtt.isEmpty() || parseMqttUrl(p.config.mqtt, nullptr));
        // A connection string taken from the file holds no password.
        KORVEL_FUZZ_CHECK(p.config.postgres.isEmpty() ||
                          checkPostgresConninfo(p.config.postgres).isEmpty());
    } else {
        KORVEL_FUZZ_CHECK(p.errorLine >= 1 && p.errorLine <= bytes.count('\n') + 1);
    }
    const Credentials c = parseCredentials(bytes);
    KORVEL_FUZZ_CHECK(!c.error.isEmpty() || !c.user.isEmpty());
    // A refused connection string is never repeated in the error, in whole or in part: the
    // error is one of the few fixed texts whatever the input (empty, a NUL, unreadable, holds a
    // password), so an error built from the input soon makes a fifth. Whether the text occurs in
    // the error says nothing by itself: "postgresql:/" is part of the unreadable one's example.
    static QSet<QString> conninfoErrors;
    const QString conninfoError = checkPostgresConninfo(QString::fromUtf8(bytes));
    if (!conninfoError.isEmpty()) conninfoErrors.insert(conninfoError);
    KORVEL_FUZZ_CHECK(conninfoErrors.size() <= 4);
    QString passwordError;
    const QByteArray password = passwordOfFile(bytes, &passwordError);
    KORVEL_FUZZ_CHECK(password.isEmpty() != passwordError.isEmpty());
    KORVEL_FUZZ_CHECK(!password.contains('\n') && !password.contains('\0') &&
                      bytes.startsWith(password));
    QString error;
    const auto url = parseMqttUrl(QString::fromUtf8(bytes), &error);
    KORVEL_FUZZ_CHECK(url ? (url->port >= 1 && url->port <= 65535) : !error.isEmpty());
    return 0;
}
