// The bus monitor over three terminals: every event once, answered or acknowledged once; a
// remote decision in time or the fallback; a terminal that stops answering is lost once and back
// once; stops by count and by signal; the waits between attempts to reopen a port.
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <csignal>
#include <functional>
#include <thread>

#include "host/Backoff.h"
#include "host/BusMonitor.h"
#include "host/RemoteDecision.h"
#include "host/StopSignals.h"
#include "protocol/PollReply.h"
#include "sim/CardMemory.h"
#include "tests/host/TerminalsPeer.h"
#include "tests/support/LinkFixture.h"

using namespace korvel;
using namespace korvel::host;
using testsupport::LinkFixture;
using testsupport::SimLink;

namespace {

// The simulator's 150 and two more terminals on its line.
struct ThreeTerminals : SimLink {
    ThreeTerminals() {
        t151 = bus.addTerminal(151);
        t152 = bus.addTerminal(152);
    }
    MonitorOptions options() const {
        MonitorOptions o;
        o.addresses = {150, 151, 152};
        o.timeoutMs = 200;
        return o;
    }
    sim::Terminal* t151 = nullptr;
    sim::Terminal* t152 = nullptr;
};

QString key(const MonitorEvent& e) {
    return QStringLiteral("%1 %2 %3")
        .arg(e.address)
        .arg(QLatin1String(eventKindName(e.kind)))
        .arg(QString::fromLatin1(e.body));
}

// The steps a test takes part in, each optional.
struct Hooks : MonitorHandler {
    std::function<bool(const MonitorEvent&)> stored;
    std::function<void(const MonitorEvent&)> event;
    std::function<QByteArray(const MonitorEvent&, const QByteArray&)> answer;
    std::function<bool(const RoundInfo&)> round;
    std::function<bool(const MonitorEvent&)> acknowledge;

    bool record(const MonitorEvent& e, QString*) override { return !stored || stored(e); }
    bool mayAcknowledge(const MonitorEvent& e) override { return !acknowledge || acknowledge(e); }
    void onEvent(const MonitorEvent& e) override {
        if (event) event(e);
    }
    QByteArray answerRecord(const MonitorEvent& e, const QByteArray& record) override {
        return answer ? answer(e, record) : record;
    }
    bool roundDone(const RoundInfo& r) override { return !round || round(r); }
};

// Ends the run at the first round in which every terminal had nothing to report.
bool untilQuiet(const RoundInfo& round) {
    for (const PollAnswer a : round.answers)
        if (a != PollAnswer::Nothing) return true;
    return false;
}

}  // namespace

class TestBusMonitor : public QObject {
    Q_OBJECT
private slots:
    void everyEventOnceAnsweredOnce_data();
    void everyEventOnceAnsweredOnce();
    void remoteDecisionOrFallback_data();
    void remoteDecisionOrFallback();
    void logLeftWithTerminalUntilKept();
    void silentTerminalLostOnceBackOnce();
    void givenUpOnlyOverATimeout_data();
    void givenUpOnlyOverATimeout();
    void countEndsAfterThatManyPolls();
    void intervalBetweenPollsOfOneTerminal();
    void pollAgainAfterRecord_data();
    void pollAgainAfterRecord();
    void signalStopsAfterPollInFlight();
    void backoffWaits_data();
    void backoffWaits();
};

void TestBusMonitor::everyEventOnceAnsweredOnce_data() {
    QTest::addColumn<QByteArray>("answerText");  // empty: the window's texts
    QTest::newRow("window texts") << QByteArray();
    QTest::newRow("answer text") << QByteArray("HOSGELDINIZ");
}

