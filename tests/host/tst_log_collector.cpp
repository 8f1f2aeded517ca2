// Log collection: every record once in the file, the duplicate rule after a restart, and a
// device that vanishes and comes back under the same name during collection.
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "host/LogCollector.h"
#include "sim/CardMemory.h"
#include "tests/host/TerminalsPeer.h"
#include "tests/support/LinkFixture.h"

using namespace korvel;
using namespace korvel::host;
using testsupport::SimLink;

namespace {

QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The records of the file's rows of `kind`, in file order; fails the test on a bad file.
QList<QByteArray> recordsIn(const QString& path, const QByteArray& kind = "log") {
    const QByteArray content = readAll(path);
    QList<QByteArray> out;
    const LogCsvTail tail = readLogCsv(content);
    if (!tail.ok || tail.keepBytes != content.size()) return {"<file does not parse>"};
    for (const QByteArray& line : content.split('\n')) {
        const QList<QByteArray> f = line.trimmed().split(',');
        if (f.size() == 6 && f[2] == kind) out << QByteArray::fromHex(f[5]);
    }
    return out;
}

QList<QByteArray> numbered(const char* prefix, int first, int last) {
    QList<QByteArray> out;
    for (int i = first; i <= last; ++i) out << prefix + QByteArray::number(i);
    return out;
}

// A link on the pluggable device: the port is opened once something is plugged in.
struct PluggedLink : testsupport::PluggableEnd {
    PluggedLink() {
        port = std::make_unique<link::QtSerialPort>();
        port->setPortName(portPath());
        port->setSettings(QStringLiteral("115200,N,8,1"));
        link = std::make_unique<link::Link>(*port);
    }
    ~PluggedLink() {
        link.reset();
        port.reset();
    }
    std::unique_ptr<link::QtSerialPort> port;
    std::unique_ptr<link::Link> link;
};

CollectOptions optionsFor(const QString& path, QList<int> addresses) {
    CollectOptions o;
    o.outPath = path;
    o.monitor.addresses = addresses;
    o.monitor.timeoutMs = 200;
    o.monitor.reconnectMs = 50;
    return o;
}

}  // namespace

class TestLogCollector : public QObject {
    Q_OBJECT
private slots:
    void emptiesEveryTerminal();
    void repeatAfterRestart_data();
    void repeatAfterRestart();
    void deviceVanishesAndComesBack_data();
    void deviceVanishesAndComesBack();
    void vanishedPortEndsWithoutReconnect();
};

void TestLogCollector::emptiesEveryTerminal() {
    SimLink f;
    sim::Terminal* t151 = f.bus.addTerminal(151);
    for (const QByteArray& r : numbered("A", 1, 20)) f.terminal->addLogRecord(r);
    for (const QByteArray& r : numbered("B", 1, 10)) t151->addLogRecord(r);
    t151->typeKeypad("77");
    QTemporaryDir dir;
    const QString path = dir.filePath("logs.csv");
    LogCollector collector(*f.port, *f.link, optionsFor(path, {150, 151}));
    const CollectResult r = collector.run();

    QVERIFY2(!r.fileError, qPrintable(r.error));
    QVERIFY(r.complete);
    QCOMPARE(r.written, 31);
    QCOMPARE(r.lastSeq, 31);
    QCOMPARE(r.writtenByKind.value("keypad"), 1);
    QList<QByteArray> logs = recordsIn(path);
    std::sort(logs.begin(), logs.end());
    QList<QByteArray> expected = numbered("A", 1, 20) + numbered("B", 1, 10);
    std::sort(expected.begin(), expected.end());
    QCOMPARE(logs, expected);
    QCOMPARE(recordsIn(path, "keypad"), QList<QByteArray>{"77"});
    QCOMPARE(f.terminal->records().logCount() + t151->records().logCount(), 0);
    QCOMPARE(f.terminal->counters().acknowledgements, 20);
    QCOMPARE(t151->counters().acknowledgements, 10);
    QCOMPARE(t151->counters().answersReceived, 1);
}

// The file already holds rows; the terminal still holds its last stored record when that one's
// acknowledgement never went out. A repeat is acknowledged, not written again; seq goes on.
void TestLogCollector::repeatAfterRestart_data() {
    QTest::addColumn<QList<QByteArray>>("inFile");      // rows from 150, in order
    QTest::addColumn<QList<QByteArray>>("inTerminal");  // its log memory
    QTest::addColumn<QList<QByteArray>>("expected");    // log rows afterwards
    QTest::addColumn<int>("skipped");
    QTest::newRow("killed before the acknowledgement")
        << QList<QByteArray>{"R1", "R2"} << QList<QByteArray>{"R2", "R3"}
        << QList<QByteArray>{"R1", "R2", "R3"} << 1;
    QTest::newRow("killed after the acknowledgement")
        << QList<QByteArray>{"R1", "R2"} << QList<QByteArray>{"R3", "R4"}
        << QList<QByteArray>{"R1", "R2", "R3", "R4"} << 0;
    QTest::newRow("only the first record may be a repeat")
        << QList<QByteArray>{"R1"} << QList<QByteArray>{"R0", "R1"}
        << QList<QByteArray>{"R1", "R0", "R1"} << 0;
    QTest::newRow("an older row is no repeat")
        << QList<QByteArray>{"R1", "R2"} << QList<QByteArray>{"R1"}
        << QList<QByteArray>{"R1", "R2", "R1"} << 0;
}

