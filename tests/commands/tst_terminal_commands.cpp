/*
 * Tests drive the terminal's buttons and address fields through a ConsoleFixture and check what
 * the window shows. ConsoleFixture(false) starts with the port closed; the default fixture has it
 * open. Replies are queued on the fixture's peer, or computed by a responder for each request.
 * Each test clicks or types, then compares field texts, background colours from colourOf, recorded
 * message texts and the payloads the peer received. Every case builds a fresh fixture, so no state
 * carries over between cases.
 */
#include <QElapsedTimer>
#include <QFocusEvent>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include "console/Feedback.h"
#include "link/codec/FrameCodec.h"
#include "tests/support/ConsoleFixture.h"

using namespace korvel;
using console::colourOf;
using console::Feedback;
using testsupport::Chunk;
using testsupport::ConsoleFixture;

// Port buttons, the address fields, "Ara" and the terminal check commands, each through the
// whole console and a pty.
class TestTerminalCommands : public QObject {
    Q_OBJECT
private slots:
    void portButtonsSwap();
    void portOpenErrors_data();
    void portOpenErrors();
    void addressTyping_data();
    void addressTyping();
    void addressFocusLoss();
    void checkCommands_data();
    void checkCommands();
    void cardReadAcknowledgesLogRecord();
    void closedPortMessages_data();
    void closedPortMessages();
    void inertWhileMonitoring();
    void refusedAddressJudgesNothing();
    void addressSearch();
    void addressSearchOutsideRange();
    void quitDuringWait();
};

// With the port closed, only Command3 can be pressed. Opening the port swaps the enabled states
// and closing it swaps them back. Neither step posts a message.
void TestTerminalCommands::portButtonsSwap() {
    ConsoleFixture f(false);
    QVERIFY(!f.window().control("Command4")->isEnabled());
    f.click("Command3");
    QVERIFY(f.messages.texts().isEmpty());
    QVERIFY(f.console->port().isOpen());
    QVERIFY(!f.window().control("Command3")->isEnabled());
    QVERIFY(f.window().control("Command4")->isEnabled());
    f.click("Command4");
    QVERIFY(!f.console->port().isOpen());
    QVERIFY(f.window().control("Command3")->isEnabled());
    QVERIFY(!f.window().control("Command4")->isEnabled());
    QVERIFY(f.messages.texts().isEmpty());
}

// Text66 takes the port number. Each expected message is compared as a whole string, so its
// wording and the number it ends with both matter.
void TestTerminalCommands::portOpenErrors_data() {
    QTest::addColumn<QString>("comPort");
    QTest::addColumn<bool>("typedBaud");
    QTest::addColumn<bool>("alreadyOpen");
    QTest::addColumn<QString>("message");
    // The test opens port 5's device itself before clicking, so the port stays open after the
    // refused open.
    QTest::newRow("already open") << "5" << false << true
                                  << QString::fromUtf8(
                                         "8005istenen port açık olduğu için kullanılamıyor5");
    QTest::newRow("no such device")
        << "9" << false << false << QString::fromUtf8("8002başka bişi port9");
    // A file that is no serial line: the window's message, as for any device it cannot open.
    QTest::newRow("no serial device")
        << "8" << false << false << QString::fromUtf8("8010başka bişi port8");
    // A port text that is no number still produces a message, ending in 0 rather than the typed
    // text.
    QTest::newRow("port number not a number")
        << "x" << false << false << QString::fromUtf8("13başka bişi port0");
    // A baud rate typed into Combo7 matches no list entry, which gives the parameter message
    // instead of an attempt to open.
    QTest::newRow("typed baud rate")
        << "5" << true << false << QString::fromUtf8("Port Parametre Hatası");
}

