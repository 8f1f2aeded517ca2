/*
 * Checks the control-line grammar, what ControlParser lines do to a SimulatorBus with terminals
 * 150 and 151, timed playback through Scenario, and the built korvel-sim program run as a child
 * process. In-process tests use run, which executes one line against the bus and returns a
 * ControlResult with its output lines and its ok and quit flags; lineSyntax calls parse alone.
 * Program tests start korvel-sim from the test binary's directory and read its stdout line by
 * line, where the first line is the pty path. They talk to that pty through LineClient and send
 * control lines on stdin. cleanup kills any process still running and drops the bus, so each test
 * starts fresh.
 */
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "LineClient.h"
#include "link/codec/FrameCodec.h"
#include "link/codec/TextCodec.h"
#include "sim/ControlParser.h"
#include "sim/Scenario.h"
#include "sim/SimulatorBus.h"

using namespace korvel::sim;
namespace kl = korvel::link;

namespace {
// Same framing as the card tests: one code byte followed by the data.
QByteArray req(int code, const QByteArray& data = {}) { return QByteArray(1, char(code)) + data; }
}  // namespace

// Control lines, scenarios and the korvel-sim program.
class TestControl : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void lineSyntax_data();
    void lineSyntax();
    void linesActOnTheirTerminal();
    void faultLines();
    void logsLine();
    void countersLines();
    void cardListLines();
    void scenarioRefusesBadLines_data();
    void scenarioRefusesBadLines();
    void scenarioRunsInTimeOrder();
    void scenarioRepeats();
    void programServesAPtyAndStopsOnSigterm();
    void programStopsAtEndOfInputWhenAsked();
    void programPutsTerminalsAtSpeedsAndSharedAddresses();
    void programRefusesBadOptions_data();
    void programRefusesBadOptions();

private:
    // A line without an "@address" acts on terminal 150, as the card and cards checks below show.
    ControlResult run(const QString& line) { return ControlParser::execute(*m_bus, line); }
    // The process is kept in m_process so that cleanup can kill it if a check fails early.
    QProcess* startProgram(const QStringList& args);
    // Returns an empty string after ten seconds without a line, so a silent program fails a
    // comparison instead of blocking.
    static QString readLine(QProcess& p);

    std::unique_ptr<SimulatorBus> m_bus;
    std::unique_ptr<QProcess> m_process;
};

void TestControl::init() {
    m_bus = std::make_unique<SimulatorBus>();
    m_bus->addTerminal(150);
    m_bus->addTerminal(151);
}

void TestControl::cleanup() {
    // Kill the process and wait up to five seconds, so no korvel-sim outlives a failing test or
    // holds its pty.
    if (m_process && m_process->state() != QProcess::NotRunning) {
        m_process->kill();
        m_process->waitForFinished(5000);
    }
    m_process.reset();
    m_bus.reset();
}

// The rows mark the limits: logs accepts 1 to 100000, card-capacity 0 to 10000, a prob value no
// higher than 1, an address must follow "@", tabs count as spaces, and blank or comment-only lines
// parse as valid.
void TestControl::lineSyntax_data() {
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("ok");
    for (const char* good : {"card 6ACB68E6",
                             "card 04A1B2C3D4E5F6 A1B2C3D4E5F6",
                             "remove",
                             "key 1234",
                             "log 10304501280812 0 6ACB68E6",
                             "clockfault on",
                             "clock -300",
                             "@151 clock 300 50",
                             "clock 0 -20.5",
                             "clockkeep off",
                             "logs 500",
                             "@151 logs 1",
                             "logs 100000",
                             "code KRVA01V1.0700150",
                             "fault silence",
                             "fault delay 300",
                             "fault noise split 40",
                             "fault prob noise 0.1",
                             "fault prob delay 0.2 300",
                             "fault clear",
                             "counters",
                             "state",
                             "cards",
                             "@151 clear-cards",
                             "@151 card-capacity 0",
                             "card-capacity 10000",
                             "help",
                             "quit",
                             "@151 key 1",
                             "@151\tkey\t1",
                             "  # a comment",
                             ""})
        QTest::newRow(good) << QString::fromLatin1(good) << true;
    for (const char* bad : {"bogus",
                            "card",
                            "card XYZ",
                            "card 6ACB68E",
                            "card 6ACB68E6 12345",
                            "key",
                            "key 1 2",
                            "clockfault maybe",
                            "clock",
                            "clock soon",
                            "clock 1 2 3",
                            "clock 1 fast",
                            "clock 4000000000",
                            "clock 0 200000",
                            "clockkeep",
                            "clockkeep maybe",
                            "code short",
                            "fault",
                            "fault nope",
                            "fault delay 300 nope",
                            "fault prob noise",
                            "fault prob noise 2",
                            "fault prob noise 0.1 split",
                            "@x key 1",
                            "remove now",
                            "cards 150",
                            "clear-cards all",
                            "card-capacity",
                            "card-capacity -1",
                            "card-capacity 10001",
                            "card-capacity x",
                            "logs",
                            "logs 0",
                            "logs -3",
                            "logs 100001",
                            "logs 5 6",
                            "logs x",
                            "logs 1e3"})
        QTest::newRow(bad) << QString::fromLatin1(bad) << false;
}

