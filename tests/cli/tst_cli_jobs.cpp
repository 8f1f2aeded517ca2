// korvel's host jobs and captures as processes against korvel-sim: scan, monitor, collect-logs
// (also through ser2net and a dropped connection), and --capture read back with libpcap.
#include <pcap/pcap.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include "tests/cli/CliProcess.h"
#include "tests/cli/JobProcess.h"
#include "tests/net/Ser2net.h"

using namespace korvel::clitest;
using korvel::testsupport::Ser2net;

namespace {

QList<QJsonObject> jsonLines(const QByteArray& out) {
    QList<QJsonObject> objects;
    for (const QByteArray& line : out.trimmed().split('\n')) {
        QJsonParseError error{};
        const QJsonDocument doc = QJsonDocument::fromJson(line, &error);
        if (error.error != QJsonParseError::NoError || !doc.isObject()) return {};
        objects << doc.object();
    }
    return objects;
}

// The log records a terminal of the simulator still holds.
int logsLeft(SimProcess& sim, int address) {
    const QString state =
        QString::fromUtf8(sim.control("@" + QByteArray::number(address) + " state"));
    const qsizetype at = state.indexOf(QStringLiteral(" logs="));
    return at < 0 ? -1 : state.mid(at + 6).section(u' ', 0, 0).toInt();
}

// The packets of a pcap file and whether `needle` is in any of them; -1 when it does not open.
int pcapPackets(const QString& path, const QByteArray& needle, bool* found) {
    char error[PCAP_ERRBUF_SIZE];
    pcap_t* p = pcap_open_offline(path.toLocal8Bit().constData(), error);
    if (!p) return -1;
    int packets = 0;
    pcap_pkthdr* header = nullptr;
    const u_char* data = nullptr;
    *found = false;
    while (pcap_next_ex(p, &header, &data) == 1) {
        ++packets;
        if (QByteArrayView(data, header->caplen).contains(needle)) *found = true;
    }
    pcap_close(p);
    return packets;
}

}  // namespace

class TestCliJobs : public QObject {
    Q_OBJECT
private slots:
    void scanFindsAndWarns();
    void scanStatusAndSpeed_data();
    void scanStatusAndSpeed();
    void monitorEventsAndSummary_data();
    void monitorEventsAndSummary();
    void stoppedBySignal_data();
    void stoppedBySignal();
    void scanOverNetwork_data();
    void scanOverNetwork();
    void collectTwoTerminals();
    void collectThroughDroppedSer2net();
    void collectNoReconnect();
    void capture_data();
    void capture();

private:
    QTemporaryDir m_dir;
};

// Two terminals at 152, 151 at 9600 only, 150 on a line that carries no speed: found at the
// program's speed, 152 named as a duplicate and 151 as off the bus's speed.
void TestCliJobs::scanFindsAndWarns() {
    SimProcess sim;
    QVERIFY(sim.start(
        {"--address", "150", "--address", "151@9600", "--address", "152", "--address", "152"}));
    const CliRun run = runKorvel({"-p", sim.path(), "--format", "json", "scan", "--bauds",
                                  "9600,115200", "--addresses", "148-153", "--timeout", "30"});
    QVERIFY2(run.finished, run.err.constData());
    QCOMPARE(run.exitCode, 0);
    const QList<QJsonObject> objects = jsonLines(run.out);
    QVERIFY2(objects.size() >= 2, run.out.constData());
    QSet<QString> answers;
    for (const QJsonObject& o : objects.first(objects.size() - 1))
        if (o["verdict"].toString() == u"answers")
            answers << QStringLiteral("%1@%2").arg(o["address"].toInt()).arg(o["baud"].toInt());
    QVERIFY2(answers.contains("150@115200") && answers.contains("151@9600"), run.out.constData());
    QVERIFY(!answers.contains("151@115200"));
    const QJsonObject summary = objects.last();
    QVERIFY(summary["summary"].toBool());
    QCOMPARE(summary["found"].toInt(), 2);
    QCOMPARE(summary["baud"].toInt(), 115200);
    QSet<QString> warnings;
    for (const QJsonValue& w : summary["warnings"].toArray())
        warnings << QStringLiteral("%1@%2").arg(w["kind"].toString()).arg(w["address"].toInt());
    QVERIFY2(warnings.contains("duplicate-address@152"), run.out.constData());
    QVERIFY2(warnings.contains("minority-speed@151"), run.out.constData());
    // Not a terminal: progress lines name what was found.
    QVERIFY2(run.err.contains("found 151 at 9600"), run.err.constData());
}

