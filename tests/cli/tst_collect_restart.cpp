// Restarts on a busy line: `korvel collect-logs` killed with SIGKILL at random moments on a paced
// 9600 line and started again at once, so that the new process opens the port while a terminal
// is still sending its reply to the dead one. The terminals take 40 ms to turn around, so that
// this happens whatever the machine's start-up time. Every record ends up in the file exactly
// once, no run gives up on a terminal that answers, and the terminals are empty at the end.
#include <signal.h>

#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "tests/cli/CliProcess.h"
#include "tests/cli/JobProcess.h"

using namespace korvel::clitest;

namespace {

constexpr int kRecordsEach = 150;
constexpr int kKills = 12;

int logsLeft(SimProcess& sim, int address) {
    const QString state =
        QString::fromUtf8(sim.control("@" + QByteArray::number(address) + " state"));
    const qsizetype at = state.indexOf(QStringLiteral(" logs="));
    return at < 0 ? -1 : state.mid(at + 6).section(u' ', 0, 0).toInt();
}

}  // namespace

class TestCollectRestart : public QObject {
    Q_OBJECT
private slots:
    void killedAndRestartedOnPacedLine();
};

void TestCollectRestart::killedAndRestartedOnPacedLine() {
    SimProcess sim;
    QVERIFY(sim.start({"--pace", "--baud", "9600", "--turnaround", "40", "--address", "150",
                       "--address", "151"}));
    QCOMPARE(sim.control("@150 logs " + QByteArray::number(kRecordsEach)), QByteArray("ok"));
    QCOMPARE(sim.control("@151 logs " + QByteArray::number(kRecordsEach)), QByteArray("ok"));
    QTemporaryDir dir;
    const QString out = dir.filePath("restart.csv");
    const QStringList args{"-p",          sim.path(), "-b",    "9600", "collect-logs",
                           "--addresses", "150,151",  "--out", out};
    const quint32 seed = QRandomGenerator::global()->generate();
    qInfo("seed %u", seed);
    QRandomGenerator random(seed);
    int kills = 0;
    for (int i = 0; i < kKills; ++i) {
        KorvelRun run;
        QVERIFY(run.start(QStringList{"--trace"} + args));
        // Half the kills come just after a request went out (the terminal's reply then still
        // runs when the next process opens the port), half at a random time.
        const int requests = int(random.bounded(1, 40));
        // A run that ends before either is checked below.
        if (i % 2)
            QTest::qWait(int(random.bounded(40, 700)));
        else
            (void)QTest::qWaitFor([&] { return run.err().count(" TX ") >= requests; }, 10000);
        run.signal(SIGKILL);
        QVERIFY(run.waitForEnd(10000));
        // A run that ended on its own before the kill must have emptied both terminals.
        if (run.exitCode() != -1) {
            QVERIFY2(run.exitCode() == 0, run.err().constData());
            break;
        }
        ++kills;
    }
    const CliRun last = runKorvel(args);
    QVERIFY(last.finished);
    QVERIFY2(last.exitCode == 0, last.err.constData());

    const auto rows = logRows(out);
    QSet<QPair<int, QByteArray>> distinct(rows.cbegin(), rows.cend());
    qInfo("%d kills, %lld rows, %lld distinct", kills, qint64(rows.size()),
          qint64(distinct.size()));
    QCOMPARE(distinct.size(), 2 * kRecordsEach);
    QCOMPARE(repeatedRows(rows), 0);
    QCOMPARE(logsLeft(sim, 150), 0);
    QCOMPARE(logsLeft(sim, 151), 0);
}

QTEST_GUILESS_MAIN(TestCollectRestart)
#include "tst_collect_restart.moc"