void TestControl::lineSyntax() {
    QFETCH(QString, line);
    QFETCH(bool, ok);
    QString error;
    const auto action = ControlParser::parse(line, &error);
    // The action is present exactly when the error text stays empty; both are checked so a parse
    // cannot succeed and report an error at the same time.
    QCOMPARE(action.has_value(), ok);
    QCOMPARE(error.isEmpty(), ok);
}

void TestControl::linesActOnTheirTerminal() {
    Terminal& t150 = *m_bus->terminal(150);
    Terminal& t151 = *m_bus->terminal(151);
    // Each line reaches only its own terminal. The card goes to 150 with the given key as key B of
    // sector 5, code 11 then reports it as an event, and the key and log lines queue events on 151
    // only.
    QCOMPARE(run("card 6ACB68E6 A1B2C3D4E5F6").lines, QStringList{"ok"});
    QVERIFY(t150.reader().hasCard());
    QVERIFY(!t151.reader().hasCard());
    QCOMPARE(t150.reader().card()->key(5, KeyType::B), QByteArray::fromHex("A1B2C3D4E5F6"));
    QCOMPARE(t150.handle(req(11)), QByteArray("b006ACB68E6"));
    QVERIFY(run("@151 key 1234").ok);
    QCOMPARE(t151.handle(req(11)), QByteArray("t001234"));
    QVERIFY(run(QString::fromUtf8("@151 log GÜLE  GÜLE")).ok);
    // Log text travels in Windows-1254, so the reply is compared with toWire of the same text.
    QCOMPARE(t151.handle(req(11)), "d01" + kl::toWire(QString::fromUtf8("GÜLE  GÜLE")));
    QVERIFY(run("remove").ok);
    QVERIFY(!t150.reader().hasCard());
    QVERIFY(run("clockfault on").ok);
    QVERIFY(t150.clockFault());
    QVERIFY(run("@151 clockkeep off").ok);
    QVERIFY(!t151.keepClockWrites());
    QVERIFY(t150.keepClockWrites());
    QVERIFY(run("@151 state").lines.value(0).endsWith("clockkeep=off"));
    QVERIFY(run("@151 clock -3600").ok);
    // The clock offset is in seconds: -3600 puts terminal 151 an hour behind the wall clock, and
    // the check compares only the hour field.
    QCOMPARE(t151.clock().text().left(2).toInt(),
             QDateTime::currentDateTime().addSecs(-3600).time().hour());
    QVERIFY(run("code ABCDEFGHIJKLMNOP").ok);
    QCOMPARE(t150.handle(req(30)), QByteArray("fABCDEFGHIJKLMNOP"));
    // An address with no terminal gives ok false and an "error:" line rather than being ignored.
    const ControlResult missing = run("@152 remove");
    QVERIFY(!missing.ok);
    QVERIFY(missing.lines.value(0).startsWith("error:"));
    QVERIFY(run("quit").quit);
}

