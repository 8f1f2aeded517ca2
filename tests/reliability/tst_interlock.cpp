#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include "console/ControlTable.h"
#include "tests/support/ConsoleFixture.h"

using namespace korvel;
using testsupport::SimConsole;

namespace {

// Buttons that start no device command: the port buttons, "Online Stop" and "Çıkış".
bool startsNoTransaction(const QString& name) {
    return name == u"Command2" || name == u"Command3" || name == u"Command4" ||
           name == u"Command17";
}

// The command whose transaction runs while the others are clicked.
enum class Outer { Kontrol, Ara, Monitor };

// "Ara" scans from 150 up to `araTo`.
void startOuter(SimConsole& f, Outer outer, const char* araTo = "150") {
    switch (outer) {
        case Outer::Kontrol:
            f.click("Command5");
            break;
        case Outer::Ara:
            f.setText("Text59", QStringLiteral("150"));
            f.setText("Text60", QString::fromLatin1(araTo));
            f.click("Command40");
            break;
        case Outer::Monitor:
            f.click("Command1");
            break;
    }
}

enum class QuitBy { Button, CloseWindow };

}  // namespace

// A click served inside a running transaction's wait starts no second transaction, and quitting
// ends whatever runs at once.
class TestInterlock : public QObject {
    Q_OBJECT
private slots:
    void clickDuringTransaction_data();
    void clickDuringTransaction();
    void addressTypedDuringWait();
    void quitWhileBusy_data();
    void quitWhileBusy();
};

void TestInterlock::clickDuringTransaction_data() {
    QTest::addColumn<QString>("button");
    QTest::addColumn<Outer>("outer");
    const std::pair<Outer, const char*> outers[] = {
        {Outer::Kontrol, "Kontrol"}, {Outer::Ara, "Ara"}, {Outer::Monitor, "Online Start"}};
    for (const console::ControlSpec& c : console::controlTable()) {
        if (c.kind != console::ControlKind::Button || startsNoTransaction(c.name)) continue;
        for (const auto& [outer, name] : outers)
            QTest::addRow("%s in %s", qPrintable(c.text), name) << c.name << outer;
    }
}

// The terminal's reply is held back; inside the wait a timer clicks the button (and, in online
// monitoring, "Online Stop" right after). The line log shows one request and its reply.
void TestInterlock::clickDuringTransaction() {
    QFETCH(QString, button);
    QFETCH(Outer, outer);
    SimConsole f;
    QVERIFY(f.opened);
    f.bus.faults().once({{sim::FaultKind::Delay, 120}});
    bool clicked = false;
    QTimer::singleShot(30, f.console.get(), [&] {
        clicked = f.console->link().busy();
        f.click(button.toLatin1().constData());
        if (outer == Outer::Monitor) f.click("Command2");
    });
    startOuter(f, outer);
    QVERIFY2(clicked, "the click did not come during the wait");
    QCOMPARE(f.requests().size(), 1);
    QVERIFY(f.oneRequestAtATime());
    QCOMPARE(f.lineLog.size(), 2);
    QVERIFY2(f.messages.texts().isEmpty(), qPrintable(f.messages.texts().join(u'|')));
    const char* outcome = outer == Outer::Monitor ? "Text8" : "Text1";
    const QString expected = outer == Outer::Kontrol ? QStringLiteral("OK...")
                             : outer == Outer::Ara   ? QStringLiteral("OK150")
                                                     : QStringLiteral("Kart Yok");
    QCOMPARE(f.text(outcome), expected);
}

// The operator types another address into "Adres" while a request waits: the reply is still
// judged against the address the request went to; the next request goes to the new one.
void TestInterlock::addressTypedDuringWait() {
    SimConsole f;
    QVERIFY(f.opened);
    f.bus.faults().once({{sim::FaultKind::Delay, 120}});
    QTimer::singleShot(30, f.console.get(), [&] {
        for (const char* typed : {"1", "15", "151"}) f.setText("Text3", QString::fromLatin1(typed));
    });
    f.click("Command5");
    QCOMPARE(f.text("Text1"), QStringLiteral("OK..."));
    QCOMPARE(f.console->state().deviceAddress, 151);
    QVERIFY(f.bus.addTerminal(151));
    f.click("Command5");
    QCOMPARE(f.text("Text1"), QStringLiteral("OK..."));
    QCOMPARE(f.bus.counters().foreignAddress, 0);
    QCOMPARE(f.requests().size(), 2);
}

void TestInterlock::quitWhileBusy_data() {
    QTest::addColumn<QuitBy>("by");
    QTest::addColumn<Outer>("outer");
    QTest::addColumn<bool>("silent");  // the terminal does not answer
    QTest::newRow("Çıkış in Kontrol's wait") << QuitBy::Button << Outer::Kontrol << true;
    QTest::newRow("close in Kontrol's wait") << QuitBy::CloseWindow << Outer::Kontrol << true;
    QTest::newRow("Çıkış in Ara's scan") << QuitBy::Button << Outer::Ara << true;
    QTest::newRow("close in Ara's scan") << QuitBy::CloseWindow << Outer::Ara << true;
    QTest::newRow("Çıkış in a silent monitor") << QuitBy::Button << Outer::Monitor << true;
    QTest::newRow("close in a silent monitor") << QuitBy::CloseWindow << Outer::Monitor << true;
    QTest::newRow("Çıkış in a busy monitor") << QuitBy::Button << Outer::Monitor << false;
    QTest::newRow("close in a busy monitor") << QuitBy::CloseWindow << Outer::Monitor << false;
}

// With a 30 s time-out, only quitting can end the transaction early: the click returns at once,
// the console asks once to quit, shows nothing, sends nothing more, and can be destroyed.
void TestInterlock::quitWhileBusy() {
    QFETCH(QuitBy, by);
    QFETCH(Outer, outer);
    QFETCH(bool, silent);
    auto f = std::make_unique<SimConsole>();
    QVERIFY(f->opened);
    f->setText("Text27", QStringLiteral("30000"));
    if (silent) f->bus.faults().setProbability({sim::FaultKind::Silence}, 1.0);
    QSignalSpy quit(f->console.get(), &app::Console::quitRequested);
    QTimer::singleShot(200, f->console.get(), [&] {
        if (by == QuitBy::Button)
            f->click("Command17");
        else
            f->window().close();
    });
    QElapsedTimer clock;
    clock.start();
    startOuter(*f, outer, "254");
    QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(quit.count(), 1);
    QVERIFY(f->messages.texts().isEmpty());
    const qsizetype sent = f->requests().size();
    QVERIFY(sent >= 1);
    if (silent) QCOMPARE(sent, 1);
    f->click("Command5");  // nothing runs any more
    QCOMPARE(f->requests().size(), sent);
    f.reset();
}

QTEST_MAIN(TestInterlock)
#include "tst_interlock.moc"