void TestLogCollector::repeatAfterRestart() {
    QFETCH(QList<QByteArray>, inFile);
    QFETCH(QList<QByteArray>, inTerminal);
    QFETCH(QList<QByteArray>, expected);
    QFETCH(int, skipped);
    QTemporaryDir dir;
    const QString path = dir.filePath("logs.csv");
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(kLogCsvHeader);
        qint64 seq = 40;
        for (const QByteArray& r : inFile) file.write(formatLogRow({1, 150, "log", ++seq, r}));
    }
    SimLink f;
    for (const QByteArray& r : inTerminal) f.terminal->addLogRecord(r);
    LogCollector collector(*f.port, *f.link, optionsFor(path, {150}));
    const CollectResult r = collector.run();
    QCOMPARE(recordsIn(path), expected);
    QCOMPARE(r.duplicatesSkipped, skipped);
    QCOMPARE(r.lastSeq, 40 + expected.size());
    QCOMPARE(f.terminal->records().logCount(), 0);
    QCOMPARE(f.terminal->counters().acknowledgements, inTerminal.size());
}

// The adapter is pulled out during collection, before an acknowledgement or between polls, and
// put back under the same name: the job reports it once, reopens it, and every record lands in
// the file exactly once.
void TestLogCollector::deviceVanishesAndComesBack_data() {
    QTest::addColumn<bool>("beforeAck");
    QTest::newRow("before the acknowledgement") << true;
    QTest::newRow("between polls") << false;
}

void TestLogCollector::deviceVanishesAndComesBack() {
    QFETCH(bool, beforeAck);
    PluggedLink f;
    testsupport::TerminalsPeer terminals;
    sim::Terminal& t = terminals.add(150);
    for (const QByteArray& r : numbered("R", 1, 40)) t.addLogRecord(r);
    f.plugIn();
    terminals.attach(*f.peer);
    f.port->open();
    QTemporaryDir dir;
    const QString path = dir.filePath("logs.csv");
    LogCollector collector(*f.port, *f.link, optionsFor(path, {150}));
    QStringList seen;
    int logs = 0;
    collector.setEventHandler([&](const MonitorEvent& e) {
        seen << QLatin1String(eventKindName(e.kind));
        if (e.kind == EventKind::Log && ++logs == 12) {
            if (beforeAck)
                f.unplug();
            else
                QTimer::singleShot(0, [&] { f.unplug(); });
        }
        if (e.kind == EventKind::PortLost) {
            QTimer::singleShot(0, [&] {
                f.plugIn();
                terminals.attach(*f.peer);
            });
        }
    });
    const CollectResult r = collector.run();

    QVERIFY2(!r.fileError, qPrintable(r.error));
    QVERIFY(r.complete);
    QCOMPARE(seen.count("port-lost"), 1);
    QCOMPARE(seen.count("port-back"), 1);
    QCOMPARE(recordsIn(path), numbered("R", 1, 40));
    QCOMPARE(t.records().logCount(), 0);
    // Each record delivered twice (its acknowledgement lost with the device) was skipped once.
    QCOMPARE(t.records().delivered(), 40 + int(r.duplicatesSkipped));
    if (beforeAck) QCOMPARE(r.duplicatesSkipped, 1);
}

void TestLogCollector::vanishedPortEndsWithoutReconnect() {
    PluggedLink f;
    testsupport::TerminalsPeer terminals;
    sim::Terminal& t = terminals.add(150);
    for (const QByteArray& r : numbered("R", 1, 5)) t.addLogRecord(r);
    f.plugIn();
    terminals.attach(*f.peer);
    f.port->open();
    QTemporaryDir dir;
    CollectOptions options = optionsFor(dir.filePath("logs.csv"), {150});
    options.monitor.reconnect = false;
    LogCollector collector(*f.port, *f.link, options);
    collector.setEventHandler([&](const MonitorEvent& e) {
        if (e.kind == EventKind::Log && e.body == "R3") f.unplug();
    });
    const CollectResult r = collector.run();
    QCOMPARE(r.monitor.errorNumber, int(link::PortIoError));
    QVERIFY(!r.complete);
    QCOMPARE(recordsIn(options.outPath), numbered("R", 1, 3));
    QCOMPARE(t.records().logCount(), 3);  // R3 was stored, but never acknowledged
}

QTEST_GUILESS_MAIN(TestLogCollector)
#include "tst_log_collector.moc"
