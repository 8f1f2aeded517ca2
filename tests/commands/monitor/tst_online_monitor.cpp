/*
 * Runs the online monitor against a scripted terminal: Command1 starts it, Command2 stops it and
 * Command52 sends "o". MonitorTerminal installs itself as the peer's responder. At each poll it
 * records what the window shows and runs the test's onPoll hook, then answers from its frame list;
 * when the list runs out it clicks stop itself, so every run ends. The tests expect the click on
 * Command1 to return only after the monitor has ended, and then check payloads, Text8,
 * MonitorState and the per-poll snapshots. Errors, a quit and a stop with nothing running must
 * each leave Text3 and Command4 enabled again.
 */
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <functional>

#include "console/Feedback.h"
#include "link/codec/FrameCodec.h"
#include "tests/support/ConsoleFixture.h"

using namespace korvel;
using console::colourOf;
using console::Feedback;
using testsupport::Chunk;
using testsupport::ConsoleFixture;

namespace {

// kPoll is the one-byte poll payload; kAnswerHead begins each answer record the console sends
// back, followed by the event's text.
const QByteArray kPoll(1, char(11));
const QByteArray kAnswerHead = QByteArray(1, char(17)) + "+11251726112006";

QByteArray fromTerminal(const QByteArray& payload) { return link::composeReply(150, payload); }

// The terminal at the far end while the monitor runs. Polls are answered in order from
// `frames` (an empty frame is silence); once they run out, "Online Stop" is pressed and the poll
// is answered "a". Answer records get "o"; anything else gets nothing. At each poll it notes
// what the window shows then, which is the outcome of the cycle before.
class MonitorTerminal {
public:
    struct Seen {
        QString text;
        QColor colour;
        korvel::commands::MonitorState monitorState;
        bool addressEnabled;
        bool portCloseEnabled;
    };

    // The responder lambda captures this, so the terminal must outlive every click made on the
    // fixture.
    MonitorTerminal(ConsoleFixture& f, QList<QByteArray> frames)
        : m_f(f), m_frames(std::move(frames)) {
        m_clock.start();
        f.peer->setResponder([this](const link::ReceivedRequest& r) { return respond(r); });
    }

    // onPoll runs after the poll's snapshot is taken, so anything it changes shows up in the next
    // poll's Seen entry, not this one.
    std::function<void(int poll)> onPoll;  // runs at each poll (1-based) before it is answered
    QList<Seen> seen;                      // one per poll
    // Milliseconds since construction, one entry for every request, including those that get no
    // reply.
    QList<qint64> arrivals;                // ms, one per request

private:
    QList<Chunk> respond(const link::ReceivedRequest& r) {
        arrivals << m_clock.elapsed();
        // Answer records are checked first and always get "o", whatever the event was.
        if (r.payload.startsWith(kAnswerHead)) return {Chunk{fromTerminal("o")}};
        // Other payloads, such as the bare "o" acknowledgement, get no reply at all.
        if (r.payload != kPoll) return {};
        // The snapshot is taken before answering, so the first entry shows the window's state at
        // start ("WAIT!") and each later one shows the previous cycle's result.
        seen << Seen{m_f.text("Text8"), m_f.background("Text8"), m_f.state().monitorState,
                     m_f.window().control("Text3")->isEnabled(),
                     m_f.window().control("Command4")->isEnabled()};
        if (onPoll) onPoll(int(seen.size()));
        if (m_next < m_frames.size()) {
            const QByteArray frame = m_frames[m_next++];
            // An empty frame returns no chunks, which the console meets as silence.
            return frame.isEmpty() ? QList<Chunk>{} : QList<Chunk>{Chunk{frame}};
        }
        // Stop is clicked before this poll is answered, so the monitor finishes the cycle with "a"
        // and then ends.
        m_f.click("Command2");
        return {Chunk{fromTerminal("a")}};
    }