void TestControl::faultLines() {
    FaultPlan& plan = m_bus->faults();
    // Each one-shot fault line queues one list, and split without a value gets 20. take returns
    // the oldest list first.
    QVERIFY(run("fault delay 300 split").ok);
    QVERIFY(run("fault silence").ok);
    QCOMPARE(plan.take(), (QList<Fault>{{FaultKind::Delay, 300}, {FaultKind::Split, 20}}));
    QCOMPARE(plan.take(), (QList<Fault>{{FaultKind::Silence}}));
    QVERIFY(run("fault prob delay 0.5 70").ok);
    // noise2 is stored as NoiseStart; a probability of 0 removes the kind, and "fault clear"
    // empties both the one-shot queue and the probabilities.
    QVERIFY(run("fault prob noise2 1").ok);
    QCOMPARE(plan.probabilities().value(FaultKind::Delay), std::make_pair(0.5, 70));
    QCOMPARE(plan.probabilities().value(FaultKind::NoiseStart), std::make_pair(1.0, 0));
    QVERIFY(run("fault prob noise2 0").ok);
    QVERIFY(!plan.probabilities().contains(FaultKind::NoiseStart));
    QVERIFY(run("fault truncate").ok);
    QVERIFY(run("fault clear").ok);
    QCOMPARE(plan.pendingOnce(), 0);
    QVERIFY(plan.probabilities().isEmpty());
}

// Records of one batch and of the next are all distinct; a batch that does not fit adds nothing.
void TestControl::logsLine() {
    // Batches of 2 and 1 give ids 1 to 3 in the last nine characters, and each body starts with
    // the terminal's clock text. The store holds 100000, so 3 + 99998 is refused with nothing
    // added, while 3 + 99997 fills it exactly and the last id ends in 000186A0, which is 100000 in
    // hex.
    Terminal& t = *m_bus->terminal(151);
    QVERIFY(run("@151 logs 2").ok);
    QVERIFY(run("@151 logs 1").ok);
    QCOMPARE(m_bus->terminal(150)->records().logCount(), 0);
    QStringList ids;
    for (const TerminalEvent& e : t.records().logRecords()) ids << e.body.right(9);
    QCOMPARE(ids, (QStringList{"000000001", "000000002", "000000003"}));
    QCOMPARE(t.records().logRecords()[0].body.left(14), t.clock().text());
    QCOMPARE(run("@151 logs 99998").lines,
             QStringList{"error: logs: 99998 records do not fit, 3 of 100000 in use"});
    QCOMPARE(t.records().logCount(), 3);
    QVERIFY(run("@151 logs 99997").ok);
    QCOMPARE(t.records().logCount(), TerminalRecords::kLogCapacity);
    QCOMPARE(t.records().logRecords().last().body.right(8), QByteArray("000186A0"));
    QCOMPARE(run("logs 100001").lines, QStringList{"error: logs: a COUNT from 1 to 100000"});
}

// The cards a terminal holds as written by code 31, names from Windows-1254; clear-cards empties
// the list of its own terminal only.
void TestControl::cardListLines() {
    // A code 31 payload is an 8-hex-digit id, a 2-digit type, a 6-digit expiry, an 8-character ASN
    // and a name. The listing shows ids in upper case, sorted by id, then a count line.
    Terminal& t150 = *m_bus->terminal(150);
    Terminal& t151 = *m_bus->terminal(151);
    QCOMPARE(run("cards").lines, QStringList{"terminal=150 cards=0"});
    QCOMPARE(t150.handle(req(
                 31, "6acb68e601311230ASN00001" + kl::toWire(QString::fromUtf8("Ayşe Yılmaz")))),
             QByteArray("o"));
    QCOMPARE(t150.handle(req(31, "0000ABCD02010130        ")), QByteArray("o"));
    QCOMPARE(t151.handle(req(31, "1111222203311299ASN00003Can")), QByteArray("o"));
    QCOMPARE(run("@150 cards").lines,
             (QStringList{"id=0000ABCD type=02 expiry=010130 asn=         name=",
                          QString::fromUtf8(
                              "id=6ACB68E6 type=01 expiry=311230 asn=ASN00001 name=Ayşe Yılmaz"),
                          "terminal=150 cards=2"}));
    QCOMPARE(run("@151 clear-cards").lines, QStringList{"ok"});
    QCOMPARE(run("@151 cards").lines, QStringList{"terminal=151 cards=0"});
    QCOMPARE(t150.records().cardCount(), 2);
    QCOMPARE(run("@152 cards").lines, QStringList{"error: no terminal at that address"});
    // A list of two: a third card refused, a known id still replaced, room again after a delete.
    QCOMPARE(run("@150 card-capacity 2").lines, QStringList{"ok"});
    QCOMPARE(t150.handle(req(31, "1111222203311299ASN00003Can")), QByteArray("n"));
    QCOMPARE(t150.handle(req(31, "0000ABCD02010130ASN00009Cem")), QByteArray("o"));
    QCOMPARE(t150.handle(req(33, "6ACB68E6")), QByteArray("o"));
    QCOMPARE(t150.handle(req(31, "1111222203311299ASN00003Can")), QByteArray("o"));
    QCOMPARE(t150.records().cardCount(), 2);
}

