#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include "gateway/CommandLine.h"
#include "gateway/ConfigFile.h"
#include "gateway/GatewayConfig.h"
#include "gateway/Settings.h"
#include "tests/gateway/GatewayFixture.h"

using namespace korvel::gateway;

namespace {

QString sourceFile(const QString& name) {
    return qEnvironmentVariable("KORVEL_SOURCE_DIR") + u'/' + name;
}

// The flags a setting's row gives, as --help and the documents write them.
QStringList flagNames(const Setting& s) {
    QStringList names;
    if (s.shortFlag) names << u'-' + QLatin1String(s.shortFlag);
    if (s.flag) names << QStringLiteral("--") + QLatin1String(s.flag);
    if (s.alias) names << QStringLiteral("--") + QLatin1String(s.alias);
    return names;
}

// The group column of the documents' table.
QString groupOf(const Setting& s) {
    switch (s.scope) {
        case Scope::Gateway:
            return QStringLiteral("[gateway]");
        case Scope::Bus:
            return QStringLiteral("bus");
        case Scope::Group:
            return QStringLiteral("[BUS.GROUP]");
        case Scope::CommandLine:
            break;
    }
    return QStringLiteral("–");
}

// A setting's name among all: its key (a group's with its group), else its flag.
QString identity(const Setting& s) {
    if (!s.key) return QStringLiteral("--") + QLatin1String(s.flag);
    const QString key = QString::fromLatin1(s.key);
    return s.scope == Scope::Group ? groupOf(s) + u' ' + key : key;
}

// A valid value of a key, as it is kept, and a value its rule refuses (none for plain text).
struct Sample {
    QString valid;
    QString kept;
    QString bad;
};

const QHash<QString, Sample>& samples() {
    static const QHash<QString, Sample> s{
        {"port", {"/dev/ttyUSB1", "/dev/ttyUSB1", ""}},
        {"speed", {"9600", "9600", "9601"}},
        {"addresses", {"5-7,150", "5-7,150", "4"}},
        {"answer", {"remote 300", "remote 300", "remote"}},
        {"fallback", {"BEKLEYIN", "BEKLEYIN", ""}},
        {"cards", {"/etc/korvel/cards.csv", "/etc/korvel/cards.csv", ""}},
        {"meals", {"/etc/korvel/meals.csv", "/etc/korvel/meals.csv", ""}},
        {"name", {"hall-a", "hall-a", "a/b"}},
        {"data", {"/tmp/x", "/tmp/x", ""}},
        {"mqtt", {"mqtts://b.lan:8884", "mqtts://b.lan:8884", "http://b.lan"}},
        {"ca-file", {"/ca.pem", "/ca.pem", ""}},
        {"credentials", {"/cred", "/cred", ""}},
        {"discovery", {"homeassistant", "homeassistant", "yes"}},
        {"mqtt-requests", {"read-only, write-clock", "read-only, write-clock", "erase-log"}},
        {"postgres", {"host=db dbname=k", "host=db dbname=k", "host=db password=Sekrit1"}},
        {"postgres-password-file", {"/pw", "/pw", ""}},
        {"http", {"[::1]:8080", "[::1]:8080", "127.0.0.1"}},
        {"http-token", {"/tok", "/tok", ""}},
        {"http-cert", {"/cert.pem", "/cert.pem", ""}},
        {"http-key", {"/key.pem", "/key.pem", ""}},
        {"time-zone", {"Europe/Istanbul", "Europe/Istanbul", "Mars/Olympus"}},
    };
    return s;
}

// A file holding `line` in the setting's group, and the keys the others need to be whole: a
// group of terminals [b.g] after its bus for a group's key.
QByteArray fileWith(const Setting& s, const QByteArray& line) {
    const QByteArray key(s.key);
    const bool inBus = s.scope == Scope::Bus;
    QByteArray gateway = "[gateway]\n";
    if (s.scope == Scope::Gateway) gateway += line + '\n';
    if (key == "ca-file" || key == "discovery") gateway += "mqtt = mqtts://b.lan\n";
    QByteArray bus = "[b]\n";
    if (!inBus || key != "port") bus += "port = /dev/x\n";
    if (!inBus || key != "addresses") bus += "addresses = 5-7,150\n";
    if (inBus) bus += line + '\n';
    if (s.scope != Scope::Group) return gateway + bus;
    QByteArray group = "[b.g]\n";
    if (key != "addresses") group += "addresses = 150\n";
    group += key == "meals" ? "cards = /c.csv\n" : "meals = /m.csv\n";
    return gateway + bus + group + line + '\n';
}

// The last line that gives `key` (fileWith writes the one tried last).
int lineOfKey(const QByteArray& file, const char* key) {
    const QList<QByteArray> lines = file.split('\n');
    for (qsizetype i = lines.size() - 1; i >= 0; --i)
        if (lines[i].startsWith(QByteArray(key) + " =")) return int(i + 1);
    return 0;
}

// The cells of a Markdown table row, without the outer bars.
QStringList cells(const QString& row) {
    QStringList c = row.trimmed().split(u'|');
    if (c.size() < 3) return {};
    c = c.mid(1, c.size() - 2);
    for (QString& cell : c) cell = cell.trimmed();
    return c;
}

}  // namespace