    ConsoleFixture& m_f;
    QList<QByteArray> m_frames;
    qsizetype m_next = 0;
    QElapsedTimer m_clock;
};

// A failed QVERIFY here returns from this helper only; the calling test goes on with its own
// checks.
void verifyEndedAndReleased(ConsoleFixture& f) {
    QVERIFY(f.window().control("Text3")->isEnabled());
    QVERIFY(f.window().control("Command4")->isEnabled());
}

}  // namespace

// "Online Start", "Online Stop" and "SendOk" through the whole console and a pty.
class TestOnlineMonitor : public QObject {
    Q_OBJECT
private slots:
    void oneCycle_data();
    void oneCycle();
    void keepsPollingAndShowsEachEvent();
    void othersInertWhileMonitoring();
    void errorsEndMonitor_data();
    void errorsEndMonitor();
    void quitEndsMonitor();
    void stopWhenIdle();
    void sendOk_data();
    void sendOk();
};

// Each row is the answer to the first poll. Stop is clicked during that poll, so the cycle's
// follow-up is the only request after it.
void TestOnlineMonitor::oneCycle_data() {
    QTest::addColumn<QByteArray>("frame");  // the poll's answer; empty: silence
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("feedback");
    QTest::addColumn<QList<QByteArray>>("followUps");  // requests after the poll
    const int ok = int(Feedback::Accepted);
    QTest::newRow("a no card") << fromTerminal("a") << "Kart Yok" << ok << QList<QByteArray>{};
    // "b016ACB68E6" splits into the tag, two characters and the card id, which is shown after
    // "Kart ID: " and echoed after kAnswerHead; a shorter body leaves the id empty and sends the
    // bare head.
    QTest::newRow("b card") << fromTerminal("b016ACB68E6") << "Kart ID: 6ACB68E6" << ok
                            << QList<QByteArray>{kAnswerHead + "6ACB68E6"};
    QTest::newRow("b three characters")
        << fromTerminal("b01") << "Kart ID: " << ok << QList<QByteArray>{kAnswerHead};
    QTest::newRow("b tag alone") << fromTerminal("b") << "Kart ID: " << ok
                                 << QList<QByteArray>{kAnswerHead};
    QTest::newRow("b body in code page 1254")
        << fromTerminal("b01\xDE\xFD") << QString::fromUtf8("Kart ID: Şı") << ok
        << QList<QByteArray>{kAnswerHead + "\xDE\xFD"};
    // A keypad answer record carries the whole shown text "Tus ID: 1234", while a card answer
    // carries only the id.
    QTest::newRow("t keypad") << fromTerminal("t991234") << "Tus ID: 1234" << ok
                              << QList<QByteArray>{kAnswerHead + "Tus ID: 1234"};
    // A log record is acknowledged with a bare "o", which the terminal does not answer.
    QTest::newRow("d log record") << fromTerminal("d01LOG0001") << "Log Data: LOG0001" << ok
                                  << QList<QByteArray>{"o"};
    QTest::newRow("e clock fault")
        << fromTerminal("e00xyz") << "Saat Bozuk" << ok << QList<QByteArray>{};
    // An unknown tag, including an upper-case "B", is refused with ERROR_2001 and gets no
    // follow-up.
    QTest::newRow("unknown tag") << fromTerminal("x016ACB68E6") << "ERROR_2001"
                                 << int(Feedback::Refused) << QList<QByteArray>{};
    QTest::newRow("tags are case-sensitive") << fromTerminal("B016ACB68E6") << "ERROR_2001"
                                             << int(Feedback::Refused) << QList<QByteArray>{};
    QTest::newRow("silence") << QByteArray() << "ERROR_2000" << int(Feedback::LinkError)
                             << QList<QByteArray>{};
    // A reply from address 151 is a link error, shown as ERROR_2002.
    QTest::newRow("other terminal") << link::composeReply(151, "b016ACB68E6") << "ERROR_2002"
                                    << int(Feedback::LinkError) << QList<QByteArray>{};
}