void TestControl::countersLines() {
    // A keypad entry queues one event that code 11 answers, and every request code is tallied in
    // "requests". render applies faults directly, so they count as applied while every bus counter
    // stays at zero.
    Terminal& t = *m_bus->terminal(150);
    t.typeKeypad("1");
    t.handle(req(11));
    t.handle(req(17, "+11251726112006Tus ID: 1"));
    t.handle(req(200));
    m_bus->faults().render(150, "o", {{FaultKind::Noise}, {FaultKind::Split, 5}});
    QCOMPARE(
        run("counters").lines,
        (QStringList{"terminal=150 events=1 answers=1 acks=0 refusals=1 requests=11:1,17:1,200:1",
                     "terminal=151 events=0 answers=0 acks=0 refusals=0 requests=",
                     "bus frames=0 badcheck=0 foreign=0 replies=0 received=0 dropped=0 "
                     "misheard=0 collisions=0",
                     "faults applied=noise:1,split:1"}));
}

void TestControl::scenarioRefusesBadLines_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("error");
    QTest::newRow("no time") << "card 01020304"
                             << "line 1: a time in ms, then a command";
    QTest::newRow("negative time") << "# c\n-5 remove"
                                   << "line 2: a time in ms, then a command";
    QTest::newRow("time alone") << "0 remove\n100"
                                << "line 2: a time in ms, then a command";
    QTest::newRow("bad command") << "0 remove\n\n10 bogus x"
                                 << "line 3: unknown command bogus";
}

void TestControl::scenarioRefusesBadLines() {
    QFETCH(QString, text);
    QFETCH(QString, error);
    Scenario s;
    QString why;
    QVERIFY(!s.loadText(text, &why));
    QCOMPARE(why, error);
}

void TestControl::scenarioRunsInTimeOrder() {
    Scenario s;
    QString error;
    QVERIFY2(
        s.loadText("# a card, a log record, a key\n0 card 6ACB68E6\n120 key 42\n60 log x # note\n"
                   "200 quit\n",
                   &error),
        qPrintable(error));
    // Four steps, because the comment line is dropped and the trailing "# note" is cut off the log
    // line.
    QCOMPARE(s.steps(), 4);
    QSignalSpy steps(&s, &Scenario::stepDone);
    QSignalSpy finished(&s, &Scenario::finished);
    QElapsedTimer clock;
    clock.start();
    s.start(*m_bus);
    QVERIFY(finished.wait(5000));
    // Steps run in time order, not file order, so the log at 60 ms comes before the key at 120 ms,
    // and the whole run lasts at least as long as the last time, 200 ms.
    QVERIFY(clock.elapsed() >= 200);
    QStringList lines;
    for (const auto& args : steps) lines << args[0].toString();
    QCOMPARE(lines, (QStringList{"card 6ACB68E6", "log x", "key 42", "quit"}));
    // quit is reported in that step's result, and the scenario still emits finished.
    QVERIFY(steps.last()[1].value<ControlResult>().quit);
    Terminal& t = *m_bus->terminal(150);
    QCOMPARE(t.handle(req(11)), QByteArray("b006ACB68E6"));
    QCOMPARE(t.handle(req(11)), QByteArray("t0342"));
}

