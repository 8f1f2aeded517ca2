// korvel as a process against korvel-sim as a process: whole jobs (imports, export, decoded
// replies) and the program's own start (no display, no Gui or Widgets libraries, --version).
#include <fcntl.h>
#include <unistd.h>

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include "korvel/Version.h"
#include "tests/cli/CliProcess.h"
#include "tests/support/PtyPair.h"

using namespace korvel::clitest;

class TestCliSim : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void decodedReplies_data();
    void decodedReplies();
    void cardImport_data();
    void cardImport();
    void mealsRoundTrip();
    void sameCheckEverywhere_data();
    void sameCheckEverywhere();
    void outputForms_data();
    void outputForms();
    void progressClearedOnTerminal_data();
    void progressClearedOnTerminal();
    void portFromEnvironment();
    void noPortIsUsageError();
    void startsWithoutDisplay();
    void linksNoGui();

private:
    // Prepends -p with the simulator's port path, so every call through here reaches m_sim; the
    // tests that check how the port is chosen call runKorvel directly instead.
    CliRun korvel(const QStringList& args, const QByteArray& input = {}) {
        return runKorvel(QStringList{"-p", m_sim->path()} + args, input);
    }
    // The file lands in m_dir, which is removed with the test object; the returned path is what
    // korvel is given on its command line.
    QString writeFile(const char* name, const QByteArray& bytes) {
        return korvel::clitest::writeFileIn(m_dir, name, bytes);
    }

    QTemporaryDir m_dir;
    // Created by init() and destroyed by cleanup(); QTest calls init() before every test function
    // and every data row, so cards, logs and clock set by one row never reach the next, and rows
    // such as card-count can expect 0.
    std::unique_ptr<SimProcess> m_sim;
};

void TestCliSim::init() {
    m_sim = std::make_unique<SimProcess>();
    QVERIFY(m_sim->start());
}

void TestCliSim::cleanup() { m_sim.reset(); }

void TestCliSim::decodedReplies_data() {
    QTest::addColumn<QStringList>("words");
    QTest::addColumn<QString>("text");
    QTest::newRow("check") << QStringList{"check"} << "ok";
    QTest::newRow("card-count") << QStringList{"card-count"} << "0";
    QTest::newRow("log-count") << QStringList{"log-count"} << "0";
    // The expected text stops at the minutes, so seconds that pass between write-clock and
    // read-clock cannot make the row fail.
    QTest::newRow("read-clock after write-clock")
        << QStringList{"read-clock"} << "2012-08-28T10:30:";
}

void TestCliSim::decodedReplies() {
    QFETCH(QStringList, words);
    QFETCH(QString, text);
    // Every row writes the clock first, not only the read-clock row, so all rows take the same
    // path; a failed write ends the row before its own command runs.
    QCOMPARE(korvel({"write-clock", "10304501280812"}).exitCode, 0);
    const CliRun run = korvel(words);
    QVERIFY2(run.finished, run.err.constData());
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(run.out.startsWith(text.toUtf8()), run.out.constData());
    // A decoded reply is a single line: the text must start stdout, and nothing may follow it on
    // further lines.
    QCOMPARE(run.outLines().size(), 1);
}

void TestCliSim::cardImport_data() {
    QTest::addColumn<QByteArray>("csv");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<int>("cards");
    QTest::addColumn<QString>("message");
    // The header starts with a UTF-8 byte order mark and every line ends in CRLF, so the importer
    // must drop the mark and accept CRLF before it can match the column names.
    const QByteArray header = "\xEF\xBB\xBFid,type,expiry,asn,name\r\n";
    // The rows test CSV quoting: "Kaya, Ali" keeps its comma inside one cell and "Çetin ""Jr"""
    // holds doubled quotes; the Turkish letters must pass, as the terminal can show them.
    QTest::newRow("good file adds its rows")
        << header +
               "6ACB68E6,01,311225,ASN00001,Ayşe Yılmaz\r\n"
               "0000ABCD,02,010130,ASN00002,\"Kaya, Ali\"\r\n"
               "12345678,01,290228,ASN00003,\"Çetin \"\"Jr\"\"\"\r\n"
        << 0 << 3 << "import-cards: 3 rows: 3 written, 0 refused, 0 failed, 0 not sent";
    QTest::newRow("one bad row sends nothing")
        << header +
               "6ACB68E6,01,311225,ASN00001,Good\r\n"
               "0000ABCD,02,010130,ASN00002,Ünal\r\n"
               "12345678,01,290228,ASN00003,名\r\n"
        << 65 << 0
        << "cards.csv:4: column \"name\": \"名\" holds a character the terminal cannot show";
}