// "Online Stop" pressed while the first poll waits: that cycle ends with its follow-up, and
// then the monitor ends.
void TestOnlineMonitor::oneCycle() {
    QFETCH(QByteArray, frame);
    QFETCH(QString, text);
    QFETCH(int, feedback);
    QFETCH(QList<QByteArray>, followUps);
    ConsoleFixture f;
    MonitorTerminal terminal(f, {frame});
    terminal.onPoll = [&](int poll) {
        if (poll == 1) f.click("Command2");
    };
    f.click("Command1");
    // Only one poll is sent, because stop was clicked during it.
    QCOMPARE(f.peer->payloads(), QList<QByteArray>{kPoll} + followUps);
    QCOMPARE(f.text("Text8"), text);
    QCOMPARE(f.background("Text8"), colourOf(Feedback(feedback)));
    QCOMPARE(f.state().monitorState, korvel::commands::MonitorState::Stopped);
    verifyEndedAndReleased(f);
    QVERIFY(f.messages.texts().isEmpty());
}

// Every kind of event in one run: the monitor goes on after each, polls again at once, and the
// frames on the wire are exactly the polls, answers and the acknowledgement.
void TestOnlineMonitor::keepsPollingAndShowsEachEvent() {
    ConsoleFixture f;
    // Text27 holds the time-out; it has to stay well apart from the pause checked at the end of
    // the test.
    f.setText("Text27", "1500");
    MonitorTerminal terminal(
        f, {fromTerminal("a"), fromTerminal("b01ABCD"), fromTerminal("t011234"),
            fromTerminal("d01LOG7"), fromTerminal("e"), fromTerminal("q"), QByteArray()});
    f.click("Command1");

    using S = std::pair<QString, Feedback>;
    const QList<S> expected = {
        {"WAIT!", Feedback::Pending},           {"Kart Yok", Feedback::Accepted},
        {"Kart ID: ABCD", Feedback::Accepted},  {"Tus ID: 1234", Feedback::Accepted},
        {"Log Data: LOG7", Feedback::Accepted}, {"Saat Bozuk", Feedback::Accepted},
        {"ERROR_2001", Feedback::Refused},      {"ERROR_2000", Feedback::LinkError},
    };
    QCOMPARE(terminal.seen.size(), expected.size());
    for (qsizetype i = 0; i < expected.size(); ++i) {
        const auto& seen = terminal.seen[i];
        QCOMPARE(seen.text, expected[i].first);
        QCOMPARE(seen.colour, colourOf(expected[i].second));
        QCOMPARE(seen.monitorState, korvel::commands::MonitorState::Running);
        QVERIFY(!seen.addressEnabled);
        QVERIFY(!seen.portCloseEnabled);
    }
    QCOMPARE(f.text("Text8"), QStringLiteral("Kart Yok"));

    // Eight polls in all. Only the card, keypad and log events add a request after their poll; the
    // clock fault, the unknown "q", silence and the last "a" add none.
    const QList<QByteArray> payloads = {kPoll,
                                        kPoll,
                                        kAnswerHead + "ABCD",
                                        kPoll,
                                        kAnswerHead + "Tus ID: 1234",
                                        kPoll,
                                        "o",
                                        kPoll,
                                        kPoll,
                                        kPoll,
                                        kPoll};
    QCOMPARE(f.peer->payloads(), payloads);
    QByteArray wire;
    // The wire must hold exactly these payloads, each framed to address 150, with nothing between
    // them.
    for (const QByteArray& p : payloads) wire += link::composeRequest(150, p);
    QCOMPARE(f.peer->received(), wire);

    // No reply is awaited after "o": the next poll follows the 50 ms pause, not the time-out.
    const qsizetype ack = payloads.indexOf("o");
    const qint64 gap = terminal.arrivals[ack + 1] - terminal.arrivals[ack];
    // The lower bound leaves timer slack under the 50 ms pause; the upper bound shows the console
    // did not wait for a reply.
    QVERIFY2(gap >= 40 && gap < 750, qPrintable(QString::number(gap)));
    QCOMPARE(f.state().monitorState, korvel::commands::MonitorState::Stopped);
    verifyEndedAndReleased(f);
    QVERIFY(f.messages.texts().isEmpty());
}

