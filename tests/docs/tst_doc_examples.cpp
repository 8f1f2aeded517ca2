// Every shell example of the documents runs against korvel-sim: none may end in a usage error,
// an unknown command or option, or a crash. And the help texts name only what the parser takes.
#include <signal.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include "tests/docs/DocExamples.h"

using korvel::doctest::DocExample;

namespace {

// How long an example may run: one still running then (a monitor, a simulator, a window) has got
// past its argument checks and is stopped.
constexpr int kBoundMs = 4000;

// The root of the source tree: KORVEL_SOURCE_DIR when it is set, otherwise the working directory.
// Documents and packaging files are read relative to it.
QString sourceDir() {
    const QString fromEnv = qEnvironmentVariable("KORVEL_SOURCE_DIR");
    return fromEnv.isEmpty() ? QDir::currentPath() : fromEnv;
}

// Every program run here is looked up next to the test executable rather than on PATH.
QString binary(const QString& name) { return QCoreApplication::applicationDirPath() + u'/' + name; }

// The two READMEs come first, then every .md file directly under docs sorted by name. Names stay
// relative, so data rows read like "docs/cli.md:12".
QStringList documents() {
    QStringList names{QStringLiteral("README.md"), QStringLiteral("sim/README.md")};
    const QDir docs(sourceDir() + QStringLiteral("/docs"));
    for (const QString& name : docs.entryList({QStringLiteral("*.md")}, QDir::Files, QDir::Name))
        names << QStringLiteral("docs/") + name;
    return names;
}

// Removes every KORVEL_ variable inherited from the caller except KORVEL_SOURCE_DIR, so outside
// settings cannot change a run. It also forces the offscreen Qt platform, so programs that open
// windows can start without a display.
QProcessEnvironment baseEnvironment() {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const QString& key : env.keys())
        if (key.startsWith(QLatin1String("KORVEL_")) && key != u"KORVEL_SOURCE_DIR")
            env.remove(key);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    return env;
}

// The device names of the documents, each put in place of the simulator's.
QString mapDevices(QString text, const QString& device) {
    // Matches /dev/ttyUSBn, /dev/ttySn, /dev/ttyACMn, and /dev/serial/by-id/ names up to
    // whitespace or a quote; "-p /dev/ttyUSB0" becomes "-p" followed by the simulator's pty path.
    static const QRegularExpression names(
        QStringLiteral("/dev/(ttyUSB\\d+|ttyS\\d+|ttyACM\\d+|serial/by-id/[^\\s\"']+)"));
    return text.replace(names, device);
}

// The program of an example, as built.
QString programPath(const QString& word) {
    // Strips the 10-character build/bin/ prefix, so build/bin/korvel-sim and korvel-sim resolve to
    // the same binary.
    const QString name = word.startsWith(QLatin1String("build/bin/")) ? word.mid(10) : word;
    return binary(name);
}

// The result of one bounded run. When started is false nothing else is filled, and a run stopped
// at the bound keeps exitCode at -1 and crashed false.
struct Ended {
    bool started = false;
    bool bounded = false;  // still running at the bound, then stopped
    bool crashed = false;
    int exitCode = -1;
    QByteArray err;  // with `merged`, stdout and stderr in the order they came
};

