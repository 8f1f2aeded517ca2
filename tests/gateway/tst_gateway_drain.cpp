// How fast the gateway drains terminals' log memories: a backlog goes at the wire's pace, not one
// record per poll interval, while the other terminals on the bus keep their turns.
#include <QJsonObject>
#include <QRegularExpression>
#include <QTest>

#include "tests/gateway/GatewayFixture.h"

using namespace korvel::gwtest;

namespace {

using Backlog = QMap<int, int>;  // log records waiting, by address

// Records a terminal still holds, from the "state" control line; -1 when it did not answer.
int logsLeft(Sim& sim, int address) {
    const QByteArray state = sim.control("@" + QByteArray::number(address) + " state");
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral(" logs=(\\d+) ")).match(QString::fromLatin1(state));
    return m.hasMatch() ? m.captured(1).toInt() : -1;
}

int backlogLeft(Sim& sim, const Backlog& backlog) {
    int left = 0;
    for (auto it = backlog.cbegin(); it != backlog.cend(); ++it) left += logsLeft(sim, it.key());
    return left;
}

}  // namespace

class TestGatewayDrain : public QObject {
    Q_OBJECT
private slots:
    void backlogAtWirePace_data();
    void backlogAtWirePace();
};

void TestGatewayDrain::backlogAtWirePace_data() {
    QTest::addColumn<Backlog>("backlog");
    QTest::addColumn<int>("cardAt");              // the terminal a card is shown at meanwhile
    QTest::newRow("one backlog, a card next to it") << Backlog{{150, 200}} << 151;
    QTest::newRow("two backlogs, a card at a third")
        << Backlog{{150, 120}, {151, 120}} << 152;
}

// At an interval of a second, each backlog of 120 or more records drains in a few seconds of
// paced wire (about 30 ms a record at 19200), where one record per interval would take minutes;
// a card shown at another terminal meanwhile is answered while the backlog still drains; every
// record is stored once and acknowledged once.
void TestGatewayDrain::backlogAtWirePace() {
    QFETCH(Backlog, backlog);
    QFETCH(int, cardAt);
    constexpr int kIntervalMs = 1000;
    constexpr int kBoundMs = 100000;  // under what the largest backlog takes at one per interval
    QTemporaryDir dir;
    Sim sim;
    QVERIFY(sim.start({"--address", "150", "--address", "151", "--address", "152", "--pace",
                       "--baud", "19200", "--turnaround", "5"}));
    int total = 0;
    for (auto it = backlog.cbegin(); it != backlog.cend(); ++it) {
        QVERIFY(it.value() * kIntervalMs > kBoundMs);
        QCOMPARE(sim.control("@" + QByteArray::number(it.key()) + " logs " +
                             QByteArray::number(it.value()))
                     .trimmed(),
                 QByteArray("ok"));
        total += it.value();
    }
    GatewayRun gateway;
    QVERIFY(gateway.start({"-p", sim.name(), "--addresses", "150-152", "--speed", "19200",
                           "--interval", QString::number(kIntervalMs), "--data",
                           dir.path() + "/data", "--name", "drain"}));
    QTRY_VERIFY_WITH_TIMEOUT(backlogLeft(sim, backlog) < total, 10000);
    QCOMPARE(sim.control("@" + QByteArray::number(cardAt) + " card 6ACB68E6").trimmed(),
             QByteArray("ok"));
    const QRegularExpression answered(QStringLiteral("terminal=%1 events=\\d+ answers=1 ").arg(cardAt));
    QTRY_VERIFY2_WITH_TIMEOUT(
        answered.match(QString::fromLatin1(sim.control("counters"))).hasMatch(),
        gateway.err().constData(), 10000);
    // Answered in its own turn, not after the backlog: records are still waiting.
    QVERIFY(backlogLeft(sim, backlog) > 0);
    QTRY_VERIFY2_WITH_TIMEOUT(backlogLeft(sim, backlog) == 0, gateway.err().constData(), kBoundMs);
    gateway.kill(SIGTERM);
    QVERIFY(gateway.waitForEnd(10000));
    QCOMPARE(gateway.exitCode(), 0);

    QMap<int, QList<QString>> logs;
    QList<QString> cards;
    for (const QJsonObject& o : exported(dir.path() + "/data")) {
        if (o["kind"].toString() == QLatin1String("card")) cards << o["record"].toString();
        if (o["kind"].toString() == QLatin1String("log"))
            logs[o["address"].toInt()] << o["record"].toString();
    }
    QCOMPARE(cards.size(), 1);
    QVERIFY2(cards[0].endsWith(QLatin1String("6ACB68E6")), qPrintable(cards[0]));
    for (auto it = backlog.cbegin(); it != backlog.cend(); ++it) {
        QVERIFY2(countsUp(logs.value(it.key()), 1, it.value()), qPrintable(QString::number(it.key())));
        QCOMPARE(sim.requests(it.key()).value('o'), it.value());
    }
}

QTEST_GUILESS_MAIN(TestGatewayDrain)
#include "tst_gateway_drain.moc"