// Clicks while a poll waits: every other device command, "SendOk" and a second "Online Start"
// send nothing and change nothing.
void TestOnlineMonitor::othersInertWhileMonitoring() {
    ConsoleFixture f;
    // Result fields of other commands and one card field; their texts and colours are recorded
    // before the run to compare afterwards.
    const char* watched[] = {"Text1", "Text2", "Text50", "Text51", "Text53", "Text68", "Text49"};
    QStringList texts;
    QList<QColor> colours;
    for (const char* name : watched) {
        texts << f.text(name);
        colours << f.background(name);
    }
    MonitorTerminal terminal(f, {fromTerminal("a")});
    terminal.onPoll = [&](int poll) {
        if (poll != 1) return;
        // The list includes Command1 (a second start) and Command52 ("SendOk"), as well as every
        // other device command.
        for (const char* b : {"Command1", "Command52", "Command5", "Command6", "Command14",
                              "Command20", "Command40", "Command29", "Command36", "Command30",
                              "Command35", "Command34", "Command33", "Command19", "Command41"})
            f.click(b);
        f.click("Command2");
    };
    f.click("Command1");
    // Only the one poll goes out, since its "a" answer needs no follow-up and the clicks sent
    // nothing.
    QCOMPARE(f.peer->payloads(), QList<QByteArray>{kPoll});
    for (qsizetype i = 0; i < qsizetype(std::size(watched)); ++i) {
        QCOMPARE(f.text(watched[i]), texts[i]);
        QCOMPARE(f.background(watched[i]), colours[i]);
    }
    QCOMPARE(f.text("Text8"), QStringLiteral("Kart Yok"));
    QVERIFY(f.messages.texts().isEmpty());
}

void TestOnlineMonitor::errorsEndMonitor_data() {
    QTest::addColumn<bool>("portOpen");
    QTest::addColumn<QString>("address");
    QTest::addColumn<int>("badTimeoutAtPoll");  // 0: never
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("polls");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("feedback");
    // A closed port ends the monitor before any poll, and Text8 keeps the "WAIT!" set on start.
    QTest::newRow("port closed") << false << "150" << 0
                                 << QString::fromUtf8("8018istenen port açık değil") << 0 << "WAIT!"
                                 << int(Feedback::Pending);
    // Text27 is broken during poll 2, and poll 2 is still answered; the error comes when the next
    // cycle reads the time-out, so two polls are sent and Text8 shows poll 2's "Kart Yok".
    QTest::newRow("time-out text broken while running")
        << true << "150" << 2 << QString::fromUtf8("13başka bişi port") << 2 << "Kart Yok"
        << int(Feedback::Accepted);
    // Address 4 is outside the range the message gives, so no poll is sent.
    QTest::newRow("address refused")
        << true << "4" << 0 << QString::fromUtf8("Adres değeri 5 - 255 aralığında olmalıdır.") << 0
        << "WAIT!" << int(Feedback::Pending);
}

