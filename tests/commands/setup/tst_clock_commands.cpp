/*
 * Tests the three clock buttons: Command15 reads the clock into Text7, and Command13 and Command16
 * write the values of Text5 and Combo6. Each test queues a scripted reply, or silence, on the peer
 * and clicks once. It then checks the one payload sent and the background colour that colourOf
 * gives for the expected Feedback. It also checks that no message appeared. The write and
 * monitoring tests mark controls untouched, snapshot every background, and use paintDiff to
 * require that only the command's own control changed.
 */
#include <QComboBox>
#include <QTest>

#include "tests/support/ConsoleFixture.h"
#include "tests/support/RowHarness.h"

using namespace korvel;
using console::colourOf;
using console::Feedback;
using testsupport::ConsoleFixture;
using testsupport::payloadOf;

// "Tarih Saat Yaz", "Tarih Saat Oku" and "Saat Kalibrasyon".
class TestClockCommands : public QObject {
    Q_OBJECT
private slots:
    void clockRead_data();
    void clockRead();
    void clockReadClosedPort();
    void clockWrites_data();
    void clockWrites();
    void inertWhileMonitoring();
};

// A reply starting with 'c' counts as accepted for a read, and its remaining characters follow the
// "Tarih-saat: " prefix; 'o' or 'C' is refused and shows "ERROR!".
void TestClockCommands::clockRead_data() {
    QTest::addColumn<QByteArray>("reply");  // empty: silence
    QTest::addColumn<int>("feedback");
    QTest::addColumn<QString>("shown");
    QTest::newRow("c and 14 characters")
        << QByteArray("c10304501280812") << int(Feedback::Accepted) << "Tarih-saat: 10304501280812";
    QTest::newRow("c alone") << QByteArray("c") << int(Feedback::Accepted) << "Tarih-saat: ";
    // The reply bytes 0xDD 0xC7 must show as "İÇ", so the reply is turned into text through a
    // Turkish code page rather than Latin-1.
    QTest::newRow("Turkish letter") << QByteArray("c\xDD\xC7") << int(Feedback::Accepted)
                                    << QString::fromUtf8("Tarih-saat: İÇ");
    QTest::newRow("o refused") << QByteArray("o") << int(Feedback::Refused) << "ERROR!";
    QTest::newRow("C refused") << QByteArray("C1030") << int(Feedback::Refused) << "ERROR!";
    // An empty reply makes the test enqueue silence instead, so the link times out with
    // "ERROR_2000".
    QTest::newRow("time-out") << QByteArray() << int(Feedback::LinkError) << "ERROR_2000";
}

void TestClockCommands::clockRead() {
    QFETCH(QByteArray, reply);
    QFETCH(int, feedback);
    QFETCH(QString, shown);
    ConsoleFixture f;
    f.setText("Text7", "old");
    QString waiting;
    // Text7 is sampled at the moment the peer gets the request, which proves it shows "WAIT!"
    // while the transaction is pending, before the reply overwrites it.
    connect(f.peer.get(), &testsupport::ScriptedPeer::requestReceived, f.peer.get(),
            [&] { waiting = f.text("Text7"); });
    if (reply.isEmpty())
        f.peer->enqueueSilence();
    else
        f.reply(reply);
    f.click("Command15");
    // Exactly one request: code 0x16 with no data.
    QCOMPARE(f.peer->payloads(), QList<QByteArray>{payloadOf(0x16)});
    QCOMPARE(waiting, QStringLiteral("WAIT!"));
    QCOMPARE(f.text("Text7"), shown);
    QCOMPARE(f.background("Text7"), colourOf(Feedback(feedback)));
    // Refusals and time-outs are shown only through Text7, never as a message.
    QVERIFY(f.messages.texts().isEmpty());
}

// ConsoleFixture(false) starts with the port closed. Text7 is pre-painted Accepted so that a
// Pending background proves the click repainted it before finding the port closed.
void TestClockCommands::clockReadClosedPort() {
    ConsoleFixture f(false);
    f.window().paint("Text7", Feedback::Accepted);
    f.click("Command15");
    QCOMPARE(f.messages.texts(), QStringList{QString::fromUtf8("8018istenen port açık değil")});
    QCOMPARE(f.text("Text7"), QStringLiteral("WAIT!"));
    QCOMPARE(f.background("Text7"), colourOf(Feedback::Pending));
    QVERIFY(f.peer->received().isEmpty());
}

