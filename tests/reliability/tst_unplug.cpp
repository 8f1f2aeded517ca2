#include <time.h>

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include "link/codec/FrameCodec.h"
#include "tests/support/ConsoleFixture.h"

using namespace korvel;
using testsupport::Chunk;
using testsupport::PluggableConsole;

namespace {

const QByteArray kPoll(1, char(11));

enum class When {
    InWait,        // the far end vanishes while a request waits for its reply
    BetweenPolls,  // ... right after a poll's reply, before the monitor's next cycle
};

// Every request waits in silence: the wait can only end by the device's failure.
void answerNothing(PluggableConsole& f) {
    f.peer->setResponder([](const link::ReceivedRequest&) { return QList<Chunk>{}; });
}

// Pulls the device out when the `request`th request from now has arrived, inside its wait.
void unplugAtRequest(PluggableConsole& f, int request) {
    const qsizetype at = f.peer->requests().size() + request;
    QObject::connect(f.peer.get(), &testsupport::ScriptedPeer::requestReceived, f.peer.get(),
                     [&f, at] {
                         if (f.peer->requests().size() != at) return;
                         QTimer::singleShot(30, f.console.get(), [&f] { f.unplug(); });
                     });
}

// The device is back: "Port Ac" opens it without a message and "Kontrol" is answered.
void verifyWorksAgain(PluggableConsole& f) {
    const qsizetype shown = f.messages.texts().size();
    f.plugIn();
    f.click("Command3");
    QCOMPARE(f.messages.texts().size(), shown);
    QVERIFY(f.console->port().isOpen());
    f.click("Command5");
    QCOMPARE(f.window().text(QStringLiteral("Text1")), QStringLiteral("OK..."));
    QCOMPARE(f.peer->requests().size(), 1);
}

// Processor time this process has used, in ms.
qint64 processorMs() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return qint64(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

}  // namespace

// The far end of the line vanishes (a USB adapter pulled out): the console closes the port on
// the first read error, shows it once, ends what was running, and opens the device again once
// it is back.
class TestUnplug : public QObject {
    Q_OBJECT
private slots:
    void duringCommandWait_data();
    void duringCommandWait();
    void duringMonitoring_data();
    void duringMonitoring();
    void whileIdle();
    void twentyCyclesKeepDescriptors();
};

void TestUnplug::duringCommandWait_data() {
    QTest::addColumn<QByteArray>("button");
    QTest::addColumn<QString>("message");
    QTest::newRow("Kontrol") << QByteArray("Command5") << QString::fromUtf8("8020HATA!");
    QTest::newRow("Ara") << QByteArray("Command40") << QString::fromUtf8("8020HATA!");
    QTest::newRow("Kod Oku") << QByteArray("Command20") << QString::fromUtf8("8020başka bişi port");
}

void TestUnplug::duringCommandWait() {
    QFETCH(QByteArray, button);
    QFETCH(QString, message);
    PluggableConsole f;
    f.plugIn();
    f.click("Command3");
    answerNothing(f);
    f.window().setText(QStringLiteral("Text27"), QStringLiteral("20000"));
    unplugAtRequest(f, 1);
    QSignalSpy failed(&f.console->port(), &link::SerialPort::failed);
    QElapsedTimer clock;
    clock.start();
    f.click(button.constData());
    QVERIFY2(clock.elapsed() < 10000, "the wait outlived the device");
    QCOMPARE(f.messages.texts(), QStringList{message});
    QCOMPARE(failed.count(), 1);
    QVERIFY(!failed.wait(300));  // the closed port raises no stream of errors
    QVERIFY(!f.console->port().isOpen());
    QVERIFY(f.enabled("Command3"));
    QVERIFY(!f.enabled("Command4"));
    QCOMPARE(f.messages.texts().size(), 1);
    f.window().setText(QStringLiteral("Text27"), QStringLiteral("300"));
    verifyWorksAgain(f);
}

void TestUnplug::duringMonitoring_data() {
    QTest::addColumn<When>("when");
    QTest::newRow("in a poll's wait") << When::InWait;
    QTest::newRow("between polls") << When::BetweenPolls;
}

// Online monitoring ends with MonitorState 50 and one message, whichever moment the read error
// is noticed at: inside a poll's wait, or at the pump between two polls.
void TestUnplug::duringMonitoring() {
    QFETCH(When, when);
    PluggableConsole f;
    f.plugIn();
    f.click("Command3");
    const int lastPoll = 5;
    f.peer->setResponder([&](const link::ReceivedRequest&) {
        if (when == When::InWait && f.peer->requests().size() == lastPoll) return QList<Chunk>{};
        return QList<Chunk>{Chunk{link::composeReply(150, "a")}};
    });
    if (when == When::InWait) {
        f.window().setText(QStringLiteral("Text27"), QStringLiteral("20000"));
        unplugAtRequest(f, lastPoll);
    } else {
        // The poll has its reply; the device goes before the monitor's next cycle begins.
        QObject::connect(&f.console->link(), &link::Link::exchanged, f.peer.get(),
                         [&f, lastPoll](const link::Request&, const link::Outcome&) {
                             if (f.peer->requests().size() == lastPoll) f.unplug();
                         });
    }
    QElapsedTimer clock;
    clock.start();
    f.click("Command1");
    QVERIFY2(clock.elapsed() < 10000, "the monitor outlived the device");
    QCOMPARE(f.state().monitorState, korvel::commands::MonitorState::Failed);
    QCOMPARE(f.messages.texts().join(u'|'), QString::fromUtf8("8020başka bişi port"));
    QVERIFY(!f.console->port().isOpen());
    QVERIFY(f.enabled("Text3"));
    QVERIFY(f.enabled("Command3"));
    f.window().setText(QStringLiteral("Text27"), QStringLiteral("300"));
    verifyWorksAgain(f);
}

// The port is closed at the first read error: afterwards the console sits idle, using next to
// no processor time, instead of being woken by the dead device again and again.
void TestUnplug::whileIdle() {
    PluggableConsole f;
    f.plugIn();
    f.click("Command3");
    QSignalSpy failed(&f.console->port(), &link::SerialPort::failed);
    f.unplug();
    QVERIFY(failed.wait(5000));
    QCOMPARE(f.messages.texts(), QStringList{QString::fromUtf8("8020başka bişi port")});
    const qint64 cpuBefore = processorMs();
    QVERIFY(!failed.wait(500));
    const qint64 cpuUsed = processorMs() - cpuBefore;
    QVERIFY2(cpuUsed < 100,
             qPrintable(QStringLiteral("%1 ms of processor in 500 ms").arg(cpuUsed)));
    QCOMPARE(f.messages.texts().size(), 1);
    QVERIFY(f.enabled("Command3"));
    QVERIFY(!f.enabled("Command4"));
    verifyWorksAgain(f);
}

// Pull out and put back twenty times, alternately during a command's wait and during online
// monitoring: each cycle shows one message and leaves no descriptor behind.
void TestUnplug::twentyCyclesKeepDescriptors() {
    PluggableConsole f;
    f.plugIn();
    f.click("Command3");
    int descriptorsAfterFirst = 0;
    for (int cycle = 1; cycle <= 20; ++cycle) {
        f.messages.clear();
        const bool monitoring = cycle % 2 == 0;
        answerNothing(f);
        f.window().setText(QStringLiteral("Text27"), QStringLiteral("20000"));
        unplugAtRequest(f, 1);
        f.click(monitoring ? "Command1" : "Command5");
        QCOMPARE(f.messages.texts().size(), 1);
        QVERIFY(f.messages.texts().first().startsWith(QStringLiteral("8020")));
        if (monitoring) QCOMPARE(f.state().monitorState, korvel::commands::MonitorState::Failed);
        f.window().setText(QStringLiteral("Text27"), QStringLiteral("300"));
        verifyWorksAgain(f);
        if (cycle == 1) descriptorsAfterFirst = PluggableConsole::openDescriptors();
    }
    QCOMPARE(PluggableConsole::openDescriptors(), descriptorsAfterFirst);
}

QTEST_MAIN(TestUnplug)
#include "tst_unplug.moc"