// Runs with stdin closed and waits up to kBoundMs. A program still running then gets SIGTERM, then
// SIGKILL after another 5 s, and only what it had written is kept. Without merged only stderr is
// read.
Ended runBounded(const QString& program, const QStringList& args, const QProcessEnvironment& env,
                 const QString& dir, bool merged = false) {
    Ended e;
    QProcess p;
    p.setProcessEnvironment(env);
    if (merged) p.setProcessChannelMode(QProcess::MergedChannels);
    p.setWorkingDirectory(dir);
    p.start(program, args);
    if (!(e.started = p.waitForStarted(10000))) return e;
    // With stdin closed, a program that reads its input sees end of file instead of blocking until
    // the bound.
    p.closeWriteChannel();
    if (!p.waitForFinished(kBoundMs)) {
        e.bounded = true;
        ::kill(pid_t(p.processId()), SIGTERM);
        // A program that survives SIGTERM for 5 s is killed; the last wait lets QProcess collect
        // its remaining output.
        if (!p.waitForFinished(5000)) {
            ::kill(pid_t(p.processId()), SIGKILL);
            p.waitForFinished(5000);
        }
        e.err = merged ? p.readAllStandardOutput() : p.readAllStandardError();
        return e;
    }
    // crashed and exitCode are read only after a natural end, so a program stopped at the bound is
    // reported as bounded, never as crashed.
    e.crashed = p.exitStatus() == QProcess::CrashExit;
    e.exitCode = p.exitCode();
    e.err = merged ? p.readAllStandardOutput() : p.readAllStandardError();
    return e;
}

// korvel-sim for the examples: three terminals on a pty; stopped by its pid.
class Simulator {
public:
    // Stops a running simulator with SIGTERM, moving to SIGKILL after 10 s, then waits so the
    // child does not outlive the test.
    ~Simulator() {
        if (m_process.state() == QProcess::NotRunning) return;
        ::kill(pid_t(m_process.processId()), SIGTERM);
        if (!m_process.waitForFinished(10000)) ::kill(pid_t(m_process.processId()), SIGKILL);
        m_process.waitForFinished(5000);
    }
    // Starts korvel-sim with terminals at 150, 151, and 152, then blocks until its first stdout
    // line, which is taken as the pty path. Fails if it does not start, if a 10 s wait passes
    // without data, or if that line is blank.
    bool start() {
        m_process.start(binary(QStringLiteral("korvel-sim")),
                        {"--address", "150", "--address", "151", "--address", "152"});
        if (!m_process.waitForStarted(10000)) return false;
        // readLine is called only once a whole line is buffered, so a path that arrives in pieces
        // is not cut short.
        while (!m_process.canReadLine())
            if (!m_process.waitForReadyRead(10000)) return false;
        m_path = QString::fromUtf8(m_process.readLine()).trimmed();
        return !m_path.isEmpty();
    }
    QString path() const { return m_path; }

private:
    QProcess m_process;
    QString m_path;
};

}  // namespace

// QtTest runs the private slots in declaration order after initTestCase, each with the rows its
// _data function adds.
class TestDocExamples : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void readsExamples_data();
    void readsExamples();
    void sameOutput_data();
    void sameOutput();
    void examples_data();
    void examples();
    void helpNamesOnlyWhatTheParserTakes_data();
    void helpNamesOnlyWhatTheParserTakes();
    void manPage();
    void textWithoutDisplay_data();
    void textWithoutDisplay();

private:
    // Members are destroyed in reverse order, so m_dir is removed before m_sim stops the
    // simulator.
    Simulator m_sim;
    // The working directory of every run; it holds the copied doc files, the certificate, and the
    // x.csv used by the help checks.
    QTemporaryDir m_dir;
};

