/*
 * End-to-end tests of the console's non-card commands through a SimConsole. runSteps turns each
 * row's step strings into typed text, control lines for the simulator, or button clicks.
 * commands() listens to the bus's requestHandled signal, keeping the payload of the last request
 * the terminal handled. It then checks the shown fields, the colour of one field, and the first
 * byte of that payload. clockRunsOn sets the terminal's clock and reads it again until the seconds
 * advance.
 */
#include <QTest>

#include "console/Feedback.h"
#include "sim/ControlParser.h"
#include "tests/support/ConsoleFixture.h"

using namespace korvel;
using console::colourOf;
using console::Feedback;
using testsupport::SimConsole;

namespace {

// Runs the steps of a row in order: "Field=text" types into a field, "sim: LINE" runs a control
// line of the simulator (an event of the terminal's own world), anything else clicks a button.
void runSteps(SimConsole& f, const QStringList& steps) {
    for (const QString& step : steps) {
        // "sim: " is five characters, hence mid(5) for the control line.
        if (step.startsWith("sim: ")) {
            const sim::ControlResult r = sim::ControlParser::execute(f.bus, step.mid(5));
            // A failed control line fails the test and shows the simulator's output lines;
            // QVERIFY2 returns only from this helper, so the caller checks currentTestFailed.
            QVERIFY2(r.ok, qPrintable(r.lines.join(' ')));
        } else if (const qsizetype eq = step.indexOf(u'='); eq > 0) {
            f.window().setText(step.left(eq), step.mid(eq + 1));
        } else {
            f.click(qPrintable(step));
        }
    }
}

}  // namespace

// Terminal, clock, card list, log and meal commands through the whole console, a pty and the
// simulated terminal: what one command writes, another reads back.
class TestE2eCommands : public QObject {
    Q_OBJECT
private slots:
    void commands_data();
    void commands();
    void clockRunsOn();
};

void TestE2eCommands::commands_data() {
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("shown");    // Field=text afterwards
    QTest::addColumn<QString>("painted");      // a field of the last command ...
    QTest::addColumn<int>("feedback");         // ... and its colour afterwards
    QTest::addColumn<QByteArray>("lastCode");  // code of the last request the terminal heard
    const int ok = int(Feedback::Accepted), refused = int(Feedback::Refused);
    const int linkError = int(Feedback::LinkError);

    // lastCode holds the request code of the last command the terminal handled, as one byte.
    QTest::newRow("Kontrol") << QStringList{"Command5"} << QStringList{"Text1=OK..."} << "Text1"
                             << ok << QByteArray("\x0A");
    QTest::newRow("Kod Oku") << QStringList{"Command20"}
                             << QStringList{"Text28=KRVA01", "Text29=V1.07", "Text30=00150"}
                             << "Text28" << ok << QByteArray("\x1E");
    // Command7 moves the terminal to address 151, and Text3 then points Kontrol at the new
    // address.
    QTest::newRow("Adres yaz, then Kontrol at the new address")
        << QStringList{"Text4=151", "Command7", "Text3=151", "Command5"}
        << QStringList{"Text1=OK..."} << "Text1" << ok << QByteArray("\x0A");
    // Kontrol at the old address goes unheard, so it gets a link error, and the last request heard
    // is still the address write.
    QTest::newRow("Adres yaz, then Kontrol at the old address")
        << QStringList{"Text4=151", "Command7", "Command5"} << QStringList{"Text1=ERROR_2000"}
        << "Text1" << linkError << QByteArray("\x12");
    // A date the terminal rejects is refused, with no field text checked.
    QTest::newRow("Tarih Saat Yaz, no such date")
        << QStringList{"Text5=10304501310212", "Command13"} << QStringList{} << "Text5" << refused
        << QByteArray("\x15");

    QTest::newRow("Kart Id Yaz twice, Kart Sayı Oku")
        << QStringList{"Text49=11111111", "Command29", "Text49=22222222", "Command29", "Command35"}
        << QStringList{"Text53=2"} << "Text53" << ok << QByteArray("\xF8");
    // The card ID field's default is written twice, and a repeated ID counts only once.
    QTest::newRow("Kart Id Yaz of one card twice")
        << QStringList{"Command29", "Command29", "Command35"} << QStringList{"Text53=1"} << "Text53"
        << ok << QByteArray("\xF8");
    // Text54 names the card to delete; one of the two written cards remains.
    QTest::newRow("Kart Id Sil")
        << QStringList{"Text49=11111111",         "Command29", "Text49=22222222", "Command29",
                       "Text54=1111111100000000", "Command36", "Command35"}
        << QStringList{"Text53=1"} << "Text54" << ok << QByteArray("\xF8");
    // Deleting an ID not on the list is refused.
    QTest::newRow("Kart Id Sil of a card not on the list")
        << QStringList{"Text54=99999999", "Command36"} << QStringList{} << "Text54" << refused
        << QByteArray("\x21");
    QTest::newRow("Tüm Kart Sil") << QStringList{"Command29", "Command30", "Command35"}
                                  << QStringList{"Text50=OK...", "Text53=0"} << "Text50" << ok
                                  << QByteArray("\xF8");

    // Each "log" control line adds one record to the terminal's log.
    QTest::newRow("Log Sayı Oku") << QStringList{"sim: log FIRST", "sim: log SECOND", "Command34"}
                                  << QStringList{"Text52=2"} << "Text52" << ok
                                  << QByteArray("\xF9");
    // Showing a card adds one log record.
    QTest::newRow("a card shown writes a log record")
        << QStringList{"sim: card 01020304", "Command34"} << QStringList{"Text52=1"} << "Text52"
        << ok << QByteArray("\xF9");
    QTest::newRow("Tüm Log Sil") << QStringList{"sim: log FIRST", "sim: log SECOND", "Command33",
                                                "Command34"}
                                 << QStringList{"Text51=OK...", "Text52=0"} << "Text51" << ok
                                 << QByteArray("\xF9");

    // Writes and reads the meal list with the fields' default values.
    QTest::newRow("Yemek Liste Yaz, Yemek Liste Oku")
        << QStringList{"Command19", "Command41"} << QStringList{"Text68=011200133001"} << "Text68"
        << ok << QByteArray("\xF7");
    QTest::newRow("Yemek Liste Yaz of two meals, Yemek Liste Oku of the second")
        << QStringList{"Command19", "Text26=02", "Text40=17001800",
                       "Command19", "Text67=02", "Command41"}
        << QStringList{"Text68=011700180001"} << "Text68" << ok << QByteArray("\xF7");
    // The error text here is written with a space, unlike the link errors' underscore.
    QTest::newRow("Yemek Liste Oku, no such entry")
        << QStringList{"Command19", "Text65=07", "Command41"} << QStringList{"Text68=ERROR 2001"}
        << "Text68" << refused << QByteArray("\xF7");
}

