#include <QLineEdit>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>

#include "sim/CardMemory.h"
#include "sim/Scenario.h"
#include "tests/support/ConsoleFixture.h"

using namespace korvel;
using testsupport::SimConsole;

namespace {

const QByteArray kPoll(1, char(11));
const QByteArray kAnswerHead = QByteArray(1, char(17)) + "+11251726112006";

// What the terminal heard and said while the monitor ran.
struct Exchange {
    QByteArray request;
    QByteArray reply;
};

}  // namespace

// Online monitoring against the simulated terminal: every card, keypad code and log record is
// shown in Text8 and answered or acknowledged exactly once, and the terminal ends with nothing
// left to report.
class TestE2eMonitor : public QObject {
    Q_OBJECT
private slots:
    void everyEventOnce_data();
    void everyEventOnce();
};

void TestE2eMonitor::everyEventOnce_data() {
    QTest::addColumn<bool>("whileRunning");  // events arise during the monitoring, not before
    QTest::newRow("events waiting at the start") << false;
    QTest::newRow("events arising while it runs") << true;
}

void TestE2eMonitor::everyEventOnce() {
    QFETCH(bool, whileRunning);
    SimConsole f;
    f.setText("Text27", "1000");
    const QStringList events = {"card 01020304", "key 4321", "log DOOR 1 OPEN", "log DOOR 1 SHUT"};
    sim::Scenario scenario;
    QString error;
    QStringList timed;
    for (int i = 0; i < events.size(); ++i)
        timed << QStringLiteral("%1 %2").arg(100 * (i + 1)).arg(events[i]);
    QVERIFY2(scenario.loadText(timed.join('\n'), &error), qPrintable(error));

    QList<Exchange> heard;
    QStringList shown;
    connect(qobject_cast<QLineEdit*>(f.window().control("Text8")), &QLineEdit::textChanged,
            [&](const QString& text) { shown << text; });
    // "Online Stop" once every event has arisen and a poll found nothing more to report.
    bool allArisen = !whileRunning;
    connect(&scenario, &sim::Scenario::finished, [&] { allArisen = true; });
    connect(&f.bus, &sim::SimulatorBus::requestHandled,
            [&](int, const QByteArray& request, const QByteArray& reply) {
                heard << Exchange{request, reply};
                if (allArisen && request == kPoll && reply == "a") f.click("Command2");
            });
    QTimer guard;
    guard.setSingleShot(true);
    connect(&guard, &QTimer::timeout, [&] { f.click("Command2"); });
    guard.start(20000);

    if (whileRunning) {
        QTimer::singleShot(0, [&] { scenario.start(f.bus); });
    } else {
        for (const QString& line : events) QVERIFY(sim::ControlParser::execute(f.bus, line).ok);
    }
    f.click("Command1");  // returns when the monitor has ended
    QVERIFY2(guard.isActive(), "the monitor was stopped by the guard");

    // Each event reported is shown, and answered (card, keypad) or acknowledged (log record)
    // by the very next request.
    QStringList expectedShown, bodies;
    QList<QByteArray> expectedFollowUps;
    int answers = 0, logRecords = 0;
    for (qsizetype i = 0; i < heard.size(); ++i) {
        if (heard[i].request != kPoll) continue;
        const QByteArray body = heard[i].reply.mid(3);
        const char tag = heard[i].reply.at(0);
        if (tag == 'a') continue;
        QVERIFY2(i + 1 < heard.size(), "the last event got no follow-up");
        const QByteArray next = heard[i + 1].request;
        if (tag == 'b' || tag == 't') {
            const QByteArray text = tag == 'b' ? body : "Tus ID: " + body;
            expectedShown << (tag == 'b' ? "Kart ID: " : "") + QString::fromLatin1(text);
            QCOMPARE(next, kAnswerHead + text);
            ++answers;
        } else {
            QCOMPARE(tag, 'd');
            expectedShown << "Log Data: " + QString::fromLatin1(body);
            QCOMPARE(next, QByteArray("o"));
            QVERIFY2(!bodies.contains(QString::fromLatin1(body)), body.constData());  // no repeat
            bodies << QString::fromLatin1(body);
            ++logRecords;
        }
    }
    QStringList eventsShown = shown;
    eventsShown.removeAll(QStringLiteral("Kart Yok"));
    eventsShown.removeAll(QStringLiteral("WAIT!"));
    QCOMPARE(eventsShown, expectedShown);

    // A card, a keypad code, the card's own log record (clock, "0": not on the card list, id)
    // and the two log records in the order they arose.
    QCOMPARE(answers, 2);
    QCOMPARE(expectedShown.count("Kart ID: 01020304"), 1);
    QCOMPARE(expectedShown.count("Tus ID: 4321"), 1);
    QCOMPARE(logRecords, 3);
    const qsizetype cardLog = bodies.indexOf(QRegularExpression("^\\d{14}001020304$"));
    QVERIFY2(cardLog >= 0, qPrintable(bodies.join(" | ")));
    bodies.removeAt(cardLog);
    QCOMPARE(bodies, (QStringList{"DOOR 1 OPEN", "DOOR 1 SHUT"}));

    const sim::TerminalCounters c = f.terminal->counters();
    QCOMPARE(c.answersReceived, 2);
    QCOMPARE(c.requestsByCode.value(17), 2);
    QCOMPARE(c.acknowledgements, 3);
    QCOMPARE(c.requestsByCode.value('o'), 3);
    QCOMPARE(c.eventsDelivered, 5);
    QCOMPARE(c.refusals, 0);
    QCOMPARE(f.terminal->records().logCount(), 0);
    QCOMPARE(f.terminal->records().queuedEvents(), 0);
    QCOMPARE(f.text("Text8"), QStringLiteral("Kart Yok"));
    QCOMPARE(f.console->state().monitorState, korvel::commands::MonitorState::Stopped);
    QVERIFY(f.window().control("Command4")->isEnabled());
    QVERIFY(f.messages.texts().isEmpty());
}

QTEST_MAIN(TestE2eMonitor)
#include "tst_e2e_monitor.moc"