// Must succeed before any row runs. It starts the simulator whose pty path mapDevices substitutes,
// and fills m_dir with the files the examples name.
void TestDocExamples::initTestCase() {
    QVERIFY(m_dir.isValid());
    QVERIFY2(m_sim.start(), "korvel-sim did not start");
    // The files the examples name, in the folder they run in.
    const QDir files(QStringLiteral(KORVEL_DOC_FILES));
    // A config's device names become the simulator's, as the examples' words do.
    for (const QString& name : files.entryList(QDir::Files)) {
        QFile in(files.filePath(name));
        QVERIFY(in.open(QIODevice::ReadOnly));
        QByteArray bytes = in.readAll();
        // Only .ini files have their device names rewritten; every other file is copied byte for
        // byte.
        if (name.endsWith(QLatin1String(".ini")))
            bytes = mapDevices(QString::fromUtf8(bytes), m_sim.path()).toUtf8();
        QFile out(m_dir.filePath(name));
        // A short write fails the test just as a failed open does.
        QVERIFY(out.open(QIODevice::WriteOnly) && out.write(bytes) == bytes.size());
    }
    QVERIFY(QDir(m_dir.path()).mkpath(QStringLiteral("docs")));
    // The status server's certificate and key, made here as the document makes them; without
    // openssl the example that names them is skipped.
    QProcess openssl;
    openssl.setWorkingDirectory(m_dir.path());
    openssl.start(QStringLiteral("openssl"),
                  {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                   "-days", "2", "-subj", "/CN=gateway.lan", "-addext",
                   "subjectAltName=DNS:gateway.lan,IP:192.0.2.10", "-keyout", "http.key", "-out",
                   "http.crt"});
    // If openssl is missing, fails, or takes longer than 30 s, http.crt may not exist, and
    // examples() then skips any example naming it. The key's permissions are narrowed only after a
    // zero exit.
    if (openssl.waitForFinished(30000) && openssl.exitCode() == 0)
        QFile::setPermissions(m_dir.filePath(QStringLiteral("http.key")),
                              QFile::ReadOwner | QFile::WriteOwner);
}

void TestDocExamples::readsExamples_data() {
    QTest::addColumn<QString>("markdown");
    // "LINE|ENV|WORDS|SKIP|EXIT|OUTPUT" for each example; OUTPUT "=" first when it is checked
    QTest::addColumn<QStringList>("found");

    // The # note does not appear among the expected words, and the line after the example, ok,
    // becomes its unchecked output.
    QTest::newRow("fenced, prompt, comment, quotes")
        << "text\n```\n$ korvel -p /dev/ttyUSB0 write-text 1 \"a b\"  # note\nok\n```\n"
        << QStringList{"3||korvel,-p,/dev/ttyUSB0,write-text,1,a b||-1|ok"};
    QTest::newRow("output and code lines are not examples")
        << "```\nkorvel: add-card: bad\nkorvel::sim::Terminal t;\nkorvelx check\n```\n"
        << QStringList{};
    QTest::newRow("a text or cpp block is not shell")
        << "```text\nkorvel [OPTIONS] COMMAND\n```\n```cpp\nkorvel check\n```\n"
        << QStringList{};
    QTest::newRow("variables before the program, build/bin")
        << "```sh\nKORVEL_PORT=/dev/x build/bin/korvel-sim --address 150\n```\n"
        << QStringList{"2|KORVEL_PORT=/dev/x|build/bin/korvel-sim,--address,150||-1|"};
    // /dev/pts/7 is output of the first example. The last line is no example, because the
    // non-blank "Text." before it means it does not open an indented block.
    QTest::newRow("indented block after a blank line")
        << "Run:\n\n    build/bin/korvel-sim\n    /dev/pts/7\n\nText.\n    korvel check\n"
        << QStringList{"3||build/bin/korvel-sim||-1|/dev/pts/7"};
    QTest::newRow("markers hold for the next block only")
        << "<!-- examples: skip a window manager -->\n```\nkorvel-console\n```\n"
           "<!-- examples: exit 64 -->\n\n```\nkorvel x\n```\n```\nkorvel check\n```\n"
        << QStringList{"3||korvel-console|a window manager|-1|", "8||korvel,x||64|",
                       "11||korvel,check||-1|"};
    QTest::newRow("output checked: up to the next example, blank lines left out")
        << "<!-- examples: exit 0; output -->\n```\n$ korvel a\nkorvel: a: said\n\n"
           "{\"k\":\"v w\n$ korvel b\n```\n```\nkorvel c\nnot checked\n```\n"
        << QStringList{"3||korvel,a||0|=korvel: a: said/{\"k\":\"v w", "7||korvel,b||0|=",
                       "10||korvel,c||-1|not checked"};
    // Clause order does not matter, and a skip reason may hold spaces.
    QTest::newRow("skip and output together")
        << "<!-- examples: output; skip a server -->\n```\nkorvel a\nx\n```\n"
        << QStringList{"3||korvel,a|a server|-1|=x"};
}