// A run-time error (or a refused address) ends the monitor at once: one message, MonitorState
// 50, the controls released, Text8 as it was, and other commands work again.
void TestOnlineMonitor::errorsEndMonitor() {
    QFETCH(bool, portOpen);
    QFETCH(QString, address);
    QFETCH(int, badTimeoutAtPoll);
    QFETCH(QString, message);
    QFETCH(int, polls);
    QFETCH(QString, text);
    QFETCH(int, feedback);
    ConsoleFixture f(portOpen);
    f.setText("Text3", address);
    MonitorTerminal terminal(f, {fromTerminal("a"), fromTerminal("a"), fromTerminal("a")});
    terminal.onPoll = [&](int poll) {
        // Polls count from 1, so a value of 0 never matches.
        if (poll == badTimeoutAtPoll) f.setText("Text27", "x");
    };
    f.click("Command1");
    QCOMPARE(f.messages.texts(), QStringList{message});
    QCOMPARE(f.state().monitorState, korvel::commands::MonitorState::Failed);
    QCOMPARE(f.peer->requests().size(), polls);
    QCOMPARE(f.text("Text8"), text);
    QCOMPARE(f.background("Text8"), colourOf(Feedback(feedback)));
    verifyEndedAndReleased(f);

    // A numeric time-out is put back, because the broken-time-out row may have left "x" in Text27.
    f.setText("Text27", "300");
    f.click("Command30");  // "Tüm Kart Sil" is no longer inert
    // A non-empty Text50 shows that the command ran.
    QVERIFY(!f.text("Text50").isEmpty());
}

void TestOnlineMonitor::quitEndsMonitor() {
    ConsoleFixture f;
    // A long time-out makes the silent poll wait far longer than the 10 s bound checked below, so
    // only the quit can end it in time.
    f.setText("Text27", "30000");
    QSignalSpy quit(f.console.get(), &app::Console::quitRequested);
    MonitorTerminal terminal(f, {QByteArray()});
    // The timer fires 100 ms into the wait for the silent answer, so the quit arrives while the
    // poll is pending; it can only fire if the wait keeps the event loop running.
    terminal.onPoll = [&](int) { QTimer::singleShot(100, [&] { f.click("Command17"); }); };
    QElapsedTimer clock;
    clock.start();
    f.click("Command1");
    QVERIFY2(clock.elapsed() < 10000, "the monitor did not end when the console quit");
    QCOMPARE(quit.count(), 1);
    // Just the one poll: the quit ends the monitor without a stop click or another cycle.
    QCOMPARE(f.peer->payloads(), QList<QByteArray>{kPoll});
    QVERIFY(f.messages.texts().isEmpty());
}

void TestOnlineMonitor::stopWhenIdle() {
    ConsoleFixture f;
    // Stop with nothing running sends nothing, leaves Text8 empty and sets no state other than
    // Stopped.
    f.click("Command2");
    QCOMPARE(f.state().monitorState, korvel::commands::MonitorState::Stopped);
    QVERIFY(f.peer->received().isEmpty());
    QCOMPARE(f.text("Text8"), QString());
}

void TestOnlineMonitor::sendOk_data() {
    QTest::addColumn<bool>("portOpen");
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("message");  // empty: none
    QTest::newRow("sent") << true << "150" << QString();
    QTest::newRow("port closed") << false << "150" << QString::fromUtf8("8018Port açık değil");
    QTest::newRow("address not a number") << true << "x" << QStringLiteral("13HATA!");
}

// "SendOk" sends the one character "o" (code 111) and reads no reply.
void TestOnlineMonitor::sendOk() {
    QFETCH(bool, portOpen);
    QFETCH(QString, address);
    QFETCH(QString, message);
    ConsoleFixture f(portOpen);
    // With the port open, Command5 first runs against a queued "o" and must show "OK..."; the
    // records are then cleared, so only SendOk's bytes are compared below.
    if (portOpen) {
        f.reply("o");
        f.click("Command5");
        QCOMPARE(f.text("Text1"), QStringLiteral("OK..."));
        f.peer->clearRecords();
    }
    // "x" is not a number, so SendOk ends with "13HATA!" and writes nothing.
    f.setText("Text3", address);
    f.click("Command52");
    if (message.isEmpty()) {
        // Exactly one framed "o" to address 150 goes out, with no wait for a reply.
        QCOMPARE(f.peer->received(), link::composeRequest(150, "o"));
        QVERIFY(f.messages.texts().isEmpty());
    } else {
        QCOMPARE(f.messages.texts(), QStringList{message});
        QVERIFY(f.peer->received().isEmpty());
    }
}

QTEST_MAIN(TestOnlineMonitor)
#include "tst_online_monitor.moc"