void TestCliJobs::scanStatusAndSpeed_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("status");
    QTest::newRow("found") << QStringList{"scan", "--bauds", "115200,9600", "--addresses",
                                          "149-150"}
                           << 0;
    QTest::newRow("nobody answers: 2")
        << QStringList{"scan", "--bauds", "all", "--addresses", "5-7", "--timeout", "20"} << 2;
    QTest::newRow("bad speed list: usage") << QStringList{"scan", "--bauds", "1200"} << 64;
    QTest::newRow("bad address list: usage") << QStringList{"scan", "--addresses", "4-9"} << 64;
}

void TestCliJobs::scanStatusAndSpeed() {
    QFETCH(QStringList, args);
    QFETCH(int, status);
    SimProcess sim;
    QVERIFY(sim.start());
    const CliRun run = runKorvel(QStringList{"-p", sim.path()} + args);
    QVERIFY(run.finished);
    QCOMPARE(run.exitCode, status);
}

void TestCliJobs::monitorEventsAndSummary_data() {
    QTest::addColumn<QString>("format");
    QTest::newRow("json") << "json";
    QTest::newRow("text") << "text";
}

// Events injected at three terminals are each printed once as they happen, with the terminal's
// sequence digits; SIGINT ends the monitor with its summary and status 128+2.
void TestCliJobs::monitorEventsAndSummary() {
    QFETCH(QString, format);
    SimProcess sim;
    QVERIFY(sim.start({"--address", "150", "--address", "151", "--address", "152"}));
    KorvelRun korvel;
    QVERIFY(korvel.start(
        {"-p", sim.path(), "-t", "200", "--format", format, "monitor", "--addresses", "150-152"}));
    QCOMPARE(sim.control("@150 card 6ACB68E6"), QByteArray("ok"));
    QCOMPARE(sim.control("@151 key 1234"), QByteArray("ok"));
    QCOMPARE(sim.control("@152 log HELLO 42"), QByteArray("ok"));
    // card (and the log record the card writes) at 150, keypad at 151, log at 152.
    const auto eventLines = [&] {
        QStringList keys;
        for (const QByteArray& line : korvel.out().trimmed().split('\n')) {
            if (format == u"json") {
                const QJsonObject o = QJsonDocument::fromJson(line).object();
                if (!o["summary"].toBool())
                    keys << QStringLiteral("%1 %2")
                                .arg(o["address"].toInt())
                                .arg(o["kind"].toString());
            } else if (!line.isEmpty()) {
                const QList<QByteArray> w = line.split(' ');
                keys << QString::fromUtf8(w.value(1) + ' ' + w.value(2));
            }
        }
        keys.sort();
        return keys;
    };
    const QStringList expected{"150 card", "150 log", "151 keypad", "152 log"};
    QTRY_COMPARE_WITH_TIMEOUT(eventLines(), expected, 20000);
    QVERIFY(korvel.out().contains("HELLO 42"));
    korvel.signal(SIGINT);
    QVERIFY(korvel.waitForEnd());
    QCOMPARE(korvel.exitCode(), 128 + SIGINT);
    QCOMPARE(eventLines(), expected);  // nothing printed twice on the way out
    if (format == u"json") {
        const QJsonObject summary =
            QJsonDocument::fromJson(korvel.out().trimmed().split('\n').last()).object();
        QVERIFY(summary["summary"].toBool());
        QVERIFY(summary["polls"].toInt() >= 3);
        QCOMPARE(summary["events"]["log"].toInt(), 2);
        QCOMPARE(summary["terminals"].toArray().size(), 3);
        QVERIFY(summary["terminals"][0].toObject().contains("rtt_p99_ms"));
        // `number` is the terminal's sequence digits: two events of one terminal differ.
        QList<int> numbersAt150;
        for (const QByteArray& line : korvel.out().trimmed().split('\n')) {
            const QJsonObject o = QJsonDocument::fromJson(line).object();
            if (o["summary"].toBool()) continue;
            QVERIFY(o["number"].toInt() >= 0 && o["number"].toInt() <= 99);
            if (o["address"].toInt() == 150) numbersAt150 << o["number"].toInt();
        }
        QCOMPARE(numbersAt150.size(), 2);
        QVERIFY(numbersAt150[0] != numbersAt150[1]);
    } else {
        QVERIFY2(
            korvel.err().contains("polls/s") && korvel.err().contains("card 1, keypad 1, log 2"),
            korvel.err().constData());
    }
    QCOMPARE(sim.control("@150 counters").contains("answers=1"), true);
}

void TestCliJobs::stoppedBySignal_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("signal");
    const QStringList scan{"scan", "--addresses", "150-254", "--timeout", "100"};
    const QStringList monitor{"monitor", "--addresses", "150"};
    const QStringList follow{"collect-logs", "--follow", "--out"};  // the file added below
    for (const int number : {SIGINT, SIGTERM}) {
        const QByteArray name = number == SIGINT ? "SIGINT" : "SIGTERM";
        QTest::newRow("scan, having found one, " + name) << scan << number;
        QTest::newRow("monitor, " + name) << monitor << number;
        QTest::newRow("collect-logs --follow, " + name) << follow << number;
    }
}