void TestBusMonitor::everyEventOnceAnsweredOnce() {
    QFETCH(QByteArray, answerText);
    ThreeTerminals f;
    f.terminal->presentCard(sim::CardMemory(QByteArray::fromHex("6ACB68E6")));
    f.terminal->addLogRecord("L150-1");
    f.t151->typeKeypad("4321");
    f.t152->addLogRecord("L152-1");
    f.t152->addLogRecord("L152-2");
    MonitorOptions options = f.options();
    if (!answerText.isEmpty()) options.answerText = answerText;
    BusMonitor monitor(*f.port, *f.link, options);
    Hooks hooks;
    monitor.setHandler(&hooks);
    QStringList events;
    hooks.event = [&](const MonitorEvent& e) {
        QVERIFY(e.timeMs > 0);
        // The card also writes a log record: clock digits, list flag, id; only its end is fixed.
        events << (e.kind == EventKind::Log && e.body.endsWith("06ACB68E6") ? "150 log <card>"
                                                                            : key(e));
    };
    hooks.round = untilQuiet;
    const MonitorSummary s = monitor.run();

    events.sort();
    QCOMPARE(events, QStringList({"150 card 6ACB68E6", "150 log <card>", "150 log L150-1",
                                  "151 keypad 4321", "152 log L152-1", "152 log L152-2"}));
    QCOMPARE(f.terminal->counters().answersReceived, 1);
    QCOMPARE(f.terminal->counters().acknowledgements, 2);
    QCOMPARE(f.t151->counters().answersReceived, 1);
    QCOMPARE(f.t152->counters().acknowledgements, 2);
    QCOMPARE(f.terminal->records().logCount() + f.t152->records().logCount(), 0);
    const QByteArray cardText = answerText.isEmpty() ? QByteArray("6ACB68E6") : answerText;
    const QByteArray keyText = answerText.isEmpty() ? QByteArray("Tus ID: 4321") : answerText;
    QCOMPARE(f.terminal->lastAnswer(), protocol::answerRecord(cardText));
    QCOMPARE(f.t151->lastAnswer(), protocol::answerRecord(keyText));
    QVERIFY(f.oneRequestAtATime());

    QCOMPARE(s.eventsByKind.value("log"), 4);
    QCOMPARE(s.eventsByKind.value("card"), 1);
    QCOMPARE(s.terminals.size(), 3);
    qint64 polls = 0;
    for (const TerminalStats& t : s.terminals) {
        polls += t.polls;
        QVERIFY(t.rttP50Ms > 0 && t.rttP50Ms <= t.rttP95Ms && t.rttP95Ms <= t.rttP99Ms);
        QVERIFY(t.failures.isEmpty());
    }
    QCOMPARE(polls, s.polls);
    QVERIFY(s.pollsPerSecond > 0);
}

void TestBusMonitor::remoteDecisionOrFallback_data() {
    QTest::addColumn<int>("giveAfterMs");  // -1: never
    QTest::addColumn<qint64>("seq");       // the event the decision names; the card's is 1
    QTest::addColumn<QByteArray>("shown");
    QTest::newRow("in time") << 40 << qint64(1) << QByteArray("GIRIS SERBEST");
    QTest::newRow("too late: the fallback") << 600 << qint64(1) << QByteArray("6ACB68E6");
    QTest::newRow("never: the fallback") << -1 << qint64(1) << QByteArray("6ACB68E6");
    QTest::newRow("another event: the fallback") << 40 << qint64(2) << QByteArray("6ACB68E6");
}

// A host that decides a card's answer elsewhere: the card is stored, then the bus thread waits
// in answerRecord, at most 300 ms, for a decision given from another thread. A decision for this
// event within the wait is what the terminal gets; otherwise the policy's record goes out once,
// and a decision after the wait is dropped.
void TestBusMonitor::remoteDecisionOrFallback() {
    QFETCH(int, giveAfterMs);
    QFETCH(qint64, seq);
    QFETCH(QByteArray, shown);
    ThreeTerminals f;
    f.terminal->presentCard(sim::CardMemory(QByteArray::fromHex("6ACB68E6")));
    MonitorOptions options = f.options();
    options.addresses = {150};
    BusMonitor monitor(*f.port, *f.link, options);
    Hooks hooks;
    monitor.setHandler(&hooks);
    RemoteDecision decision;
    std::thread remote;
    bool taken = false;
    QStringList order;
    hooks.stored = [&](const MonitorEvent& e) {
        order << QStringLiteral("stored ") + QLatin1String(eventKindName(e.kind));
        // The remote side hears of the card once it is stored, and answers after its delay.
        if (e.kind == EventKind::Card && giveAfterMs >= 0)
            remote = std::thread([&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(giveAfterMs));
                taken = decision.give(150, seq, protocol::answerRecord("GIRIS SERBEST"));
            });
        return true;
    };
    hooks.answer = [&](const MonitorEvent& e, const QByteArray& fallback) {
        order << QStringLiteral("asked ") + QString::fromLatin1(e.body);
        return decision.await(e.address, 1, QDeadlineTimer(300)).value_or(fallback);
    };
    hooks.round = untilQuiet;
    monitor.run();
    if (remote.joinable()) remote.join();

    QCOMPARE(order.mid(0, 2), QStringList({"stored card", "asked 6ACB68E6"}));
    QCOMPARE(f.terminal->counters().answersReceived, 1);
    QCOMPARE(f.terminal->lastAnswer(), protocol::answerRecord(shown));
    QCOMPARE(taken, shown == "GIRIS SERBEST");
}