void TestDocExamples::readsExamples() {
    QFETCH(QString, markdown);
    QFETCH(QStringList, found);
    QStringList got;
    // Lists are joined with commas and output lines with slashes; "=" marks output that is
    // checked, matching the found column.
    for (const DocExample& e : korvel::doctest::examplesOf(QStringLiteral("x.md"), markdown))
        got << QStringLiteral("%1|%2|%3|%4|%5|%6")
                   .arg(e.line)
                   .arg(e.env.join(u','), e.words.join(u','), e.skip)
                   .arg(e.expectedExit)
                   .arg((e.checkOutput ? QStringLiteral("=") : QString()) + e.output.join(u'/'));
    QCOMPARE(got, found);
}

void TestDocExamples::sameOutput_data() {
    QTest::addColumn<QStringList>("shown");
    QTest::addColumn<QString>("printed");
    QTest::addColumn<bool>("same");
    // A line with a timestamp. The rows below change only its time or one figure, showing that
    // times are masked and other text is not.
    const QStringList plan{"hall 150: 0 to add; the ledger has 2 cards, the terminal counted 2 "
                           "at 2026-12-14T11:20:03.412Z"};
    QTest::newRow("as shown") << QStringList{"a", "b"} << "a\nb\n" << true;
    QTest::newRow("blank lines and line ends aside") << QStringList{"a", "b"} << "a  \n\nb" << true;
    QTest::newRow("another time of the run")
        << plan
        << "hall 150: 0 to add; the ledger has 2 cards, the terminal counted 2 at "
           "2027-01-02T03:04:05.000Z\n"
        << true;
    QTest::newRow("a time with an offset")
        << QStringList{"{\"time\":\"2026-05-01T00:00:00+02:00\",\"id\":1}"}
        << "{\"time\":\"2026-12-14T11:20:03Z\",\"id\":1}" << true;
    QTest::newRow("another figure") << plan
                                    << "hall 150: 0 to add; the ledger has 2 cards, the terminal "
                                       "counted 3 at 2027-01-02T03:04:05.000Z"
                                    << false;
    // Only a well-formed time is replaced, so arbitrary text in its place still differs.
    QTest::newRow("a time is no wildcard for text")
        << QStringList{"counted at 2026-12-14T11:20:03Z"} << "counted at never" << false;
    QTest::newRow("a line missing") << QStringList{"a", "b"} << "a\n" << false;
    QTest::newRow("a line more") << QStringList{"a"} << "a\nb\n" << false;
    QTest::newRow("another order") << QStringList{"a", "b"} << "b\na\n" << false;
}

// What an example shows is compared with what its program printed as a reader compares them.
void TestDocExamples::sameOutput() {
    QFETCH(QStringList, shown);
    QFETCH(QString, printed);
    QFETCH(bool, same);
    QCOMPARE(korvel::doctest::sameOutput(shown, printed), same);
}

// One row per example of every document, named file:line. A document that cannot be opened fails
// the data function instead of silently giving no rows.
void TestDocExamples::examples_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("env");
    QTest::addColumn<QStringList>("words");
    QTest::addColumn<QString>("skip");
    QTest::addColumn<int>("expectedExit");
    QTest::addColumn<bool>("checkOutput");
    QTest::addColumn<QStringList>("output");  // what it prints, when checkOutput
    for (const QString& name : documents()) {
        QFile f(sourceDir() + u'/' + name);
        QVERIFY2(f.open(QIODevice::ReadOnly), qPrintable(name));
        for (const DocExample& e :
             korvel::doctest::examplesOf(name, QString::fromUtf8(f.readAll())))
            QTest::newRow(qPrintable(QStringLiteral("%1:%2").arg(e.file).arg(e.line)))
                << e.text << e.env << e.words << e.skip << e.expectedExit
                << e.checkOutput << e.output;
    }
}