void TestCliSim::cardImport() {
    QFETCH(QByteArray, csv);
    QFETCH(int, exitCode);
    QFETCH(int, cards);
    QFETCH(QString, message);
    const CliRun run = korvel({"import-cards", writeFile("cards.csv", csv)});
    QVERIFY2(run.finished, run.err.constData());
    QCOMPARE(run.exitCode, exitCode);
    // The summary and the error may be on either stream, so both are searched together.
    QVERIFY2((run.out + run.err).contains(message.toUtf8()), (run.out + run.err).constData());
    // The simulator's own count, not korvel's report, shows what actually reached the device.
    QCOMPARE(m_sim->stateValue(QStringLiteral("cards")), cards);
}

void TestCliSim::mealsRoundTrip() {
    // Lines end in LF here because the export is compared against this text after its CRLFs are
    // turned into LF.
    const QByteArray meals =
        "type,day,meal,on,times,entitlement\n"
        "01,01,01,01,12001330,01\n"
        "01,03,02,00,18001930,02\n"
        "02,07,03,01,07000800,03\n";
    CliRun run = korvel({"import-meals", writeFile("meals.csv", meals)});
    QVERIFY2(run.finished, run.err.constData());
    QCOMPARE(run.exitCode, 0);
    const QString out = m_dir.filePath(QStringLiteral("export.csv"));
    // JSON format prints one line per request sent, which the line count below relies on.
    run = korvel({"--format", "json", "export-meals", "--types", "1-2", "--days", "1-7", "--meals",
                  "1-3", out});
    QVERIFY2(run.finished, run.err.constData());
    QCOMPARE(run.exitCode, 0);
    // One read-meal a key of the ranges, refusals (no such entry) included.
    QCOMPARE(run.outLines().size(), 2 * 7 * 3);
    QFile f(out);
    QVERIFY(f.open(QIODevice::ReadOnly));
    // After CRLF becomes LF the exported file must equal the imported text byte for byte: the same
    // three entries, in the same order and field forms.
    QCOMPARE(f.readAll().replace("\r\n", "\n"), meals);
}

void TestCliSim::sameCheckEverywhere_data() {
    QTest::addColumn<QString>("command");  // add-card or write-meal
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("why");  // the one message, after the argument's or column's name
    // "%1" marks the cell that the test fills with the bad value, which is taken from the row's
    // message, so one column drives both the value sent and the text expected.
    const QStringList card{"6ACB68E6", "01", "%1", "ASN00001", "Ali"};
    const QStringList meal{"01", "01", "01", "01", "%1", "01"};
    QTest::newRow("expiry 290225") << "add-card" << card << "\"290225\" is not a date";
    QTest::newRow("expiry 999999") << "add-card" << card << "\"999999\" is not a date";
    QTest::newRow("expiry 310427") << "add-card" << card << "\"310427\" is not a date";
    QTest::newRow("meal times 25009999")
        << "write-meal" << meal << "\"25009999\" is not two times HHMM";
}