// The settings table against what users see and what reads it: --help, the config file reader,
// the flags, and the table of docs/gateway.md.
class TestGatewaySettings : public QObject {
    Q_OBJECT
private slots:
    void namesAgree();
    void help();
    void reader_data();
    void reader();
    void badValueAsUsersSeeIt_data();
    void badValueAsUsersSeeIt();
    void documents();
};

// A key and its flag are one name; a number's limits are a range.
void TestGatewaySettings::namesAgree() {
    QSet<QString> seen;
    for (const Setting& s : settings()) {
        QVERIFY2(!seen.contains(identity(s)), qPrintable(identity(s)));
        seen.insert(identity(s));
        if (s.key && s.flag) QCOMPARE(QLatin1String(s.flag), QLatin1String(s.key));
        QVERIFY2(s.help && s.valueName, qPrintable(identity(s)));
        QVERIFY2((s.key != nullptr) == (s.store != nullptr && s.value != nullptr),
                 qPrintable(identity(s)));
        if (s.rule == Rule::Number || s.rule == Rule::Answer)
            QVERIFY2(s.low < s.high, qPrintable(identity(s)));
    }
}

// Every flag of the table in --help with its names and its help line, and no other flag there.
void TestGatewaySettings::help() {
    const korvel::gwtest::Run r = korvel::gwtest::runGateway({QStringLiteral("--help")});
    QCOMPARE(r.code, 0);
    QMap<QString, QPair<QStringList, QString>> options;  // by each name: all names, the text
    static const QRegularExpression entry(
        QStringLiteral("^  ((?:-[-a-z?]+(?:, )?)+)(?: <[^>]+>)?(?:\\s{2,}(.*))?$"));
    QString last;
    const QStringList lines =
        QString::fromUtf8(r.out).section(QStringLiteral("Options:\n"), 1).split(u'\n');
    for (const QString& line : lines) {
        if (line.trimmed().isEmpty()) break;
        const QRegularExpressionMatch m = entry.match(line);
        if (m.hasMatch()) {
            const QStringList names = m.captured(1).split(QStringLiteral(", "));
            last = names.first();
            for (const QString& n : names) options[n] = {names, m.captured(2)};
            continue;
        }
        QVERIFY2(!last.isEmpty(), qPrintable(line));
        for (const QString& n : options[last].first)
            options[n].second = (options[n].second + u' ' + line).simplified();
    }
    QSet<QString> tableNames{"-h", "--help", "--help-all", "-v", "--version"};
    for (const Setting& s : settings()) {
        if (!s.flag) continue;
        const QStringList names = flagNames(s);
        tableNames.unite(QSet<QString>(names.cbegin(), names.cend()));
        const QString flag = QStringLiteral("--") + QLatin1String(s.flag);
        QVERIFY2(options.contains(flag), qPrintable(flag + QStringLiteral(" not in --help")));
        QCOMPARE(options[flag].first, names);
        // Qt wraps the text at spaces and after punctuation: compared without white space.
        static const QRegularExpression space(QStringLiteral("\\s"));
        QCOMPARE(QString(options[flag].second).remove(space), QString(helpLine(s)).remove(space));
    }
    for (auto it = options.cbegin(); it != options.cend(); ++it)
        QVERIFY2(tableNames.contains(it.key()), qPrintable(it.key() + " is not in the table"));
}

