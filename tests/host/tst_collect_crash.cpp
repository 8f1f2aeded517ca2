// The never-lose rule under kill -9: korvel-sim holds 500 log records; a collect-logs process is
// killed with SIGKILL at 20 random moments and started again each time. At the end the file
// holds each record exactly once, the terminal's log memory is empty and the file parses.
#include <signal.h>

#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "host/LogCsv.h"

namespace {

constexpr int kRecords = 500;
constexpr int kKills = 20;
constexpr int kMaxPerRun = 20;

QByteArray recordText(int i) {
    return "REC-" + QByteArray::number(i).rightJustified(3, '0') + "-x";
}

// korvel-sim as a child process: its first line is the path of its pty.
struct Simulator {
    QProcess process;
    QString path;

    bool start() {
        process.start(QStringLiteral(KORVEL_SIM), {"--address", "150"});
        if (!process.waitForStarted()) return false;
        while (!process.canReadLine())
            if (!process.waitForReadyRead(5000)) return false;
        path = QString::fromUtf8(process.readLine().trimmed());
        return !path.isEmpty();
    }
    // Sends control lines and returns the `lines` answer lines.
    QList<QByteArray> control(const QByteArray& text, int lines) {
        process.write(text);
        QList<QByteArray> out;
        while (out.size() < lines) {
            if (!process.canReadLine() && !process.waitForReadyRead(5000)) break;
            while (process.canReadLine() && out.size() < lines) out << process.readLine().trimmed();
        }
        return out;
    }
    ~Simulator() {
        if (process.state() == QProcess::NotRunning) return;
        ::kill(pid_t(process.processId()), SIGTERM);
        process.waitForFinished(5000);
    }
};

}  // namespace

class TestCollectCrash : public QObject {
    Q_OBJECT
private slots:
    void killedAtRandomMomentsLosesNothing();
};

void TestCollectCrash::killedAtRandomMomentsLosesNothing() {
    Simulator sim;
    QVERIFY(sim.start());
    QByteArray lines;
    for (int i = 0; i < kRecords; ++i) lines += "log " + recordText(i) + "\n";
    const QList<QByteArray> answers = sim.control(lines, kRecords);
    QCOMPARE(answers.size(), kRecords);
    QCOMPARE(answers.count("ok"), kRecords);

    QTemporaryDir dir;
    const QString out = dir.filePath("logs.csv");
    const quint32 seed = QRandomGenerator::global()->generate();
    qInfo("seed %u", seed);
    QRandomGenerator random(seed);
    int tornFiles = 0;
    QStringList rowsAfterKill;
    for (int kill = 0; kill < kKills; ++kill) {
        QProcess child;
        int stored = 0;
        child.start(QStringLiteral(KORVEL_COLLECT_CHILD), {sim.path, out, "150"});
        QVERIFY(child.waitForStarted());
        const auto killNow = [&] {
            if (child.state() == QProcess::Running) ::kill(pid_t(child.processId()), SIGKILL);
        };
        QTimer timer;
        timer.setSingleShot(true);
        QObject::connect(&timer, &QTimer::timeout, killNow);
        // Half the kills come right after a random number of stored records (around an
        // acknowledgement), half after a random time (anywhere, the start and the repair of the
        // file included). A run is killed at the latest once it has stored kMaxPerRun records, so
        // the 20 kills always find records left to collect.
        const int after = 1 + int(random.bounded(kMaxPerRun));
        QObject::connect(&child, &QProcess::readyReadStandardOutput, [&, after] {
            while (child.canReadLine())
                if (child.readLine().startsWith("event log")) ++stored;
            if (stored >= (kill % 2 ? kMaxPerRun : after)) killNow();
        });
        if (kill % 2) timer.start(int(random.bounded(100)));
        QSignalSpy finished(&child, &QProcess::finished);
        QVERIFY(finished.wait(60000));
        // Killed before it was done.
        QVERIFY2(child.exitStatus() == QProcess::CrashExit && child.exitCode() == SIGKILL,
                 qPrintable(QStringLiteral("exit %1: %2 %3")
                                .arg(child.exitCode())
                                .arg(QString::fromUtf8(child.readAllStandardError()),
                                     QString::fromUtf8(child.readAllStandardOutput()))));
        QFile f(out);
        if (f.open(QIODevice::ReadOnly)) {
            const QByteArray content = f.readAll();
            if (!content.isEmpty() && !content.endsWith("\r\n")) ++tornFiles;
            rowsAfterKill << QString::number(content.count('\n') - 1);
        }
    }
    qInfo("rows after each kill: %s", qPrintable(rowsAfterKill.join(' ')));
    qInfo("%d of %d kills left a torn last line", tornFiles, kKills);

    QProcess last;
    last.start(QStringLiteral(KORVEL_COLLECT_CHILD), {sim.path, out, "150"});
    QVERIFY(last.waitForFinished(120000));
    QCOMPARE(last.exitCode(), 0);

    QFile f(out);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray content = f.readAll();
    const korvel::host::LogCsvTail tail = korvel::host::readLogCsv(content);
    QVERIFY2(tail.ok, qPrintable(tail.error));
    QCOMPARE(tail.keepBytes, content.size());
    QCOMPARE(tail.rows, kRecords);
    QCOMPARE(tail.lastSeq, kRecords);
    QList<QByteArray> records;
    qint64 seq = 0;
    for (const QByteArray& line : content.split('\n').mid(1)) {
        const QList<QByteArray> fields = line.trimmed().split(',');
        if (fields.size() != 6) continue;
        QCOMPARE(fields[3].toLongLong(), ++seq);
        records << QByteArray::fromHex(fields[5]);
    }
    QList<QByteArray> expected;
    for (int i = 0; i < kRecords; ++i) expected << recordText(i);
    QCOMPARE(records, expected);
    const QByteArray state = sim.control("state\n", 1).value(0);
    QVERIFY2(state.contains(" logs=0 "), state.constData());
}

QTEST_GUILESS_MAIN(TestCollectCrash)
#include "tst_collect_crash.moc"