// After any failure there is exactly one message, the buttons keep their closed-port arrangement,
// and the port is open only in the case where the test opened it.
void TestTerminalCommands::portOpenErrors() {
    QFETCH(QString, comPort);
    QFETCH(bool, typedBaud);
    QFETCH(bool, alreadyOpen);
    QFETCH(QString, message);
    ConsoleFixture f(false);
    f.setText("Text66", comPort);
    if (typedBaud) {
        // Combo7 is editable, so its line edit takes the keys; typing 4800 leaves the current
        // index at -1.
        auto* edit = f.window().control("Combo7")->findChild<QLineEdit*>();
        QVERIFY(edit);
        edit->selectAll();
        QTest::keyClicks(edit, "4800");
        QCOMPARE(f.window().currentIndex("Combo7"), -1);
    }
    if (alreadyOpen) {
        // Setting the device name on the console's own port object and opening it means Command3
        // then meets a port that is already open.
        f.console->port().setPortName(f.console->context().ports.deviceFor(5));
        f.console->port().open();
    }
    f.click("Command3");
    QCOMPARE(f.messages.texts(), QStringList{message});
    QVERIFY(f.window().control("Command3")->isEnabled());
    QVERIFY(!f.window().control("Command4")->isEnabled());
    QCOMPARE(f.console->port().isOpen(), alreadyOpen);
}

// A keystroke that would push the field past its limit is dropped, with one message. Text3 accepts
// up to 254 and Text4 up to 255. With "300", the second "0" would make 300, so the field and the
// stored value stay 30. Letters are shown but never stored, so the stored value stays 151.
void TestTerminalCommands::addressTyping_data() {
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<int>("accepted");
    QTest::addColumn<int>("messages");
    QTest::newRow("Adres 300") << "Text3"
                               << "300"
                               << "30" << 30 << 1;
    QTest::newRow("Adres 254") << "Text3"
                               << "254"
                               << "254" << 254 << 0;
    QTest::newRow("Adres 255") << "Text3"
                               << "255"
                               << "25" << 25 << 1;
    QTest::newRow("Adres yaz 255") << "Text4"
                                   << "255"
                                   << "255" << 255 << 0;
    QTest::newRow("Adres yaz 256") << "Text4"
                                   << "256"
                                   << "25" << 25 << 1;
    QTest::newRow("Adres letters") << "Text3"
                                   << "ab"
                                   << "ab" << 151 << 0;
}

void TestTerminalCommands::addressTyping() {
    QFETCH(QString, field);
    QFETCH(QString, typed);
    QFETCH(QString, shown);
    QFETCH(int, accepted);
    QFETCH(int, messages);
    ConsoleFixture f(false);
    auto* edit = qobject_cast<QLineEdit*>(f.window().control(field));
    QVERIFY(edit);
    edit->setText("151");  // a stored value that differs from every outcome below
    // Clearing leaves the stored value alone, which the letters row proves by still expecting 151.
    edit->clear();
    QTest::keyClicks(edit, typed);
    QCOMPARE(edit->text(), shown);
    // Text3 feeds deviceAddress and Text4 feeds lastNewAddress.
    const int stored = field == "Text3" ? f.state().deviceAddress : f.state().lastNewAddress;
    QCOMPARE(stored, accepted);
    QCOMPARE(f.messages.texts().size(), messages);
    if (messages)
        QCOMPARE(f.messages.texts().first(),
                 QString::fromUtf8("Adres değeri 5 - 255 aralığında olmalıdır."));
}

// Losing focus with a text below 5, an empty text or a non-number resets either field to "5" with
// one message. That message ends in two dots and a space, unlike the message shown while typing.
void TestTerminalCommands::addressFocusLoss() {
    const QString wording = QString::fromUtf8("Adres değeri 5 - 255 aralığında olmalıdır.. ");
    for (const char* field : {"Text3", "Text4"}) {
        for (const char* typed : {"4", "", "x"}) {
            ConsoleFixture f(false);
            auto* edit = qobject_cast<QLineEdit*>(f.window().control(field));
            edit->setText(typed);
            // Sending FocusOut directly runs the field's handler without needing a shown or active
            // window.
            QFocusEvent focusOut(QEvent::FocusOut, Qt::TabFocusReason);
            QCoreApplication::sendEvent(edit, &focusOut);
            QCOMPARE(edit->text(), QStringLiteral("5"));
            QCOMPARE(f.messages.texts(), QStringList{wording});
        }
    }
}