void TestDocExamples::examples() {
    QFETCH(QString, text);
    QFETCH(QStringList, env);
    QFETCH(QStringList, words);
    QFETCH(QString, skip);
    QFETCH(int, expectedExit);
    QFETCH(bool, checkOutput);
    QFETCH(QStringList, output);
    // Marked examples are skipped with their reason before anything is run.
    if (!skip.isEmpty()) QSKIP(qPrintable(QStringLiteral("needs %1: %2").arg(skip, text)));
    // Examples naming http.crt need the certificate that initTestCase tries to make; without it
    // they are skipped rather than failed.
    if (words.contains(QStringLiteral("http.crt")) &&
        !QFile::exists(m_dir.filePath(QStringLiteral("http.crt"))))
        QSKIP(qPrintable(QStringLiteral("openssl is not installed: %1").arg(text)));
    const QString program = programPath(words.first());
    // An example whose program is not built is skipped, so a build lacking some programs still
    // passes.
    if (!QFile::exists(program))
        QSKIP(qPrintable(QStringLiteral("%1 is not built: %2").arg(words.first(), text)));
    QProcessEnvironment environment = baseEnvironment();
    // section splits at the first "=" only, so a value may itself hold "="; device names inside
    // values point to the simulator just like arguments do.
    for (const QString& assignment : env)
        environment.insert(assignment.section(u'=', 0, 0),
                           mapDevices(assignment.section(u'=', 1), m_sim.path()));
    QStringList args;
    // Only the arguments are mapped; the program word was already resolved by programPath.
    for (const QString& w : words.mid(1)) args << mapDevices(w, m_sim.path());
    // Output is read merged only when it is checked, so err then holds stdout and stderr in
    // arrival order; otherwise it holds stderr alone.
    const Ended e = runBounded(program, args, environment, m_dir.path(), checkOutput);
    QVERIFY2(e.started, qPrintable(text));
    const QString why =
        QStringLiteral("%1\nstatus %2, stderr: %3")
            .arg(text)
            .arg(e.bounded ? QStringLiteral("(stopped at the bound)") : QString::number(e.exitCode),
                 QString::fromUtf8(e.err));
    QVERIFY2(!e.crashed, qPrintable(why));
    // Leaving off the first letter matches both "Unknown" and "unknown".
    QVERIFY2(!e.err.contains("nknown command") && !e.err.contains("nknown option"),
             qPrintable(why));
    // With an exit marker, the run must end by itself with exactly that status. Without one, being
    // stopped at the bound or any status other than 64 passes.
    if (expectedExit >= 0)
        QVERIFY2(!e.bounded && e.exitCode == expectedExit, qPrintable(why));
    else
        QVERIFY2(e.bounded || e.exitCode != 64, qPrintable(why));
    if (!checkOutput) return;
    QStringList shown;
    // The shown lines get the same device mapping as the arguments, so a documented /dev/ttyUSB0
    // matches the pty path the program actually printed.
    for (const QString& line : output) shown << mapDevices(line, m_sim.path());
    QVERIFY2(korvel::doctest::sameOutput(shown, QString::fromUtf8(e.err)),
             qPrintable(QStringLiteral("%1\nthe document shows:\n%2\nit printed:\n%3")
                            .arg(text, shown.join(u'\n'), QString::fromUtf8(e.err))));
}