void TestControl::scenarioRepeats() {
    Scenario s;
    QString error;
    QVERIFY(s.loadText("0 key 1\n40 key 2\n", &error));
    // With repeat set, the two steps loop and finished is never emitted; only stop ends the run.
    // The queued key events alternate 1, 2, 1, 2.
    s.setRepeat(true);
    QSignalSpy steps(&s, &Scenario::stepDone);
    QSignalSpy finished(&s, &Scenario::finished);
    s.start(*m_bus);
    QTRY_VERIFY_WITH_TIMEOUT(steps.size() >= 6, 5000);
    s.stop();
    QVERIFY(!s.isRunning());
    QCOMPARE(finished.size(), 0);
    Terminal& t = *m_bus->terminal(150);
    QCOMPARE(t.handle(req(11)), QByteArray("t001"));
    QCOMPARE(t.handle(req(11)), QByteArray("t012"));
    QCOMPARE(t.handle(req(11)), QByteArray("t021"));
    QCOMPARE(t.handle(req(11)), QByteArray("t032"));
}

QProcess* TestControl::startProgram(const QStringList& args) {
    m_process = std::make_unique<QProcess>();
    // The program binary is expected next to the test executable.
    m_process->setProgram(QCoreApplication::applicationDirPath() + "/korvel-sim");
    m_process->setArguments(args);
    m_process->start();
    return m_process.get();
}

QString TestControl::readLine(QProcess& p) {
    // Waits until a whole line is ready or the process has ended, whichever comes first.
    if (!QTest::qWaitFor([&p] { return p.canReadLine() || p.state() == QProcess::NotRunning; },
                         10000))
        return {};
    return QString::fromUtf8(p.readLine()).trimmed();
}

void TestControl::programServesAPtyAndStopsOnSigterm() {
    QTemporaryDir dir;
    const QString link = dir.filePath("port"), scenario = dir.filePath("cards.txt");
    QFile f(scenario);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("0 @151 card 6ACB68E6\n");
    f.close();
    // A link left behind by a killed run whose pty is gone is replaced.
    QVERIFY(QFile::link(dir.filePath("gone"), link));
    QProcess& p = *startProgram(
        {"--address", "150", "--address", "151", "--link", link, "--scenario", scenario});
    // The first stdout line is the pty path, and the link must now point to it; the scenario's
    // step then prints "ok".
    const QString path = readLine(p);
    QVERIFY2(path.startsWith("/dev/pts/"), qPrintable(path + p.readAllStandardError()));
    QCOMPARE(QFile::symLinkTarget(link), path);
    QCOMPARE(readLine(p), QStringLiteral("ok"));  // the scenario's step

    LineClient client(link);
    QVERIFY(client.ok());
    client.request(151, req(11));
    // The request to 151 goes through the link, and the reply comes back framed by composeReply.
    QTRY_COMPARE(client.received(), kl::composeReply(151, "b006ACB68E6"));
    // Each stdin line is answered on stdout: "ok" for the key, then one counters line per terminal
    // and a bus line showing the single frame and reply.
    p.write("@150 key 7\ncounters\n");
    QCOMPARE(readLine(p), QStringLiteral("ok"));
    QCOMPARE(readLine(p),
             QStringLiteral("terminal=150 events=0 answers=0 acks=0 refusals=0 requests="));
    QCOMPARE(readLine(p),
             QStringLiteral("terminal=151 events=1 answers=0 acks=0 refusals=0 requests=11:1"));
    QVERIFY(readLine(p).startsWith("bus frames=1 badcheck=0 foreign=0 replies=1"));

    QSignalSpy finished(&p, &QProcess::finished);
    // SIGTERM ends the program normally with exit code 0 and removes the link it made.
    p.terminate();
    QVERIFY(finished.wait(10000));
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), 0);
    QVERIFY(!QFileInfo(link).isSymLink());
}