// reply is queued for the peer before the click, and payload is the last frame the peer received.
// The feedback colour and the texts are checked on every listed field.
void TestTerminalCommands::checkCommands_data() {
    QTest::addColumn<QByteArray>("button");
    QTest::addColumn<QByteArray>("reply");  // empty: silence
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QStringList>("fields");
    QTest::addColumn<int>("feedback");
    QTest::addColumn<QStringList>("texts");
    const QStringList code{"Text28", "Text29", "Text30"};
    // The card payload is one leading byte followed by the card text. Text6 shows that text
    // whether the terminal answers or stays silent.
    const QByteArray kartIslem = QByteArray("\x11") + "+08304525112006DENEME ADSOY";
    // Only a lowercase "o" counts as Accepted; "O" is Refused and shown as ERROR!.
    QTest::newRow("Kontrol o") << QByteArray("Command5") << QByteArray("o") << QByteArray("\x0A")
                               << QStringList{"Text1"} << int(Feedback::Accepted)
                               << QStringList{"OK..."};
    QTest::newRow("Kontrol other")
        << QByteArray("Command5") << QByteArray("O") << QByteArray("\x0A") << QStringList{"Text1"}
        << int(Feedback::Refused) << QStringList{"ERROR!"};
    QTest::newRow("Kontrol silent")
        << QByteArray("Command5") << QByteArray() << QByteArray("\x0A") << QStringList{"Text1"}
        << int(Feedback::LinkError) << QStringList{"ERROR_2000"};
    // Card replies starting with "b" or "a" are shown as received. "e" is replaced by a fixed
    // text, and "t" is Refused with ERROR_2001.
    QTest::newRow("Kart Oku b") << QByteArray("Command6") << QByteArray("b016ACB68E6")
                                << QByteArray("\x0B") << QStringList{"Text2"}
                                << int(Feedback::Accepted) << QStringList{"b016ACB68E6"};
    QTest::newRow("Kart Oku a") << QByteArray("Command6") << QByteArray("a99") << QByteArray("\x0B")
                                << QStringList{"Text2"} << int(Feedback::Accepted)
                                << QStringList{"a99"};
    QTest::newRow("Kart Oku e") << QByteArray("Command6") << QByteArray("e") << QByteArray("\x0B")
                                << QStringList{"Text2"} << int(Feedback::Accepted)
                                << QStringList{"Saat Bozuk"};
    QTest::newRow("Kart Oku t") << QByteArray("Command6") << QByteArray("t011234")
                                << QByteArray("\x0B") << QStringList{"Text2"}
                                << int(Feedback::Refused) << QStringList{"ERROR_2001"};
    QTest::newRow("Kart Oku silent")
        << QByteArray("Command6") << QByteArray() << QByteArray("\x0B") << QStringList{"Text2"}
        << int(Feedback::LinkError) << QStringList{"ERROR_2000"};
    QTest::newRow("Kart Islem o") << QByteArray("Command14") << QByteArray("o") << kartIslem
                                  << QStringList{"Text6"} << int(Feedback::Accepted)
                                  << QStringList{"+08304525112006DENEME ADSOY"};
    QTest::newRow("Kart Islem silent")
        << QByteArray("Command14") << QByteArray() << kartIslem << QStringList{"Text6"}
        << int(Feedback::LinkError) << QStringList{"+08304525112006DENEME ADSOY"};
    // After the "f", the reply is cut into 6, 5 and 5 characters, giving ABCDEF, 12345 and abcde;
    // the trailing XYZ is dropped. A bare "f" gives three empty, Accepted fields.
    QTest::newRow("Kod Oku f") << QByteArray("Command20") << QByteArray("fABCDEF12345abcdeXYZ")
                               << QByteArray("\x1E") << code << int(Feedback::Accepted)
                               << QStringList{"ABCDEF", "12345", "abcde"};
    QTest::newRow("Kod Oku f alone")
        << QByteArray("Command20") << QByteArray("f") << QByteArray("\x1E") << code
        << int(Feedback::Accepted) << QStringList{"", "", ""};
    QTest::newRow("Kod Oku refused")
        << QByteArray("Command20") << QByteArray("o") << QByteArray("\x1E") << code
        << int(Feedback::Refused) << QStringList{"ERROR!", "ERROR!", "ERROR!"};
    // The fields keep k1..k3, the texts the test puts there before clicking.
    QTest::newRow("Kod Oku silent")
        << QByteArray("Command20") << QByteArray() << QByteArray("\x1E") << code
        << int(Feedback::LinkError) << QStringList{"k1", "k2", "k3"};
}

