/*
 * Runs one short soak of online monitoring with random events and checks its report: no problem
 * recorded, nothing left pending, and every count of what was injected, sent, received and shown
 * agreeing with its counterpart.
 */
#include <QTest>

#include "tests/reliability/SoakRun.h"

using namespace korvel;

// The short soak: a few thousand polls of online monitoring with random events. The long one
// is scripts/soak.sh.
class TestSoak : public QObject {
    Q_OBJECT
private slots:
    void shortSoak();
};

void TestSoak::shortSoak() {
    testsupport::SoakOptions options;
    options.polls = 3000;
    options.seed = 5;
    options.eventRate = 0.05;
    const testsupport::SoakReport r = testsupport::SoakRun(options).run();
    for (const QString& line : r.lines()) qInfo("%s", qPrintable(line));
    QVERIFY2(r.problemCount == 0, qPrintable(r.problems.join(u'\n')));
    QVERIFY(r.cardsInjected > 0 && r.keysInjected > 0 && r.logsInjected > 0);
    QCOMPARE(r.pendingAtEnd, 0);
    QCOMPARE(r.eventsDelivered, r.cardsShown + r.keysShown + r.logsShown);
    QCOMPARE(r.answersReceived, r.answersSent);
    QCOMPARE(r.acknowledgements, r.acksSent);
    QCOMPARE(qint64(r.pollsReceived), r.polls);
    // Cards and keys each take an answer, and logs and cards each take an acknowledgement, so a
    // card appears in both sums.
    QCOMPARE(r.answersSent, r.cardsInjected + r.keysInjected);
    QCOMPARE(r.acksSent, r.logsInjected + r.cardsInjected);
    QVERIFY(r.polls >= options.polls);
}

QTEST_MAIN(TestSoak)
#include "tst_soak.moc"
