/*
 * Drives the console's card, log and meal list commands end to end through a pty. Each row in
 * commands sets some fields, queues the terminal's answer or silence on the peer, clicks one
 * button and checks the single payload that was sent. rowDiff then compares the window with a
 * snapshot taken before the click, given the fields expected to be painted, the feedback colour
 * and the expected result text. A non-empty difference fails the row. runTimeErrors covers the two
 * errors each command can meet before sending, a closed port and an address that is not a number.
 * It checks the one message, the pending colour and the waiting text, and that nothing reached the
 * peer.
 */
#include <QTest>

#include "console/Feedback.h"
#include "link/codec/FrameCodec.h"
#include "tests/support/ConsoleFixture.h"
#include "tests/support/RowHarness.h"

using namespace korvel;
using console::colourOf;
using console::Feedback;
using testsupport::applyEdits;
using testsupport::ConsoleFixture;

namespace {

// Requests in these tests go to address 150; rows pass 151 to make an answer come from another
// terminal.
QByteArray fromTerminal(const QByteArray& payload, quint8 address = 150) {
    return link::composeReply(address, payload);
}

// The groups of fields each command paints: kCardRecord for Command29, kMealEntry for Command19
// and kMealRead for Command41.
const QStringList kCardRecord{"Text49", "Text86", "Text46", "Text87"};
const QStringList kMealEntry{"Text9", "Text10", "Text26", "Text33", "Text40", "Text43"};
const QStringList kMealRead{"Text47", "Text65", "Text67", "Text68"};

}  // namespace

// The card list, log memory and meal list commands through the whole console and a pty.
class TestListCommands : public QObject {
    Q_OBJECT
private slots:
    void commands_data();
    void commands();
    void runTimeErrors_data();
    void runTimeErrors();
};