// A value is refused alike from the command line (64), a batch line and a CSV row (65): the same
// message, and nothing sent.
void TestCliSim::sameCheckEverywhere() {
    QFETCH(QString, command);
    QFETCH(QStringList, args);
    QFETCH(QString, why);
    // Takes the text between the first and second double quote: for "\"290225\" is not a date" the
    // value is 290225, which then replaces the "%1" cell.
    const QString value = why.section(u'"', 1, 1);
    for (QString& a : args)
        if (a == u"%1") a = value;
    // The same name follows "argument" on the command line and in a batch, and "column" in a CSV
    // file.
    const QString column = command == u"add-card" ? "expiry" : "times";
    const QByteArray header = command == u"add-card" ? "id,type,expiry,asn,name\n"
                                                     : "type,day,meal,on,times,entitlement\n";
    const QString import = command == u"add-card" ? "import-cards" : "import-meals";
    // Given directly on the command line, a bad value is a usage error, exit 64.
    const CliRun single = korvel(QStringList{command} + args);
    QCOMPARE(single.exitCode, 64);
    QVERIFY2(single.err.contains(("argument \"" + column + "\": " + why).toUtf8()),
             single.err.constData());
    const CliRun batch =
        korvel({"batch", writeFile("b.txt", (command + u' ' + args.join(u' ')).toUtf8())});
    QCOMPARE(batch.exitCode, 65);
    QVERIFY2(batch.err.contains(("argument \"" + column + "\": " + why).toUtf8()),
             batch.err.constData());
    // The CSV row has no trailing newline, so the importer must also take a last line with no line
    // end as a row.
    const CliRun csv = korvel({import, writeFile("t.csv", header + args.join(u',').toUtf8())});
    QCOMPARE(csv.exitCode, 65);
    QVERIFY2(csv.err.contains(("column \"" + column + "\": " + why).toUtf8()), csv.err.constData());
    // The card count stays 0 for the write-meal row too; there it only shows that no add-card got
    // through.
    QCOMPARE(m_sim->stateValue(QStringLiteral("cards")), 0);
    // The simulator's counters must list neither "31:" nor "34:", the decimal forms of 0x1F and
    // 0x22, which the frame table in tst_cli_wire.cpp sends for add-card and write-meal.
    QCOMPARE(m_sim->control("@150 counters").contains("31:") ||
                 m_sim->control("@150 counters").contains("34:"),
             false);
}

void TestCliSim::outputForms_data() {
    QTest::addColumn<QByteArray>("control");  // a control line for the simulator first, if any
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("out");      // the whole of stdout
    QTest::addColumn<QByteArray>("errPart");  // a part of stderr; empty: stderr empty

    QTest::newRow("-q keeps the data asked for")
        << QByteArray() << QStringList{"-q", "card-count"} << QByteArray("0\n") << QByteArray();
    QTest::newRow("-q hides a bare ok")
        << QByteArray() << QStringList{"check", "-q"} << QByteArray() << QByteArray();
    // The control line makes the simulator offer a card before poll; the expected out has no
    // newline at its end, so it is searched for as a part of stdout.
    QTest::newRow("poll names a card") << QByteArray("card 6ACB68E6") << QStringList{"poll"}
                                       << QByteArray("card ") << QByteArray();
    // With only "# nothing" as input the batch holds no request, yet the CSV header is still
    // printed and the summary reports 0 requests.
    QTest::newRow("csv header, also without a row")
        << QByteArray() << QStringList{"--format", "csv", "batch", "-"}
        << QByteArray(
               "time,port,address,command,code,outcome,result_code,tag,data,data_hex,rtt_ms,"
               "decoded\n")
        << QByteArray("batch: 0 requests");
    QTest::newRow("batch: one request")
        << QByteArray() << QStringList{"batch", "-"} << QByteArray("stdin:1: check: ok\n")
        << QByteArray("batch: 1 request: 1 ok");
    // -a 151 is given on the command line but the batch line says -a 150, and the output must show
    // address 150: the line's own option wins.
    QTest::newRow("a batch line names its terminal")
        << QByteArray() << QStringList{"-a", "151", "--format", "json", "batch", "-"}
        << QByteArray("\"address\":150") << QByteArray("batch: 1 request: 1 ok");
    // scan is refused inside a batch, with the line number and the reason, and stdout stays empty.
    QTest::newRow("a nested job is refused with the reason")
        << QByteArray() << QStringList{"batch", "-"} << QByteArray()
        << QByteArray("stdin:1: scan: not in a batch: a batch runs single requests on one port");
    // Types 1-2 over the simulator's empty meal table give 70 reads, all empty; the CSV header
    // still goes to stdout with CRLF, and the one summary goes to stderr.
    QTest::newRow("export-meals: one summary")
        << QByteArray() << QStringList{"export-meals", "--types", "1-2", "-"}
        << QByteArray("type,day,meal,on,times,entitlement\r\n")
        << QByteArray("export-meals: 0 entries of 70 read written to -, 70 empty slots\n");
}