void TestTerminalCommands::checkCommands() {
    QFETCH(QByteArray, button);
    QFETCH(QByteArray, reply);
    QFETCH(QByteArray, payload);
    QFETCH(QStringList, fields);
    QFETCH(int, feedback);
    QFETCH(QStringList, texts);
    ConsoleFixture f;
    if (button == "Command20") {  // a link failure must leave the code fields' texts alone
        f.setText("Text28", "k1");
        f.setText("Text29", "k2");
        f.setText("Text30", "k3");
    }
    // An empty reply queues silence, so the peer sends nothing back for this request.
    if (reply.isEmpty())
        f.peer->enqueueSilence();
    else
        f.reply(reply);
    f.click(button.constData());
    QCOMPARE(f.lastPayload(), payload);
    for (int i = 0; i < fields.size(); ++i) {
        const QByteArray name = fields[i].toLatin1();
        QCOMPARE(f.background(name.constData()), colourOf(Feedback(feedback)));
        QCOMPARE(f.text(name.constData()), texts[i]);
    }
    // No row raises a message, not even those with a link failure; their outcome shows only in the
    // fields.
    QVERIFY(f.messages.texts().isEmpty());
}

// A card read answered with a record starting with "d" is acknowledged with a second frame "o".
// The second queued "o" answers that acknowledgement, and the record stays in Text2 as Accepted.
void TestTerminalCommands::cardReadAcknowledgesLogRecord() {
    ConsoleFixture f;
    f.reply("d01LOG0001");
    f.reply("o");
    f.click("Command6");
    QCOMPARE(f.peer->payloads(), (QList<QByteArray>{"\x0B", "o"}));
    QCOMPARE(f.text("Text2"), QStringLiteral("d01LOG0001"));
    QCOMPARE(f.background("Text2"), colourOf(Feedback::Accepted));
}

// With the port closed, each field keeps its starting text: WAIT!, the card text, an empty code
// field, or "5" for Ara. Kontrol and Ara share one wording; the other buttons use another.
void TestTerminalCommands::closedPortMessages_data() {
    QTest::addColumn<QByteArray>("button");
    QTest::addColumn<QByteArray>("field");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("text");
    QTest::newRow("Kontrol") << QByteArray("Command5") << QByteArray("Text1")
                             << QString::fromUtf8("8018Port açık değil") << "WAIT!";
    QTest::newRow("Kart Oku") << QByteArray("Command6") << QByteArray("Text2")
                              << QString::fromUtf8("8018istenen port açık değil") << "WAIT!";
    QTest::newRow("Kart Islem") << QByteArray("Command14") << QByteArray("Text6")
                                << QString::fromUtf8("8018istenen port açık değil")
                                << "+08304525112006DENEME ADSOY";
    QTest::newRow("Kod Oku") << QByteArray("Command20") << QByteArray("Text28")
                             << QString::fromUtf8("8018istenen port açık değil") << "";
    QTest::newRow("Ara") << QByteArray("Command40") << QByteArray("Text1")
                         << QString::fromUtf8("8018Port açık değil") << "5";
}

// The console detects the closed port before sending, so the peer must have received nothing.
void TestTerminalCommands::closedPortMessages() {
    QFETCH(QByteArray, button);
    QFETCH(QByteArray, field);
    QFETCH(QString, message);
    QFETCH(QString, text);
    ConsoleFixture f(false);
    f.click(button.constData());
    QCOMPARE(f.messages.texts(), QStringList{message});
    QCOMPARE(f.background(field.constData()), colourOf(Feedback::Pending));
    QCOMPARE(f.text(field.constData()), text);
    QVERIFY(f.peer->received().isEmpty());
}

// While monitoring runs, all five buttons are inert. Text1 is painted Refused beforehand, so any
// repaint or status change would show.
void TestTerminalCommands::inertWhileMonitoring() {
    ConsoleFixture f;
    f.window().paint("Text1", Feedback::Refused);
    f.setText("Text1", "before");
    f.state().monitorState = korvel::commands::MonitorState::Running;
    for (const char* b : {"Command5", "Command6", "Command14", "Command20", "Command40"})
        f.click(b);
    QVERIFY(f.peer->received().isEmpty());
    QCOMPARE(f.text("Text1"), QStringLiteral("before"));
    QCOMPARE(f.background("Text1"), colourOf(Feedback::Refused));
    QCOMPARE(f.background("Text2"), colourOf(Feedback::Pending));
}