void TestClockCommands::clockWrites_data() {
    QTest::addColumn<QByteArray>("button");
    QTest::addColumn<QByteArray>("control");
    // A null QString keeps the window's default; QString("") is not null, so it is set and empties
    // the field.
    QTest::addColumn<QString>("value");  // set before the click; empty: the default
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<int>("feedback");
    QTest::newRow("date default") << QByteArray("Command13") << QByteArray("Text5") << QString()
                                  << payloadOf(0x15, "10304501280812") << QByteArray("o")
                                  << int(Feedback::Accepted);
    // The typed text goes out unchecked, with Ş as byte 0xDE; for a write, a 'c' reply is refused
    // even though a read accepts it.
    QTest::newRow("date not a date")
        << QByteArray("Command13") << QByteArray("Text5") << QString::fromUtf8("99:99 Ş")
        << payloadOf(0x15, "99:99 \xDE") << QByteArray("c") << int(Feedback::Refused);
    QTest::newRow("date empty") << QByteArray("Command13") << QByteArray("Text5") << QString("")
                                << payloadOf(0x15) << QByteArray("o") << int(Feedback::Accepted);
    QTest::newRow("calibration default")
        << QByteArray("Command16") << QByteArray("Combo6") << QString() << payloadOf(0x17, "5")
        << QByteArray("o") << int(Feedback::Accepted);
    // In all three calibration rows the expected data is "5", whatever Combo6 shows; a capital 'O'
    // is refused.
    QTest::newRow("calibration +15")
        << QByteArray("Command16") << QByteArray("Combo6") << QString("+15") << payloadOf(0x17, "5")
        << QByteArray("O") << int(Feedback::Refused);
    QTest::newRow("calibration -3")
        << QByteArray("Command16") << QByteArray("Combo6") << QString("-3") << payloadOf(0x17, "5")
        << QByteArray() << int(Feedback::LinkError);
}

void TestClockCommands::clockWrites() {
    QFETCH(QByteArray, button);
    QFETCH(QByteArray, control);
    QFETCH(QString, value);
    QFETCH(QByteArray, payload);
    QFETCH(QByteArray, reply);
    QFETCH(int, feedback);
    ConsoleFixture f;
    // Only non-null values are set, so the "default" rows keep the window's initial text.
    if (!value.isNull()) f.setText(control.constData(), value);
    // Makes sure setting "+15" or "-3" selected a list entry, so the row exercises a chosen item
    // rather than free text.
    if (control == "Combo6" && !value.isNull())
        QVERIFY(qobject_cast<QComboBox*>(f.window().control("Combo6"))->currentIndex() >= 0);
    // The untouched colour makes any repaint visible, even one whose colour matches the control's
    // default.
    testsupport::markUntouched(f, {QString::fromLatin1(control)});
    const auto before = testsupport::backgrounds(f);
    if (reply.isEmpty())
        f.peer->enqueueSilence();
    else
        f.reply(reply);
    f.click(button.constData());
    QCOMPARE(f.peer->payloads(), QList<QByteArray>{payload});
    const QString diff = testsupport::paintDiff(f, before, {QString::fromLatin1(control)},
                                                colourOf(Feedback(feedback)));
    QVERIFY2(diff.isEmpty(), qPrintable(diff));
    QVERIFY(f.messages.texts().isEmpty());
}

// With monitoring running, none of the three buttons may send, change Text7 from "old" or repaint
// anything.
void TestClockCommands::inertWhileMonitoring() {
    ConsoleFixture f;
    f.setText("Text7", "old");
    testsupport::markUntouched(f, {"Text5", "Text7", "Combo6"});
    const auto before = testsupport::backgrounds(f);
    f.state().monitorState = korvel::commands::MonitorState::Running;
    for (const char* button : {"Command13", "Command15", "Command16"}) f.click(button);
    QVERIFY(f.peer->received().isEmpty());
    QCOMPARE(f.text("Text7"), QStringLiteral("old"));
    // The painted list is empty, so the colour argument is never compared.
    const QString diff = testsupport::paintDiff(f, before, {}, {});
    QVERIFY2(diff.isEmpty(), qPrintable(diff));
}

QTEST_MAIN(TestClockCommands)
#include "tst_clock_commands.moc"