// Every option a command's help names, with a value of its kind, is taken by the parser: the
// run fails only at the port that does not exist (status 3), never with a usage error.
void TestDocExamples::helpNamesOnlyWhatTheParserTakes_data() {
    QTest::addColumn<QStringList>("args");
    QProcess p;
    // Each line of korvel commands that starts with exactly two spaces and a lower-case name gives
    // one command whose help is scanned.
    p.start(binary(QStringLiteral("korvel")), {"commands"});
    QVERIFY(p.waitForFinished(10000));
    const QString list = QString::fromUtf8(p.readAllStandardOutput());
    static const QRegularExpression commandName(QStringLiteral("^  ([a-z][a-z-]+)"),
                                                QRegularExpression::MultilineOption);
    // Captures an option and, when a space and a placeholder follow, that placeholder too;
    // "[--interval MS]" gives --interval and MS, with the optional [ included in the match.
    static const QRegularExpression option(QStringLiteral("\\[?(--[a-z-]+)(?: ([A-Z.|a-z-]+))?"));
    // The values given for each placeholder. A placeholder missing here fails the data function,
    // so a new one must be added before its help line can pass.
    const QMap<QString, QString> values = {
        {"LIST", "150"},   {"LIST|all", "all"},   {"LIST|found", "150"}, {"N", "1"},
        {"S", "1"},        {"MS", "20"},          {"TEXT", "x"},         {"A-B", "1-2"},
        {"FILE", "x.csv"}, {"FILE.csv", "x.csv"},
    };
    for (auto it = commandName.globalMatch(list); it.hasNext();) {
        const QString command = it.next().captured(1);
        QProcess help;
        help.start(binary(QStringLiteral("korvel")), {"help", command});
        QVERIFY(help.waitForFinished(10000));
        // Only the first line of the help output, the usage line, is scanned.
        const QString usage = QString::fromUtf8(help.readAllStandardOutput()).section(u'\n', 0, 0);
        // An option nested in another's brackets ("[--follow [--interval MS]]") is only valid
        // with it, so it is given together with the options that enclose it.
        QList<QStringList> open;
        // open holds the options whose [ is still unclosed, each with its value. scanned marks how
        // far ] characters have been counted, so each ] met between matches closes the innermost
        // open option.
        int scanned = 0;
        for (auto o = option.globalMatch(usage); o.hasNext();) {
            const auto m = o.next();
            // For "[--follow [--interval MS]]", only a space lies between the two matches, so
            // --follow stays open and the second row is "--follow --interval 20".
            for (; scanned < m.capturedStart(); ++scanned)
                if (usage.at(scanned) == u']' && !open.isEmpty()) open.removeLast();
            QStringList own{m.captured(1)};
            if (!m.captured(2).isEmpty()) {
                QVERIFY2(values.contains(m.captured(2)), qPrintable(usage));
                own << values.value(m.captured(2));
            }
            QStringList args;
            for (const QStringList& outer : open) args << outer;
            args << own;
            // Only a bracketed option can enclose later ones; an unbracketed option is given
            // alone, plus whatever encloses it.
            if (m.captured(0).startsWith(u'[')) open << own;
            scanned = m.capturedEnd();
            QTest::newRow(qPrintable(command + u' ' + args.join(u' ')))
                << (QStringList{command} + args);
        }
    }
}

// Runs korvel against a port path that does not exist. A parser that takes every option reaches
// the port and ends with 3, while a usage error or a run stopped at the bound fails the row.
void TestDocExamples::helpNamesOnlyWhatTheParserTakes() {
    QFETCH(QStringList, args);
    const QString command = args.first();
    // These commands get extra words, so that only the option under test can make parsing fail.
    // collect-logs gets --out unless the row already has it.
    if (command == u"collect-logs" && !args.contains(QStringLiteral("--out")))
        args << QStringLiteral("--out") << QStringLiteral("x.csv");
    if (command == u"export-meals" || command == u"batch") args << QStringLiteral("x.csv");
    if (command == u"send") args << QStringLiteral("10");
    // x.csv is recreated with the single line "check" before every row, so a row that writes to it
    // cannot change the next row's input.
    QFile::remove(m_dir.filePath(QStringLiteral("x.csv")));
    QFile f(m_dir.filePath(QStringLiteral("x.csv")));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("check\n");
    f.close();
    const Ended e =
        runBounded(binary(QStringLiteral("korvel")), QStringList{"-p", "/nonexistent/port"} + args,
                   baseEnvironment(), m_dir.path());
    QVERIFY2(!e.bounded && e.exitCode == 3,
             qPrintable(args.join(u' ') + QStringLiteral(": status %1, ").arg(e.exitCode) +
                        QString::fromUtf8(e.err)));
}