// A command whose address is refused sends nothing and must not show the previous
// transaction's outcome as its own.
void TestTerminalCommands::refusedAddressJudgesNothing() {
    ConsoleFixture f;
    f.reply("o");
    f.click("Command5");
    QCOMPARE(f.text("Text1"), QStringLiteral("OK..."));
    // Clearing the records leaves only the second click's traffic to check.
    f.peer->clearRecords();
    // Setting the text through the window bypasses the typing check, so 4 reaches the click.
    f.window().setText("Text3", "4");  // below the range: accepted while typing
    f.click("Command5");
    QVERIFY(f.peer->received().isEmpty());
    QCOMPARE(f.messages.texts(),
             QStringList{QString::fromUtf8("Adres değeri 5 - 255 aralığında olmalıdır.")});
    // The refused address resets the field and puts Text1 back to WAIT! and Pending, not the
    // earlier OK....
    QCOMPARE(f.text("Text3"), QStringLiteral("5"));
    QCOMPARE(f.text("Text1"), QStringLiteral("WAIT!"));
    QCOMPARE(f.background("Text1"), colourOf(Feedback::Pending));
}

// Text59 and Text60 bound the search, and Text27 is the timeout. Only address 150 answers, and the
// search stops there: 148, 149 and 150 are probed, never 151 or 152. The hit is shown as OK150 and
// becomes the device address in both state and Text3.
void TestTerminalCommands::addressSearch() {
    ConsoleFixture f;
    f.setText("Text27", "100");
    f.setText("Text59", "148");
    f.setText("Text60", "152");
    f.peer->setResponder([](const link::ReceivedRequest& r) -> QList<Chunk> {
        if (r.address != 150) return {};
        return {Chunk{link::composeReply(150, "o"), 0}};
    });
    f.click("Command40");
    QList<int> probed;
    for (const auto& r : f.peer->requests()) {
        QCOMPARE(r.payload, QByteArray("\x0A"));
        probed << r.address;
    }
    QCOMPARE(probed, (QList<int>{148, 149, 150}));
    QCOMPARE(f.text("Text1"), QStringLiteral("OK150"));
    QCOMPARE(f.background("Text1"), colourOf(Feedback::Accepted));
    QCOMPARE(f.state().deviceAddress, 150);
    QCOMPARE(f.text("Text3"), QStringLiteral("150"));

    // Nobody answers: the last address's failure stays on show.
    f.peer->setResponder({});
    f.setText("Text59", "200");
    f.setText("Text60", "201");
    f.click("Command40");
    QCOMPARE(f.text("Text1"), QStringLiteral("ERROR_2000"));
    QCOMPARE(f.background("Text1"), colourOf(Feedback::LinkError));
}

// Addresses no frame can reach are refused with one message for the whole range, and the
// reachable rest of the range is still probed.
void TestTerminalCommands::addressSearchOutsideRange() {
    // Of 0..6, addresses 0 to 4 are refused with a single message and 5 and 6 are still probed. A
    // timeout of 50 keeps each silent wait short.
    ConsoleFixture f;
    f.setText("Text27", "50");
    f.setText("Text59", "0");
    f.setText("Text60", "6");
    f.click("Command40");
    QCOMPARE(f.messages.texts(),
             QStringList{QString::fromUtf8("Adres değeri 5 - 255 aralığında olmalıdır.")});
    QList<int> probed;
    for (const auto& r : f.peer->requests()) probed << r.address;
    QCOMPARE(probed, (QList<int>{5, 6}));
    QCOMPARE(f.text("Text1"), QStringLiteral("ERROR_2000"));
}

// With nothing queued and a timeout of 20000, Kontrol would wait a long time. Command17 must end
// that wait, emit quitRequested once and post no message.
void TestTerminalCommands::quitDuringWait() {
    ConsoleFixture f;
    f.setText("Text27", "20000");
    QSignalSpy quit(f.console.get(), &app::Console::quitRequested);
    // The timer can only fire while Command5's click is still waiting, so the wait has to run the
    // event loop.
    QTimer::singleShot(100, [&] { f.click("Command17"); });
    QElapsedTimer clock;
    clock.start();
    f.click("Command5");
    QVERIFY2(clock.elapsed() < 5000, "the wait did not end when the console quit");
    QCOMPARE(quit.count(), 1);
    QVERIFY(f.messages.texts().isEmpty());
}

// QTEST_MAIN supplies main and runs each private slot in turn; the moc include is needed because
// the Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(TestTerminalCommands)
#include "tst_terminal_commands.moc"