void TestControl::programStopsAtEndOfInputWhenAsked() {
    QProcess& p = *startProgram({"--exit-on-eof"});
    QVERIFY(readLine(p).startsWith("/dev/pts/"));
    // A bad line gets an error reply and the program keeps running; only closing stdin ends it,
    // with exit code 0.
    p.write("fault bogus\n");
    QCOMPARE(readLine(p), QStringLiteral("error: fault: unknown kind"));
    QSignalSpy finished(&p, &QProcess::finished);
    p.closeWriteChannel();
    QVERIFY(finished.wait(10000));
    QCOMPARE(p.exitCode(), 0);
}

// Two terminals at 152 answer at once; 151 listens at 9600 only. The pty's client sets 115200.
void TestControl::programPutsTerminalsAtSpeedsAndSharedAddresses() {
    // The two terminals at 152 both reply, so twice one reply's length arrives and the bus counts
    // a collision. The 9600 terminal at 151 mishears the 115200 request, and it answers once the
    // client switches to 9600.
    QProcess& p = *startProgram({"--address", "152", "--address", "151@9600", "--address", "152"});
    const QString path = readLine(p);
    QVERIFY2(path.startsWith("/dev/pts/"), qPrintable(path + p.readAllStandardError()));
    LineClient client(path);
    QVERIFY(client.ok());
    QVERIFY(client.setBaud(115200));
    client.request(151, req(10));
    client.request(152, req(10));
    const QByteArray one = kl::composeReply(152, "o");
    QTRY_COMPARE(client.received().size(), 2 * one.size());
    QCOMPARE(client.received().first(2), QByteArray("\x02\x02"));
    p.write("counters\n");
    const QString requested = "events=0 answers=0 acks=0 refusals=0 requests=";
    QCOMPARE(readLine(p), "terminal=151 " + requested);
    QCOMPARE(readLine(p), "terminal=152 " + requested + "10:1");
    QCOMPARE(readLine(p), "terminal=152 " + requested + "10:1");
    QVERIFY(readLine(p).endsWith(" misheard=1 collisions=1"));
    QVERIFY(client.setBaud(9600));
    client.clear();
    client.request(151, req(10));
    QTRY_COMPARE(client.received(), kl::composeReply(151, "o"));
}

// Each row must make the program exit with code 2, print the message on stderr and print nothing
// on stdout.
void TestControl::programRefusesBadOptions_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("message");
    QTest::newRow("address 4") << QStringList{"--address", "4"} << "bad address 4";
    QTest::newRow("address with a speed it lacks")
        << QStringList{"--address", "151@1200"} << "bad speed in 151@1200";
    QTest::newRow("speed without an address") << QStringList{"--address", "@9600"} << "bad address";
    QTest::newRow("bad mismatch reply")
        << QStringList{"--speed-mismatch", "loud"} << "bad --speed-mismatch loud";
    QTest::newRow("missing device")
        << QStringList{"--device", "/nonexistent/tty"} << "/nonexistent/tty";
    QTest::newRow("odd baud on a device")
        << QStringList{"--device", "/dev/null", "--baud", "1234"} << "unsupported line speed 1234";
    // A plain file where the link should go is left alone.
    static QTemporaryDir dir;
    const QString plain = dir.filePath("plain");
    QFile file(plain);
    file.open(QIODevice::WriteOnly);
    QTest::newRow("a file where the link goes")
        << QStringList{"--link", plain} << "something that is not a link is there";
    QTest::newRow("missing scenario")
        << QStringList{"--scenario", "/nonexistent/s.txt"} << "/nonexistent/s.txt";
}

void TestControl::programRefusesBadOptions() {
    QFETCH(QStringList, args);
    QFETCH(QString, message);
    QProcess& p = *startProgram(args);
    QSignalSpy finished(&p, &QProcess::finished);
    QVERIFY(finished.wait(10000));
    QCOMPARE(p.exitCode(), 2);
    QVERIFY2(QString::fromUtf8(p.readAllStandardError()).contains(message), qPrintable(message));
    QVERIFY(p.readAllStandardOutput().isEmpty());
    // For the --link row, the plain file must still be a regular file after the refusal.
    const qsizetype link = args.indexOf("--link");
    if (link >= 0) QVERIFY(QFileInfo(args.at(link + 1)).isFile());
}

QTEST_GUILESS_MAIN(TestControl)
#include "tst_control.moc"