// 151 stops answering for its 3rd to 7th polls: lost after three failures, then polled only once
// per back-off while the others go on, back at its first answer; reported once each.
// A host that cannot keep a log record now leaves it unacknowledged: the terminal keeps it and
// reports it again, while a card is answered all the same; once kept it is acknowledged once.
void TestBusMonitor::logLeftWithTerminalUntilKept() {
    ThreeTerminals f;
    f.terminal->addLogRecord("L150-1");
    f.t151->typeKeypad("4321");
    BusMonitor monitor(*f.port, *f.link, f.options());
    Hooks hooks;
    monitor.setHandler(&hooks);
    int offers = 0;
    hooks.acknowledge = [&](const MonitorEvent& e) {
        [&] { QCOMPARE(e.body, QByteArray("L150-1")); }();
        return ++offers > 3;
    };
    QStringList events;
    hooks.event = [&](const MonitorEvent& e) { events << key(e); };
    hooks.round = untilQuiet;
    monitor.run();
    QCOMPARE(offers, 4);
    events.sort();
    QCOMPARE(events, QStringList({"150 log L150-1", "151 keypad 4321"}));
    QCOMPARE(f.terminal->counters().acknowledgements, 1);
    QCOMPARE(f.terminal->records().logCount(), 0);
    QCOMPARE(f.t151->counters().answersReceived, 1);
}

void TestBusMonitor::silentTerminalLostOnceBackOnce() {
    LinkFixture f;
    testsupport::TerminalsPeer peer;
    for (int a : {150, 151, 152}) peer.add(a);
    peer.silent = [](int address, int n) { return address == 151 && n >= 3 && n <= 7; };
    peer.attach(*f.peer);
    MonitorOptions options;
    options.addresses = {150, 151, 152};
    options.timeoutMs = 30;
    options.backoffMs = 150;
    BusMonitor monitor(*f.port, *f.link, options);
    Hooks hooks;
    monitor.setHandler(&hooks);
    QStringList events;
    qint64 othersPollsWhileLost = 0;
    hooks.event = [&](const MonitorEvent& e) {
        events << key(e).trimmed();
        if (e.kind == EventKind::Back) monitor.stop();
    };
    hooks.round = [&](const RoundInfo& round) {
        if (round.lost.contains(151)) othersPollsWhileLost += 2;
        return true;
    };
    const MonitorSummary s = monitor.run();

    QCOMPARE(events, QStringList({"151 lost", "151 back"}));
    QCOMPARE(peer.requests[151], 8);
    QCOMPARE(s.terminals[1].failures.value(2000), 5);
    // The bus's count is its terminals' (a loaded machine may make 150 or 152 miss the short
    // time-out once too; their misses count where they happened, never twice).
    int byTerminal = 0;
    for (const auto& t : s.terminals) byTerminal += t.failures.value(2000);
    QCOMPARE(s.failuresByCode.value(2000), byTerminal);
    // Four polls of 151 fell in the lost time; the others went on at full speed meanwhile.
    QVERIFY2(othersPollsWhileLost > 20, qPrintable(QString::number(othersPollsWhileLost)));
}

void TestBusMonitor::givenUpOnlyOverATimeout_data() {
    QTest::addColumn<QByteArray>("garbage");
    QTest::addColumn<int>("seen");
    QTest::newRow("silence") << QByteArray() << int(FailureSeen::Silence);
    QTest::newRow("bytes that are no frame")
        << QByteArray("\x55\x55\x55\x55\x55\x55\x55\x55\x55\x55", 10)
        << int(FailureSeen::NotAFrame);
}