// clang-format off
void TestListCommands::commands_data() {
    QTest::addColumn<QByteArray>("button");
    QTest::addColumn<QStringList>("edits");
    QTest::addColumn<QByteArray>("frame");   // the terminal's answer; empty: silence
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QStringList>("painted");
    QTest::addColumn<int>("feedback");
    QTest::addColumn<QString>("result");     // the field showing the outcome; empty: none
    QTest::addColumn<QString>("resultText");  // what the result field shows

    const int ok = int(Feedback::Accepted);
    const int no = int(Feedback::Refused);
    const int red = int(Feedback::LinkError);
    // The card-write payload head built from the window's start texts; each row appends the name
    // field's bytes, or nothing when the name is empty.
    const QByteArray record = QByteArray("\x1F") + "6ACB68E6" + "01" + "311215" + "80000000";
    // The meal-list head from the start texts; rows add the times field and the trailing field to
    // it.
    const QByteArray meal = QByteArray("\x22") + "01" + "01" + "01" + "01";

    QTest::newRow("Kart Id Yaz defaults") << QByteArray("Command29") << QStringList{} << fromTerminal("o")
        << record + "DENEME ADSOY" << kCardRecord << ok << "" << "";
    QTest::newRow("Kart Id Yaz empty name") << QByteArray("Command29") << QStringList{"Text87="}
        << fromTerminal("x") << record << kCardRecord << no << "" << "";
    // A name typed as UTF-8 must go out in code page 1254 bytes, one byte per letter.
    QTest::newRow("Kart Id Yaz name in code page 1254") << QByteArray("Command29")
        << QStringList{QString::fromUtf8("Text87=ŞÜKRÜ")} << fromTerminal("o")
        << record + "\xDE\xDCKR\xDC" << kCardRecord << ok << "" << "";
    // Silence gives LinkError, and no result field is written for this command.
    QTest::newRow("Kart Id Yaz silent") << QByteArray("Command29") << QStringList{} << QByteArray()
        << record + "DENEME ADSOY" << kCardRecord << red << "" << "";

    QTest::newRow("Kart Id Sil defaults") << QByteArray("Command36") << QStringList{} << fromTerminal("o")
        << QByteArray("\x21" "6ACB68E600000000") << QStringList{"Text54"} << ok << "" << "";
    // Text54 is sent as typed, without padding to the default's length; an upper-case "O" is not
    // taken as acceptance.
    QTest::newRow("Kart Id Sil refused") << QByteArray("Command36") << QStringList{"Text54=ABC"}
        << fromTerminal("O") << QByteArray("\x21" "ABC") << QStringList{"Text54"} << no << ""
        << "";
    QTest::newRow("Kart Id Sil empty, silent") << QByteArray("Command36") << QStringList{"Text54="}
        << QByteArray() << QByteArray("\x21") << QStringList{"Text54"} << red << "" << "";

    // Commands with a result field write "OK..." on acceptance, "ERROR!" on refusal and
    // "ERROR_2000" on silence.
    QTest::newRow("Tum Kart Sil") << QByteArray("Command30") << QStringList{} << fromTerminal("o")
        << QByteArray(" ") << QStringList{"Text50"} << ok << "Text50" << "OK...";
    QTest::newRow("Tum Kart Sil refused") << QByteArray("Command30") << QStringList{} << fromTerminal("z")
        << QByteArray(" ") << QStringList{"Text50"} << no << "Text50" << "ERROR!";
    QTest::newRow("Tum Kart Sil silent") << QByteArray("Command30") << QStringList{} << QByteArray()
        << QByteArray(" ") << QStringList{"Text50"} << red << "Text50" << "ERROR_2000";

    // The text after the "z" tag is shown as the count; a tag alone is still accepted and leaves
    // the field empty, while an "o" tag is refused.
    QTest::newRow("Kart Sayi Oku") << QByteArray("Command35") << QStringList{} << fromTerminal("z15")
        << QByteArray("\xF8") << QStringList{"Text53"} << ok << "Text53" << "15";
    QTest::newRow("Kart Sayi Oku tag alone") << QByteArray("Command35") << QStringList{}
        << fromTerminal("z") << QByteArray("\xF8") << QStringList{"Text53"} << ok << "Text53"
        << "";
    QTest::newRow("Kart Sayi Oku o refused") << QByteArray("Command35") << QStringList{}
        << fromTerminal("o15") << QByteArray("\xF8") << QStringList{"Text53"} << no << "Text53"
        << "ERROR!";
    // A well-formed answer from address 151 is a link error, shown as ERROR_2002 rather than the
    // silence text.
    QTest::newRow("Kart Sayi Oku other terminal") << QByteArray("Command35") << QStringList{}
        << fromTerminal("z15", 151) << QByteArray("\xF8") << QStringList{"Text53"} << red
        << "Text53" << "ERROR_2002";

    QTest::newRow("Log Sayi Oku") << QByteArray("Command34") << QStringList{} << fromTerminal("z0")
        << QByteArray("\xF9") << QStringList{"Text52"} << ok << "Text52" << "0";
    QTest::newRow("Log Sayi Oku o refused") << QByteArray("Command34") << QStringList{}
        << fromTerminal("o") << QByteArray("\xF9") << QStringList{"Text52"} << no << "Text52"
        << "ERROR!";
    QTest::newRow("Log Sayi Oku silent") << QByteArray("Command34") << QStringList{} << QByteArray()
        << QByteArray("\xF9") << QStringList{"Text52"} << red << "Text52" << "ERROR_2000";

    QTest::newRow("Tum Log Sil") << QByteArray("Command33") << QStringList{} << fromTerminal("o")
        << QByteArray("\xFA" "DEL") << QStringList{"Text51"} << ok << "Text51" << "OK...";
    QTest::newRow("Tum Log Sil refused") << QByteArray("Command33") << QStringList{} << fromTerminal("z")
        << QByteArray("\xFA" "DEL") << QStringList{"Text51"} << no << "Text51" << "ERROR!";
    QTest::newRow("Tum Log Sil silent") << QByteArray("Command33") << QStringList{} << QByteArray()
        << QByteArray("\xFA" "DEL") << QStringList{"Text51"} << red << "Text51" << "ERROR_2000";

    QTest::newRow("Yemek Liste Yaz defaults") << QByteArray("Command19") << QStringList{}
        << fromTerminal("o") << meal + "12001330" + "01" << kMealEntry << ok << "" << "";
    // Clearing Text40 drops the times from the payload, leaving only meal + "01", and the "t"
    // answer is refused.
    QTest::newRow("Yemek Liste Yaz no times") << QByteArray("Command19") << QStringList{"Text40="}
        << fromTerminal("t") << meal + "01" << kMealEntry << no << "" << "";
    QTest::newRow("Yemek Liste Yaz silent") << QByteArray("Command19") << QStringList{} << QByteArray()
        << meal + "12001330" + "01" << kMealEntry << red << "" << "";

    // The three selectors go out in field order after the command byte, and Text68 shows the
    // reply's body after the "t" tag.
    QTest::newRow("Yemek Liste Oku") << QByteArray("Command41")
        << QStringList{"Text47=02", "Text65=07", "Text67=03"} << fromTerminal("t0112001330")
        << QByteArray("\xF7" "020703") << kMealRead << ok << "Text68" << "0112001330";
    QTest::newRow("Yemek Liste Oku defaults, tag alone") << QByteArray("Command41") << QStringList{}
        << fromTerminal("t") << QByteArray("\xF7" "010101") << kMealRead << ok << "Text68" << "";
    QTest::newRow("Yemek Liste Oku reply in code page 1254") << QByteArray("Command41") << QStringList{}
        << fromTerminal("t\xDD") << QByteArray("\xF7" "010101") << kMealRead << ok << "Text68"
        << QString::fromUtf8("İ");
    // An empty selector is left out of the payload. This command's error texts use a space ("ERROR
    // 2001") where the others use an underscore.
    QTest::newRow("Yemek Liste Oku empty selector") << QByteArray("Command41") << QStringList{"Text65="}
        << fromTerminal("o") << QByteArray("\xF7" "0101") << kMealRead << no << "Text68"
        << "ERROR 2001";
    QTest::newRow("Yemek Liste Oku silent") << QByteArray("Command41") << QStringList{} << QByteArray()
        << QByteArray("\xF7" "010101") << kMealRead << red << "Text68" << "ERROR 2000";
    // Unlike Kart Sayi Oku, which tells silence (ERROR_2000) from another terminal (ERROR_2002),
    // this command shows ERROR 2000 for both.
    QTest::newRow("Yemek Liste Oku other terminal") << QByteArray("Command41") << QStringList{}
        << fromTerminal("t01", 151) << QByteArray("\xF7" "010101") << kMealRead << red
        << "Text68" << "ERROR 2000";
}
// clang-format on

