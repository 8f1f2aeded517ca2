#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include "tests/cli/CliProcess.h"

using namespace korvel::clitest;

namespace {

// One program run as a process with `args`, stdin empty, without a display; `extra`: more
// variables of its environment.
CliRun runProgram(const char* program, const QStringList& args,
                  const QProcessEnvironment& extra = {}) {
    CliRun run;
    QProcess p;
    QProcessEnvironment env = cleanEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(extra);
    p.setProcessEnvironment(env);
    p.start(binary(program), args);
    p.closeWriteChannel();
    if (!p.waitForFinished(30000)) {
        p.kill();
        p.waitForFinished(5000);
        return run;
    }
    run.finished = p.exitStatus() == QProcess::NormalExit;
    run.exitCode = p.exitCode();
    run.err = p.readAllStandardError();
    return run;
}

}  // namespace

// Port names that can never be opened, and files that are no serial line, in the three programs
// that take a port: the status and the message that names the problem.
class TestPortNames : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { QVERIFY(m_dir.isValid()); }
    void refused_data();
    void refused();
    void networkOnDemand_data();
    void networkOnDemand();

private:
    QTemporaryDir m_dir;
};

void TestPortNames::refused_data() {
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("args");  // "FILE" stands for a regular file
    QTest::addColumn<int>("status");
    QTest::addColumn<QStringList>("says");

    const QString forms = QStringLiteral("tcp://HOST:PORT");
    struct Name {
        const char* tag;
        const char* name;
        const char* why;
    };
    const Name malformed[] = {
        {"udp", "udp://host:5000", "unknown scheme"},
        {"no port", "tcp://host", "no port"},
        {"port too high", "tcp://host:99999", "not a number in 1..65535"},
        {"empty host", "rfc2217://:4000", "no host"},
    };
    for (const Name& n : malformed) {
        const QString name = QString::fromLatin1(n.name);
        const QStringList says{QString::fromLatin1(n.why), name, forms};
        QTest::addRow("korvel, %s", n.tag)
            << "korvel" << QStringList{"-p", name, "check"} << 64 << says;
        QTest::addRow("korvel-console, %s", n.tag)
            << "korvel-console" << QStringList{"--port", "5=" + name} << 64 << says;
        if (name.startsWith(u"tcp"))
            QTest::addRow("korvel-sim, %s", n.tag)
                << "korvel-sim" << QStringList{"--device", name} << 64 << says;
    }
    QTest::addRow("korvel, empty name") << "korvel" << QStringList{"-p", "", "check"} << 64
                                        << QStringList{"empty port name", forms};
    QTest::addRow("korvel-console, no number")
        << "korvel-console" << QStringList{"--port", "/dev/ttyUSB0"} << 64
        << QStringList{"N=DEVICE", forms};
    QTest::addRow("korvel-sim, rfc2217 device")
        << "korvel-sim" << QStringList{"--device", "rfc2217://host:4000"} << 64
        << QStringList{"tcp:// only"};
    QTest::addRow("korvel-sim, listen without port")
        << "korvel-sim" << QStringList{"--listen", "tcp://127.0.0.1"} << 64
        << QStringList{"no port", "--listen takes tcp://HOST:PORT"};

    // Files that exist but are no serial line: the port cannot be opened (3), and says why.
    const Name notSerial[] = {
        {"regular file", "FILE", "is not a serial device: it is a regular file"},
        {"directory", "/", "/ is not a serial device: it is a directory"},
        {"/dev/null", "/dev/null", "/dev/null is not a serial device: it is a character device"},
    };
    for (const Name& n : notSerial) {
        const QStringList says{QString::fromLatin1(n.why)};
        QTest::addRow("korvel, %s", n.tag)
            << "korvel" << QStringList{"-p", n.name, "check"} << 3 << says;
        QTest::addRow("korvel-sim, %s", n.tag)
            << "korvel-sim" << QStringList{"--device", n.name} << 2 << says;
    }
}

void TestPortNames::refused() {
    QFETCH(QString, program);
    QFETCH(QStringList, args);
    QFETCH(int, status);
    QFETCH(QStringList, says);
    const QString file = m_dir.filePath(QStringLiteral("not-a-tty"));
    {
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    args.replaceInStrings(QRegularExpression(QStringLiteral("^FILE$")), file);
    const CliRun run = runProgram(program.toLatin1().constData(), args);
    QVERIFY2(run.finished, qPrintable(program + " did not end"));
    QCOMPARE(run.exitCode, status);
    const QString err = QString::fromUtf8(run.err);
    // One message (the platform may add warnings of its own).
    QCOMPARE(
        err.count(QRegularExpression(QStringLiteral("(^|\n)") + program + QStringLiteral(": "))),
        1);
    for (const QString& part : says) QVERIFY2(err.contains(part), qPrintable(err));
}

void TestPortNames::networkOnDemand_data() {
    QTest::addColumn<QString>("port");
    QTest::addColumn<bool>("network");  // Qt Network is loaded
    QTest::addColumn<QString>("says");
    QTest::newRow("device") << "/dev/null" << false << "is not a serial device";
    QTest::newRow("network port") << "tcp://127.0.0.1:1" << true << "connection refused";
}

// korvel loads Qt Network (with its network transport, the module korvel-netport) only for a
// network port name: a serial port's start-up never pays for it, and the module is found and
// works. The dynamic loader's own log tells what was loaded.
void TestPortNames::networkOnDemand() {
    QFETCH(QString, port);
    QFETCH(bool, network);
    QFETCH(QString, says);
    QProcessEnvironment debug;
    debug.insert(QStringLiteral("LD_DEBUG"), QStringLiteral("files"));
    const CliRun run = runProgram("korvel", {"-p", port, "check"}, debug);
    QVERIFY(run.finished);
    QCOMPARE(run.exitCode, 3);
    const QString err = QString::fromUtf8(run.err);
    QVERIFY2(err.contains(QStringLiteral("korvel: ")) && err.contains(says), qPrintable(err));
    QCOMPARE(err.contains(QStringLiteral("file=libQt6Network.so")), network);
    QCOMPARE(err.contains(QStringLiteral("korvel-netport.so")), network);
}

QTEST_GUILESS_MAIN(TestPortNames)
#include "tst_port_names.moc"