void TestGatewaySettings::reader_data() {
    QTest::addColumn<QString>("key");
    QTest::addColumn<int>("scope");
    for (const Setting& s : settings())
        if (s.key)
            QTest::newRow(qPrintable(identity(s))) << QString::fromLatin1(s.key) << int(s.scope);
}

// Every key: its default when left out, a valid value kept, a value out of its rule refused with
// the table's message in the file and as a flag.
void TestGatewaySettings::reader() {
    QFETCH(QString, key);
    QFETCH(int, scope);
    const Setting* s = settingOfKey(Scope(scope), key);
    QVERIFY(s);
    const QByteArray k = key.toUtf8();

    if (key != u"port" && key != u"addresses") {  // the two a bus cannot be without
        const ConfigParse without = parseConfig(fileWith(*s, "; " + k + " left out"));
        QVERIFY2(without.ok(), qPrintable(without.error));
        QCOMPARE(s->value(without.config, without.config.buses.value(0)),
                 QLatin1String(s->defaultValue));
    }

    QList<QPair<QString, QString>> good;  // written, kept
    QStringList bad;
    QStringList expected;  // the refusal of each bad value, after "key: "
    if (s->rule == Rule::Number) {
        good << qMakePair(QString::number(s->low), QString::number(s->low))
             << qMakePair(QString::number(s->high), QString::number(s->high));
        for (const int n : {s->low - 1, s->high + 1}) {
            bad << QString::number(n);
            expected << QStringLiteral("\"%1\" is not a number from %2 to %3")
                            .arg(n)
                            .arg(s->low)
                            .arg(s->high);
        }
    } else {
        QVERIFY2(samples().contains(key), qPrintable(key + QStringLiteral(": no sample value")));
        const Sample sample = samples().value(key);
        good << qMakePair(sample.valid, sample.kept);
        if (s->rule != Rule::Text) {
            bad << sample.bad;
            expected << checkSetting(*s, sample.bad);
        }
    }
    if (s->rule == Rule::Answer) {
        for (const int n : {s->low, s->high})
            good << qMakePair(QStringLiteral("remote %1").arg(n),
                              QStringLiteral("remote %1").arg(n));
        for (const int n : {s->low - 1, s->high + 1}) {
            bad << QStringLiteral("remote %1").arg(n);
            expected << QStringLiteral(
                            "\"remote %1\" is not \"fixed\" or \"remote MS\" (MS %2 to %3)")
                            .arg(n)
                            .arg(s->low)
                            .arg(s->high);
        }
    }
    for (const auto& [written, kept] : good) {
        const ConfigParse p = parseConfig(fileWith(*s, k + " = " + written.toUtf8()));
        QVERIFY2(p.ok(), qPrintable(written + QStringLiteral(": ") + p.error));
        QCOMPARE(s->value(p.config, p.config.buses.value(0)), kept);
    }
    for (qsizetype i = 0; i < bad.size(); ++i) {
        const QByteArray file = fileWith(*s, k + " = " + bad[i].toUtf8());
        const ConfigParse p = parseConfig(file);
        QCOMPARE(p.error, key + QStringLiteral(": ") + expected[i]);
        QCOMPARE(p.errorLine, lineOfKey(file, s->key));
        if (s->secret && !bad[i].isEmpty())
            QVERIFY2(!p.error.contains(bad[i]), qPrintable(p.error));
        if (!s->flag) continue;
        GatewayConfig config;
        const Flags flags{{"port", "/dev/x"}, {"addresses", "150"}, {"data", "/d"}, {key, bad[i]}};
        QCOMPARE(applyFlags(config, flags, QStringLiteral("h")),
                 QStringLiteral("--%1: %2").arg(key, expected[i]));
    }
}