// Every job stopped by signal N ends with the shell's status for it, 128+N, whatever it found.
void TestCliJobs::stoppedBySignal() {
    QFETCH(QStringList, args);
    QFETCH(int, signal);
    if (args.last() == u"--out")
        args << m_dir.filePath(QStringLiteral("follow-%1.csv").arg(signal));
    SimProcess sim;
    QVERIFY(sim.start());
    KorvelRun korvel;
    // --trace: a frame on stderr says the job is running, its stop signals set up.
    QVERIFY(korvel.start(QStringList{"-p", sim.path(), "--trace"} + args));
    QTRY_VERIFY_WITH_TIMEOUT(korvel.err().contains("TX"), 20000);
    if (args.first() == u"scan")
        QTRY_VERIFY_WITH_TIMEOUT(korvel.err().contains("found 150"), 20000);
    korvel.signal(signal);
    QVERIFY(korvel.waitForEnd());
    QCOMPARE(korvel.exitCode(), 128 + signal);
}

void TestCliJobs::scanOverNetwork_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("accepter");  // ser2net's
    QTest::addColumn<int>("probes");
    QTest::addColumn<int>("notes");  // lines saying why only one speed is scanned
    QTest::newRow("tcp: the server's one speed") << "tcp"
                                                 << "tcp" << 1 << 1;
    QTest::newRow("rfc2217: every speed") << "rfc2217"
                                          << "telnet(rfc2217)" << 5 << 0;
}

// A raw TCP server cannot change its line speed: scan asks at -b only and says why, once;
// through RFC 2217 it sets each speed.
void TestCliJobs::scanOverNetwork() {
    QFETCH(QString, kind);
    QFETCH(QString, accepter);
    QFETCH(int, probes);
    QFETCH(int, notes);
    if (!Ser2net::installed())
        QSKIP("/usr/sbin/ser2net is not installed (Debian package ser2net): test skipped");
    SimProcess sim;
    QVERIFY(sim.start());
    Ser2net server;
    QString error;
    QVERIFY2(server.start(sim.path(), accepter, &error), qPrintable(error));
    const CliRun run =
        runKorvel({"scan", "-p", server.url(kind.toLatin1().constData()), "--addresses", "150",
                   "--bauds", "all", "--format", "json", "--timeout", "300"});
    QVERIFY(run.finished);
    QVERIFY2(run.exitCode == 0, run.err.constData());
    const QJsonObject summary = QJsonDocument::fromJson(run.outLines().last()).object();
    QCOMPARE(summary["probes"].toInt(), probes);
    QCOMPARE(int(run.err.count("only 115200 (-b) is scanned")), notes);
}

// 200 records at each of two terminals: 400 rows, each once, the terminals empty afterwards.
void TestCliJobs::collectTwoTerminals() {
    SimProcess sim;
    QVERIFY(sim.start({"--address", "150", "--address", "151"}));
    QCOMPARE(sim.control("@150 logs 200"), QByteArray("ok"));
    QCOMPARE(sim.control("@151 logs 200"), QByteArray("ok"));
    const QString out = m_dir.filePath("two.csv");
    const CliRun run =
        runKorvel({"-p", sim.path(), "collect-logs", "--addresses", "150,151", "--out", out});
    QVERIFY(run.finished);
    QVERIFY2(run.exitCode == 0, run.err.constData());
    const auto rows = logRows(out);
    QCOMPARE(rows.size(), 400);
    QCOMPARE(repeatedRows(rows), 0);
    QCOMPARE(logsLeft(sim, 150), 0);
    QCOMPARE(logsLeft(sim, 151), 0);
}