// From its 3rd poll on, 151 answers nothing or bytes that are no frame. Failures that come fast
// (garbage is judged at once) do not give it up before one time-out has passed since the first;
// the lost event carries what was seen, and so does the summary.
void TestBusMonitor::givenUpOnlyOverATimeout() {
    QFETCH(QByteArray, garbage);
    QFETCH(int, seen);
    LinkFixture f;
    testsupport::TerminalsPeer peer;
    peer.add(151);
    peer.silent = [](int, int n) { return n >= 3; };
    peer.garbled = [&](int, int n) { return n >= 3 ? garbage : QByteArray(); };
    peer.attach(*f.peer);
    MonitorOptions options;
    options.addresses = {151};
    options.timeoutMs = 150;
    options.backoffMs = 10000;
    BusMonitor monitor(*f.port, *f.link, options);
    Hooks hooks;
    monitor.setHandler(&hooks);
    QList<MonitorEvent> events;
    // Timed from the last good answer, before the first failed poll went out: the monitor starts
    // its own count when that poll has ended, so this clock never reads less than the monitor's.
    QElapsedTimer sinceLastAnswer;
    int polls = 0;
    hooks.round = [&](const RoundInfo& round) {
        if (++polls == 2) sinceLastAnswer.start();
        return round.lost.isEmpty();
    };
    qint64 lostAfterMs = 0;
    hooks.event = [&](const MonitorEvent& e) {
        events << e;
        lostAfterMs = sinceLastAnswer.elapsed();
    };
    const MonitorSummary s = monitor.run();

    QCOMPARE(events.size(), 1);
    QCOMPARE(events[0].kind, EventKind::Lost);
    QCOMPARE(events[0].body, garbage);
    QVERIFY2(lostAfterMs >= options.timeoutMs, qPrintable(QString::number(lostAfterMs)));
    QCOMPARE(int(s.terminals[0].lastFailure), seen);
    QVERIFY(s.terminals[0].streak >= options.lostAfter);
    QVERIFY(s.terminals[0].streakMs >= options.timeoutMs);
    // Every garbled reply was followed by a quiet line: no request went out into its bytes.
    if (!garbage.isEmpty())
        QVERIFY(s.terminals[0].streak <= options.timeoutMs / QuietLine::gapMs(options.baud) + 2);
}

// With an interval each terminal's polls start at least that far apart, and the rounds in between
// wait instead of spinning: a third of a second at 100 ms is at most four polls per terminal.
void TestBusMonitor::intervalBetweenPollsOfOneTerminal() {
    ThreeTerminals f;
    MonitorOptions options = f.options();
    options.intervalMs = 100;
    options.durationMs = 330;
    BusMonitor monitor(*f.port, *f.link, options);
    Hooks hooks;
    monitor.setHandler(&hooks);
    int rounds = 0;
    hooks.round = [&](const RoundInfo&) { return ++rounds < 1000; };
    const MonitorSummary s = monitor.run();
    for (const TerminalStats& t : s.terminals)
        QVERIFY2(t.polls >= 1 && t.polls <= 4, qPrintable(QString::number(t.polls)));
    QVERIFY2(rounds < 50, qPrintable(QString::number(rounds)));
}

void TestBusMonitor::pollAgainAfterRecord_data() {
    QTest::addColumn<bool>("again");
    QTest::addColumn<int>("logs150");
    QTest::addColumn<int>("logs151");
    QTest::addColumn<int>("durationMs");  // ends a row whose logs are not meant to drain
    QTest::addColumn<QList<qint64>>("polls");  // of 150, 151, 152
    // One poll per record, the two backlogs side by side in the same rounds; 151 once more to
    // find it empty; 152, with nothing, once in the minute's interval.
    QTest::newRow("on: backlogs drain side by side") << true << 30 << 10 << 20000
                                                     << QList<qint64>{30, 11, 1};
    QTest::newRow("off: the interval paces every poll") << false << 30 << 10 << 300
                                                        << QList<qint64>{1, 1, 1};
    QTest::newRow("on, nothing stored: paced") << true << 0 << 0 << 300 << QList<qint64>{1, 1, 1};
}

// With the switch a terminal that delivered a record is polled again in the next round, so a
// backlog drains one record per round whatever the interval; without it (the console's and the
// command line's monitor) every poll waits the interval as before.
void TestBusMonitor::pollAgainAfterRecord() {
    QFETCH(bool, again);
    QFETCH(int, logs150);
    QFETCH(int, logs151);
    QFETCH(int, durationMs);
    QFETCH(QList<qint64>, polls);
    ThreeTerminals f;
    if (logs150) QVERIFY(f.terminal->addLogRecords(logs150));
    if (logs151) QVERIFY(f.t151->addLogRecords(logs151));
    MonitorOptions options = f.options();
    options.intervalMs = 60000;
    options.durationMs = durationMs;
    options.pollAgainAfterRecord = again;
    BusMonitor monitor(*f.port, *f.link, options);
    Hooks hooks;
    monitor.setHandler(&hooks);
    QList<RoundInfo> rounds;
    hooks.round = [&](const RoundInfo& r) {
        rounds << r;
        return !again || !logs150 ||
               f.terminal->records().logCount() + f.t151->records().logCount() > 0;
    };
    const MonitorSummary s = monitor.run();
    QList<qint64> counted;
    for (const TerminalStats& t : s.terminals) counted << t.polls;
    QCOMPARE(counted, polls);
    if (!again) return;
    QCOMPARE(f.terminal->records().logCount(), 0);
    QCOMPARE(f.t151->records().logCount(), 0);
    // Every round while 151 had records polled both backlogs: neither took the other's turn.
    for (int i = 0; i < logs151; ++i) {
        QVERIFY2(rounds[i].answers.value(150) == PollAnswer::Event, qPrintable(QString::number(i)));
        QVERIFY2(rounds[i].answers.value(151) == PollAnswer::Event, qPrintable(QString::number(i)));
    }
}