// Payload, colours and texts of one command. Input fields keep what the operator typed; the
// unlabelled card field Text97 is sent but keeps its own colour.
void TestListCommands::commands() {
    QFETCH(QByteArray, button);
    QFETCH(QStringList, edits);
    QFETCH(QByteArray, frame);
    QFETCH(QByteArray, payload);
    QFETCH(QStringList, painted);
    QFETCH(int, feedback);
    QFETCH(QString, result);
    QFETCH(QString, resultText);
    ConsoleFixture f;
    applyEdits(f, edits);
    // Painting Text97 Refused first gives it a colour that any repaint by the command would
    // change, which rowDiff would then report.
    f.window().paint("Text97", Feedback::Refused);
    // An empty frame queues silence, so the command waits out its time-out instead of reading an
    // answer.
    if (frame.isEmpty())
        f.peer->enqueueSilence();
    else
        f.peer->enqueue({testsupport::Chunk{frame}});

    // The snapshot is taken after the edits and the Text97 paint, so only the click's effects are
    // compared.
    const testsupport::Snapshot before = testsupport::snapshot(f);
    f.click(button.constData());
    // Exactly one payload is expected, so a command that resent after silence or a refusal would
    // fail here.
    QCOMPARE(f.peer->payloads(), QList<QByteArray>{payload});
    QHash<QString, QString> written;
    if (!result.isEmpty()) written.insert(result, resultText);
    const QString diff =
        testsupport::rowDiff(f, before, painted, colourOf(Feedback(feedback)), written);
    QVERIFY2(diff.isEmpty(), qPrintable(diff));
    // Outcomes show in the window's fields only; no row may produce a message.
    QVERIFY(f.messages.texts().isEmpty());
}