// What a script and a person read: data kept under -q, kinds named, headers first, one summary.
void TestCliSim::outputForms() {
    QFETCH(QByteArray, control);
    QFETCH(QStringList, args);
    QFETCH(QByteArray, out);
    QFETCH(QByteArray, errPart);
    // A control line is sent to the simulator before korvel runs and must be answered "ok".
    if (!control.isEmpty()) QCOMPARE(m_sim->control(control), QByteArray("ok"));
    const QString tag = QString::fromLatin1(QTest::currentDataTag());
    // The input is chosen by data tag: most rows read a single "check" line, while the
    // header-only, per-line-address and nested-job rows need their own line.
    const QByteArray input = tag.contains("without a row")        ? "# nothing\n"
                             : tag.contains("names its terminal") ? "-a 150 check\n"
                             : tag.contains("nested")             ? "scan --addresses 150\n"
                                                                  : "check\n";
    const CliRun run = korvel(args, input);
    QVERIFY(run.finished);
    // An expected stdout that ends in a newline, or is empty, is the whole output and is compared
    // exactly; otherwise it is a part searched for.
    if (out.endsWith('\n') || out.isEmpty())
        QCOMPARE(run.out, out);
    else
        QVERIFY2(run.out.contains(out), run.out.constData());
    // An empty errPart means stderr must be empty, not that it goes unchecked.
    if (errPart.isEmpty())
        QCOMPARE(run.err, QByteArray());
    else
        QVERIFY2(run.err.contains(errPart), run.err.constData());
}

void TestCliSim::progressClearedOnTerminal_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("bar");    // the end of the last progress line
    QTest::addColumn<QByteArray>("after");  // the line that must not run into it
    QTest::newRow("import-cards") << QStringList{"import-cards", "cards.csv"} << QByteArray("3/3")
                                  << QByteArray("import-cards: 3 rows");
    QTest::newRow("scan") << QStringList{"scan", "--addresses", "149-150", "--bauds", "115200"}
                          << QByteArray("2/2, found 1") << QByteArray("150 at 115200: answers");
}

// With stdout and stderr on a terminal, a progress line is cleared before anything else is
// written.
void TestCliSim::progressClearedOnTerminal() {
    QFETCH(QStringList, args);
    QFETCH(QByteArray, bar);
    QFETCH(QByteArray, after);
    // Written into m_dir, which is also the child's working directory, so the relative "cards.csv"
    // in the import row finds it; its three rows give the "3/3" bar.
    writeFile("cards.csv",
              "id,type,expiry,asn,name\n6ACB68E6,01,311230,ASN00001,A\n"
              "0000ABCD,01,311230,ASN00002,B\n12345678,01,311230,ASN00003,C\n");
    korvel::testsupport::PtyPair terminal;
    QVERIFY(terminal.ok());
    ::fcntl(terminal.masterFd(), F_SETFL, ::fcntl(terminal.masterFd(), F_GETFL) | O_NONBLOCK);
    QProcess p;
    p.setProcessEnvironment(cleanEnvironment());
    p.setWorkingDirectory(m_dir.path());
    const QByteArray slave = terminal.slavePath().toLocal8Bit();
    // Runs in the child before korvel starts: O_NOCTTY keeps the slave from becoming its
    // controlling terminal, and dup2 puts it on stdout and stderr so korvel sees a terminal on
    // both; stdin stays as QProcess set it.
    p.setChildProcessModifier([slave] {
        const int fd = ::open(slave.constData(), O_RDWR | O_NOCTTY);
        ::dup2(fd, STDOUT_FILENO);
        ::dup2(fd, STDERR_FILENO);
    });
    QByteArray screen;
    // Reads until read returns 0 or -1, which is what the non-blocking master gives when nothing
    // is waiting, and appends every byte to screen.
    const auto drain = [&] {
        char buffer[4096];
        for (ssize_t n; (n = ::read(terminal.masterFd(), buffer, sizeof buffer)) > 0;)
            screen.append(buffer, n);
    };
    p.start(binary("korvel"), QStringList{"-p", m_sim->path()} + args);
    QVERIFY(p.waitForStarted(10000));
    // Draining while waiting keeps the pty buffer from filling up and blocking korvel's writes;
    // the wait ends when the process exits, or fails after 60 seconds.
    QVERIFY(QTest::qWaitFor(
        [&] {
            drain();
            return p.state() == QProcess::NotRunning;
        },
        60000));
    // One last read picks up whatever was written between the final poll and the exit.
    drain();
    // lastIndexOf finds the final progress update, and indexOf the first following line, which
    // must come after it.
    const qsizetype barAt = screen.lastIndexOf(bar);
    const qsizetype afterAt = screen.indexOf(after);
    QVERIFY2(barAt >= 0 && afterAt > barAt, screen.constData());
    // Between them there must be "\r\x1b[K", a carriage return and the ANSI erase-to-end-of-line
    // sequence, so the next line starts on a cleared line and not after the bar text.
    QVERIFY2(screen.mid(barAt + bar.size(), afterAt - barAt - bar.size()).contains("\r\x1b[K"),
             screen.constData());
}