// Through ser2net's raw TCP port; ser2net stopped mid-run and started again on the same port:
// every record once, the drop reported once.
void TestCliJobs::collectThroughDroppedSer2net() {
    if (!Ser2net::installed())
        QSKIP("/usr/sbin/ser2net is not installed (Debian package ser2net): test skipped");
    SimProcess sim;
    QVERIFY(sim.start({"--address", "150", "--address", "151"}));
    QCOMPARE(sim.control("@150 logs 1000"), QByteArray("ok"));
    QCOMPARE(sim.control("@151 logs 1000"), QByteArray("ok"));
    auto server = std::make_unique<Ser2net>();
    QString error;
    QVERIFY2(server->start(sim.path(), "tcp", &error), qPrintable(error));
    const quint16 port = server->port();
    const QString out = m_dir.filePath("ser2net.csv");
    KorvelRun korvel;
    QVERIFY(korvel.start({"-p", server->url("tcp"), "-t", "300", "collect-logs", "--addresses",
                          "150,151", "--out", out}));
    QVERIFY(QTest::qWaitFor([&] { return logRowCount(out) >= 50; }, 30000));
    server.reset();  // stopped by its pid: the connection drops
    server = std::make_unique<Ser2net>();
    QVERIFY2(server->start(sim.path(), "tcp", &error, port), qPrintable(error));
    QVERIFY(korvel.waitForEnd(120000));
    QVERIFY2(korvel.exitCode() == 0, korvel.err().constData());
    const auto rows = logRows(out);
    QCOMPARE(rows.size(), 2000);
    QCOMPARE(repeatedRows(rows), 0);
    QCOMPARE(korvel.err().count("the port vanished"), 1);
    QCOMPARE(logsLeft(sim, 150), 0);
    QCOMPARE(logsLeft(sim, 151), 0);
}

// --no-reconnect: the connection dropped mid-run ends collect-logs with 3, nothing lost: a second
// run straight to the simulator finds the rest still in the terminals, and the file ends with
// every record once.
void TestCliJobs::collectNoReconnect() {
    SimProcess sim;
    QVERIFY(sim.start({"--listen", "tcp://127.0.0.1:0", "--address", "150", "--address", "151"}));
    QCOMPARE(sim.control("@150 logs 1000"), QByteArray("ok"));
    QCOMPARE(sim.control("@151 logs 1000"), QByteArray("ok"));
    TcpRelay relay;
    QVERIFY(relay.start(quint16(sim.path().section(u':', -1).toUInt())));
    const QString out = m_dir.filePath("noreconnect.csv");
    KorvelRun korvel;
    QVERIFY(korvel.start({"-p", relay.url(), "-t", "300", "collect-logs", "--addresses", "150,151",
                          "--out", out, "--no-reconnect"}));
    QVERIFY(QTest::qWaitFor([&] { return logRowCount(out) >= 50; }, 30000));
    relay.drop();
    QVERIFY(korvel.waitForEnd());
    QCOMPARE(korvel.exitCode(), 3);
    const auto partial = logRows(out);
    QVERIFY(partial.size() < 2000);
    QCOMPARE(repeatedRows(partial), 0);
    QVERIFY(logsLeft(sim, 150) + logsLeft(sim, 151) >= 2000 - int(partial.size()));

    const CliRun rest =
        runKorvel({"-p", sim.path(), "collect-logs", "--addresses", "150,151", "--out", out});
    QVERIFY2(rest.finished && rest.exitCode == 0, rest.err.constData());
    const auto rows = logRows(out);
    QCOMPARE(rows.size(), 2000);
    QCOMPARE(repeatedRows(rows), 0);
    QCOMPARE(logsLeft(sim, 150), 0);
}

void TestCliJobs::capture_data() {
    QTest::addColumn<QStringList>("words");
    QTest::addColumn<bool>("traceKeys");
    QTest::addColumn<int>("packets");
    QTest::addColumn<bool>("keyShown");
    QTest::newRow("check: request and reply") << QStringList{"check"} << false << 2 << false;
    QTest::newRow("login: key masked")
        << QStringList{"login", "A1", "A0B1C2D3E4F5"} << false << 2 << false;
    QTest::newRow("login with --trace-keys: key shown")
        << QStringList{"login", "A1", "A0B1C2D3E4F5"} << true << 2 << true;
}

// Every frame of the run in the capture, keys masked unless --trace-keys.
void TestCliJobs::capture() {
    QFETCH(QStringList, words);
    QFETCH(bool, traceKeys);
    QFETCH(int, packets);
    QFETCH(bool, keyShown);
    SimProcess sim;
    QVERIFY(sim.start());
    const QString file = m_dir.filePath(QStringLiteral("%1.pcap").arg(QTest::currentDataTag()));
    QStringList args{"-p", sim.path(), "--capture", file};
    if (traceKeys) args << "--trace-keys";
    const CliRun run = runKorvel(args + words);
    QVERIFY(run.finished);
    QVERIFY2(run.exitCode <= 1, run.err.constData());
    bool found = false;
    QCOMPARE(pcapPackets(file, "A0B1C2D3E4F5", &found), packets);
    QCOMPARE(found, keyShown);
    // Nowhere to write it: nothing sent.
    const CliRun bad =
        runKorvel({"-p", sim.path(), "--capture", "/nonexistent/dir/x.pcap", "check"});
    QCOMPARE(bad.exitCode, 73);
}

QTEST_MAIN(TestCliJobs)
#include "tst_cli_jobs.moc"