void TestListCommands::runTimeErrors_data() {
    QTest::addColumn<QByteArray>("button");
    QTest::addColumn<bool>("portOpen");
    QTest::addColumn<QByteArray>("field");
    QTest::addColumn<QString>("text");  // the field's text, left as it was while waiting
    QTest::addColumn<QString>("message");
    // One command's button, the field it marks pending, the text that field keeps while waiting,
    // and which of the two message pairs it uses.
    struct Command {
        const char* name;
        const char* button;
        const char* field;
        const char* text;
        bool portNotOpenTexts;
    };
    const Command commands[] = {
        {"Kart Id Yaz", "Command29", "Text49", "6ACB68E6", false},
        {"Kart Id Sil", "Command36", "Text54", "6ACB68E600000000", false},
        {"Tum Kart Sil", "Command30", "Text50", "WAIT!", true},
        {"Kart Sayi Oku", "Command35", "Text53", "WAIT!", false},
        {"Log Sayi Oku", "Command34", "Text52", "WAIT!", false},
        {"Tum Log Sil", "Command33", "Text51", "WAIT!", true},
        {"Yemek Liste Yaz", "Command19", "Text40", "12001330", false},
        {"Yemek Liste Oku", "Command41", "Text68", "", false},
    };
    // Two rows per command: the port closed, and the port open with an address that is not a
    // number.
    for (const Command& c : commands) {
        // Tum Kart Sil and Tum Log Sil use the shorter message pair; the other commands use the
        // longer one.
        const QString closed = QString::fromUtf8(
            c.portNotOpenTexts ? "8018Port açık değil" : "8018istenen port açık değil");
        const QString other =
            QString::fromUtf8(c.portNotOpenTexts ? "13HATA!" : "13başka bişi port");
        QTest::addRow("%s port closed", c.name)
            << QByteArray(c.button) << false << QByteArray(c.field) << c.text << closed;
        QTest::addRow("%s address not a number", c.name)
            << QByteArray(c.button) << true << QByteArray(c.field) << c.text << other;
    }
}

// A run-time error ends the command with its own pair of texts; its fields stay pending.
void TestListCommands::runTimeErrors() {
    QFETCH(QByteArray, button);
    QFETCH(bool, portOpen);
    QFETCH(QByteArray, field);
    QFETCH(QString, text);
    QFETCH(QString, message);
    ConsoleFixture f(portOpen);
    // With the port open, "x" in Text3 makes the address not a number; with it closed the address
    // is left as it is, so the port check alone ends the command.
    if (portOpen) f.setText("Text3", "x");
    // The field is painted Refused first, so the Pending colour checked below can only come from
    // the click.
    f.window().paint(field, Feedback::Refused);
    f.click(button.constData());
    QCOMPARE(f.messages.texts(), QStringList{message});
    QCOMPARE(f.background(field.constData()), colourOf(Feedback::Pending));
    // The field keeps its waiting text: "WAIT!" for result fields, the start text for input
    // fields, and empty for Text68.
    QCOMPARE(f.text(field.constData()), text);
    // The error ends the command before any byte is written to the pty.
    QVERIFY(f.peer->received().isEmpty());
}

QTEST_MAIN(TestListCommands)
#include "tst_list_commands.moc"