void TestE2eCommands::commands() {
    QFETCH(QStringList, steps);
    QFETCH(QStringList, shown);
    QFETCH(QString, painted);
    QFETCH(int, feedback);
    QFETCH(QByteArray, lastCode);
    SimConsole f;
    QByteArray lastPayload;
    // The lambda captures lastPayload by reference; f.bus and lastPayload are both locals of this
    // test, so the connection never outlives them.
    QObject::connect(
        &f.bus, &sim::SimulatorBus::requestHandled,
        [&](int, const QByteArray& payload, const QByteArray&) { lastPayload = payload; });
    runSteps(f, steps);
    // Stops here when runSteps failed, since its own QVERIFY2 only left the helper.
    if (QTest::currentTestFailed()) return;
    for (const QString& pair : shown) {
        const qsizetype eq = pair.indexOf(u'=');
        QCOMPARE(f.window().text(pair.left(eq)), pair.mid(eq + 1));
    }
    QCOMPARE(f.window().background(painted), colourOf(Feedback(feedback)));
    // left(1) compares just the request code; an empty payload gives an empty array, which fails
    // against any code.
    QCOMPARE(lastPayload.left(1), lastCode);
    QVERIFY2(f.messages.texts().isEmpty(), qPrintable(f.messages.texts().join('\n')));
}

// "Tarih Saat Yaz" sets the terminal's clock; "Tarih Saat Oku" shows it running on from there.
void TestE2eCommands::clockRunsOn() {
    SimConsole f;
    f.setText("Text5", "10304501280812");  // 10:30:45, weekday 01, 28 August 2012
    f.click("Command13");
    QCOMPARE(f.background("Text5"), colourOf(Feedback::Accepted));

    const QString prefix = QString::fromUtf8("Tarih-saat: ");
    // Returns -1 for any shown text other than the prefix plus 14 digits with 1030 ahead and the
    // set date behind, so a wrong hour, minute or date fails; otherwise it returns the two second
    // digits at offset 4.
    const auto readSecond = [&]() -> int {
        f.click("Command15");
        const QString shown = f.text("Text7");
        if (!shown.startsWith(prefix) || shown.size() != prefix.size() + 14) return -1;
        const QString clock = shown.mid(prefix.size());
        if (!clock.startsWith("1030") || !clock.endsWith("01280812")) return -1;
        return clock.mid(4, 2).toInt();
    };
    const int first = readSecond();
    // From 45 up to 50 allows a few seconds between setting and reading.
    QVERIFY2(first >= 45 && first <= 50, qPrintable(f.text("Text7")));
    QCOMPARE(f.background("Text7"), colourOf(Feedback::Accepted));
    // Read again until the terminal's second has moved on.
    QTRY_VERIFY_WITH_TIMEOUT(readSecond() > first, 5000);
}

// QTEST_MAIN supplies main(), which runs every private slot and its _data rows.
QTEST_MAIN(TestE2eCommands)
#include "tst_e2e_commands.moc"