// The manual page, made as the package makes it (help2man from --help and man/korvel.h2m):
// every exit status listed once, and the network port forms under -p.
void TestDocExamples::manPage() {
    const QString help2man = QStandardPaths::findExecutable(QStringLiteral("help2man"));
    // Without help2man on PATH the page cannot be generated, so the test is skipped instead of
    // failed.
    if (help2man.isEmpty()) QSKIP("help2man is not installed: the manual page cannot be made");
    QProcess p;
    p.start(help2man, {"-N", "--include", sourceDir() + QStringLiteral("/packaging/man/korvel.h2m"),
                       binary(QStringLiteral("korvel"))});
    QVERIFY(p.waitForFinished(30000));
    const QStringList lines = QString::fromUtf8(p.readAllStandardOutput()).split(u'\n');
    QMap<QString, int> listed;
    // Counts the label line after each .TP item once \fB and \fR escapes and a leading .B request
    // are removed, so "\fB64\fR" and ".B 64" both count as 64.
    for (qsizetype i = 1; i < lines.size(); ++i) {
        if (lines[i - 1] != u".TP") continue;
        // A list item's label, bold or not.
        QString label =
            QString(lines[i]).remove(QStringLiteral("\\fB")).remove(QStringLiteral("\\fR"));
        if (label.startsWith(QLatin1String(".B "))) label = label.mid(3);
        ++listed[label];
    }
    // Each status must appear as a label exactly once; a missing or repeated one fails.
    for (const char* status : {"0", "1", "2", "3", "64", "65", "73", "128+N"})
        QVERIFY2(listed.value(QString::fromLatin1(status)) == 1, status);
    const qsizetype port =
        lines.indexOf(QRegularExpression(QStringLiteral("^\\\\fB\\\\-p\\\\fR.*")));
    QVERIFY(port > 0);
    QVERIFY2(
        lines.value(port + 1).contains(u"tcp://") && lines.value(port + 1).contains(u"rfc2217://"),
        qPrintable(lines.value(port + 1)));
}

void TestDocExamples::textWithoutDisplay_data() {
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("option");
    QTest::addColumn<QString>("output");  // the start of stdout
    // Two rows per program: --help must print a line starting with "Usage: ", and --version one
    // starting with the program's name and a space.
    for (const char* program : {"korvel", "korvel-sim", "korvel-console"}) {
        const QString name = QString::fromLatin1(program);
        QTest::newRow(program + QByteArray(" --help")) << name << "--help"
                                                       << "Usage: ";
        QTest::newRow(program + QByteArray(" --version")) << name << "--version" << name + u' ';
    }
}

// Help and version texts need no display, whatever program prints them.
void TestDocExamples::textWithoutDisplay() {
    QFETCH(QString, program);
    QFETCH(QString, option);
    QFETCH(QString, output);
    if (!QFile::exists(binary(program)))
        QSKIP(qPrintable(program + QStringLiteral(" is not built")));
    QProcessEnvironment env = baseEnvironment();
    // Unlike the examples, these runs get neither a display nor a Qt platform, so they must print
    // their texts and exit 0 with none available.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) env.remove(name);
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(binary(program), {option});
    QVERIFY(p.waitForFinished(30000));
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), 0);
    const QString out = QString::fromUtf8(p.readAllStandardOutput());
    // The expected start may open the output or begin any later line.
    QVERIFY2(out.startsWith(output) || out.contains(u'\n' + output), qPrintable(out));
}

QTEST_GUILESS_MAIN(TestDocExamples)
#include "tst_doc_examples.moc"