void TestBusMonitor::countEndsAfterThatManyPolls() {
    ThreeTerminals f;
    MonitorOptions options = f.options();
    options.maxPolls = 10;
    BusMonitor monitor(*f.port, *f.link, options);
    const MonitorSummary s = monitor.run();
    QCOMPARE(s.polls, 10);
    QCOMPARE(f.terminal->counters().requestsByCode.value(11), 4);
    QCOMPARE(f.t151->counters().requestsByCode.value(11), 3);
    QCOMPARE(f.t152->counters().requestsByCode.value(11), 3);
}

// SIGINT through the self-pipe: the poll in flight ends normally, nothing after it goes out. A
// second StopSignals at the same time reports that it could not be set up.
void TestBusMonitor::signalStopsAfterPollInFlight() {
    ThreeTerminals f;
    StopSignals stopSignals;
    QVERIFY(stopSignals.installed());
    {
        // A second one cannot catch the signals too, and says why instead of failing silently.
        const StopSignals second;
        QVERIFY(!second.installed());
        QVERIFY(!second.error().isEmpty());
    }
    BusMonitor monitor(*f.port, *f.link, f.options());
    Hooks hooks;
    monitor.setHandler(&hooks);
    QSignalSpy spy(&stopSignals, &StopSignals::stopRequested);
    QObject::connect(&stopSignals, &StopSignals::stopRequested, [&] { monitor.stop(); });
    int rounds = 0;
    hooks.round = [&](const RoundInfo&) {
        if (++rounds == 5) ::raise(SIGINT);
        return true;
    };
    const MonitorSummary s = monitor.run();
    QCOMPARE(spy.size(), 1);
    QCOMPARE(spy[0][0].toInt(), SIGINT);
    QVERIFY(s.polls >= 15);
    const int polled = f.terminal->counters().requestsByCode.value(11) +
                       f.t151->counters().requestsByCode.value(11) +
                       f.t152->counters().requestsByCode.value(11);
    QCOMPARE(polled, int(s.polls));
    QVERIFY(f.oneRequestAtATime());
}

void TestBusMonitor::backoffWaits_data() {
    QTest::addColumn<int>("firstMs");
    QTest::addColumn<int>("capMs");
    QTest::addColumn<QList<int>>("waits");
    QTest::newRow("doubling up to the cap")
        << 1000 << 10000 << QList<int>{1000, 2000, 4000, 8000, 10000, 10000};
    QTest::newRow("the cap between two doublings") << 1000 << 1500 << QList<int>{1000, 1500, 1500};
    QTest::newRow("no cap above the first: every wait the same")
        << 1000 << 0 << QList<int>{1000, 1000, 1000};
    // Doubling would overflow: the cap instead.
    QTest::newRow("from over half the largest int")
        << INT_MAX / 2 + 1 << INT_MAX << QList<int>{INT_MAX / 2 + 1, INT_MAX, INT_MAX};
}

// The waits between failed attempts grow from the first to the cap and no further; a success
// starts them again from the first.
void TestBusMonitor::backoffWaits() {
    QFETCH(int, firstMs);
    QFETCH(int, capMs);
    QFETCH(QList<int>, waits);
    host::Backoff backoff(firstMs, capMs);
    QList<int> seen;
    for (qsizetype i = 0; i < waits.size(); ++i) seen << backoff.next();
    QCOMPARE(seen, waits);
    backoff.reset();
    QCOMPARE(backoff.next(), firstMs);
}

QTEST_GUILESS_MAIN(TestBusMonitor)
#include "tst_bus_monitor.moc"