void TestCliSim::portFromEnvironment() {
    // No -p here: the port comes only from KORVEL_PORT, and KORVEL_FORMAT=json makes stdout one
    // JSON object whose port and decoded count are checked.
    QProcessEnvironment env = cleanEnvironment();
    env.insert("KORVEL_PORT", m_sim->path());
    env.insert("KORVEL_FORMAT", "json");
    const CliRun run = runKorvel({"card-count"}, {}, env);
    QCOMPARE(run.exitCode, 0);
    const QJsonObject o = QJsonDocument::fromJson(run.out).object();
    QCOMPARE(o.value("port").toString(), m_sim->path());
    QCOMPARE(o.value("decoded").toInt(-1), 0);
}

void TestCliSim::noPortIsUsageError() {
    // Neither -p nor KORVEL_PORT is set here; the whole stderr must be this one line, with exit
    // 64.
    const CliRun run = runKorvel({"check"});
    QCOMPARE(run.exitCode, 64);
    QCOMPARE(run.err, "korvel: no port given: --port NAME or KORVEL_PORT\n");
}

void TestCliSim::startsWithoutDisplay() {
    QProcessEnvironment env = cleanEnvironment();
    // With the display variables and QT_QPA_PLATFORM removed, no display or platform plugin can be
    // opened, so both --version and a real request must still succeed.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) env.remove(name);
    env.insert("KORVEL_PORT", m_sim->path());
    const CliRun version = runKorvel({"--version"}, {}, env);
    QCOMPARE(version.exitCode, 0);
    // The expected line is built from korvel::kVersion, so it follows the constant the binary was
    // built with.
    QCOMPARE(version.out, QByteArray("korvel ") + korvel::kVersion + '\n');
    const CliRun check = runKorvel({"check"}, {}, env);
    QCOMPARE(check.exitCode, 0);
    QCOMPARE(check.out, "ok\n");
    QCOMPARE(check.err, "");
}

void TestCliSim::linksNoGui() {
    // ldd prints the shared libraries that the binary resolves; without ldd the test is skipped,
    // not failed.
    const QString ldd = QStandardPaths::findExecutable(QStringLiteral("ldd"));
    if (ldd.isEmpty()) QSKIP("ldd is not installed: cannot list the libraries korvel loads");
    QProcess p;
    p.start(ldd, {binary("korvel")});
    QVERIFY(p.waitForFinished(30000));
    const QByteArray libraries = p.readAllStandardOutput();
    // Qt Core must be listed, so an empty or failed ldd output cannot pass the two negative checks
    // below.
    QVERIFY2(libraries.contains("libQt6Core"), libraries.constData());
    QVERIFY2(!libraries.contains("libQt6Gui"), libraries.constData());
    QVERIFY2(!libraries.contains("libQt6Widgets"), libraries.constData());
}

QTEST_GUILESS_MAIN(TestCliSim)
#include "tst_cli_sim.moc"