// A bad value named the same way from the file and from a flag, whichever name of the flag.
void TestGatewaySettings::badValueAsUsersSeeIt_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("said");  // after "korvel-gateway: "; FILE is the config file
    const QStringList bus{"-p", "/dev/null", "--addresses", "150", "--data", "/nonexistent/d"};
    const QString speed = QStringLiteral("\"1200\" is not 9600, 19200, 38400, 57600 or 115200");
    QTest::newRow("--speed") << QStringList{"--speed", "1200"} + bus << 64 << "--speed: " + speed;
    QTest::newRow("--baud") << QStringList{"--baud", "1200"} + bus << 64 << "--speed: " + speed;
    QTest::newRow("-b") << QStringList{"-b", "1200"} + bus << 64 << "--speed: " + speed;
    QTest::newRow("the file's speed")
        << QStringList{"--config", "FILE"} << 65 << "FILE:4: speed: " + speed;
    QTest::newRow("interval")
        << QStringList{"--interval", "60001"} + bus << 64
        << QStringLiteral("--interval: \"60001\" is not a number from 0 to %1").arg(kMaxIntervalMs);
}

void TestGatewaySettings::badValueAsUsersSeeIt() {
    QFETCH(QStringList, args);
    QFETCH(int, code);
    QFETCH(QString, said);
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("gateway.ini"));
    QFile f(file);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(
        "[gateway]\ndata = /nonexistent/d\n[b]\nspeed = 1200\nport = /dev/null\n"
        "addresses = 150\n");
    f.close();
    args.replaceInStrings(QStringLiteral("FILE"), file);
    const korvel::gwtest::Run r = korvel::gwtest::runGateway(args);
    QCOMPARE(r.code, code);
    QCOMPARE(QString::fromUtf8(r.err.trimmed()),
             QStringLiteral("korvel-gateway: ") + said.replace("FILE", file));
}

// The table of settings in docs/gateway.md: every key and flag of the table with its group and
// default, and nothing the table lacks.
void TestGatewaySettings::documents() {
    QFile f(sourceFile(QStringLiteral("docs/gateway.md")));
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(f.readAll()).split(u'\n');
    const qsizetype header =
        lines.indexOf(QStringLiteral("| Key | Group | Flag | Default | Meaning |"));
    QVERIFY2(header >= 0, "no table of settings in docs/gateway.md");
    QMap<QString, QStringList> documented;  // identity: group, flags, default
    static const QRegularExpression flag(QStringLiteral("(?<![\\w-])(--?[a-z][a-z-]*)"));
    for (qsizetype i = header + 2; i < lines.size() && lines[i].startsWith(u'|'); ++i) {
        const QStringList c = cells(lines[i]);
        QCOMPARE(c.size(), 5);
        QStringList flags;
        for (auto it = flag.globalMatch(c[2]); it.hasNext();) flags << it.next().captured(1);
        const QString key = QString(c[0]).remove(u'`');
        const QString group = QString(c[1]).remove(u'`');
        const QString id = key == u"–"               ? flags.value(0)
                           : group == u"[BUS.GROUP]" ? group + u' ' + key
                                                     : key;
        QVERIFY2(!documented.contains(id), qPrintable(id + QStringLiteral(" listed twice")));
        documented[id] = {group, flags.join(u' '), QString(c[3]).remove(u'`')};
    }
    for (const Setting& s : settings()) {
        const QString id = identity(s);
        QVERIFY2(documented.contains(id), qPrintable(id + QStringLiteral(" is not documented")));
        const QString group = groupOf(s);
        const QString def =
            s.defaultValue ? QString::fromLatin1(s.defaultValue) : QStringLiteral("–");
        QCOMPARE(documented.take(id), (QStringList{group, flagNames(s).join(u' '), def}));
    }
    QVERIFY2(documented.isEmpty(),
             qPrintable(documented.keys().join(u' ') + QStringLiteral(": not in the table")));
}

QTEST_GUILESS_MAIN(TestGatewaySettings)
#include "tst_gateway_settings.moc"
