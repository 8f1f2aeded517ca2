/*
 * Tests the console's card-memory buttons against a peer on a pty, with key settings loaded by
 * loadSettings(). The data functions build rows that commands() replays: it types the given edits,
 * queues a reply or silence on the peer, clicks the button, and checks three things. The peer must
 * get exactly one payload, no message may be shown, and rowDiff must report that only the painted
 * fields took the feedback colour and only the written fields changed text. writers() lists the
 * write buttons and is shared by all three tests. closedPortMessages and inertWhileMonitoring
 * reuse it to check that a closed port, or running monitoring, stops each button from sending.
 */
#include <QHash>
#include <QTest>

#include "console/ControlTable.h"
#include "console/Feedback.h"
#include "tests/support/ConsoleFixture.h"
#include "tests/support/RowHarness.h"

using namespace korvel;
using console::colourOf;
using console::Feedback;
using testsupport::ConsoleFixture;
using testsupport::pairs;
using testsupport::payloadOf;

namespace {

// The writing rows: code, fields and payload with the shipped key defaults.
struct Writer {
    // Used as the row tag, and as the prefix of the tags built from it.
    const char* name;
    // Object name of the button to click.
    const char* button;
    // The payload expected when no field has been edited.
    QByteArray payload;
    // The fields whose background must take the feedback colour after the click.
    QStringList painted;
};

QList<Writer> writers() {
    return {
        {"Login", "Command22", payloadOf(54, "A1A1B2C3D4E5F6"), {"Text34", "Text37"}},
        {"Write Data Hex",
         "Command24",
         payloadOf(58, "00025056843458180005568848994875931"),
         {"Text36", "Text39", "Text72", "Text73"}},
        {"Write Data Str", "Command48", payloadOf(70, "0VUR   RUZADARIZO"), {"Text62", "Text63"}},
        {"Write Value",
         "Command27",
         payloadOf(59, "00000000000"),
         {"Text45", "Text44", "Text80", "Text81"}},
        {"Dec Value",
         "Command37",
         payloadOf(63, "00000000001"),
         {"Text55", "Text56", "Text76", "Text77"}},
        {"Inc Value",
         "Command38",
         payloadOf(62, "00000000001"),
         {"Text57", "Text58", "Text78", "Text79"}},
        {"Key Yaz", "Command42", payloadOf(120, "604817253904"), {"Text69"}},
        {"Sector block Yaz", "Command43", payloadOf(121, "90"), {"Text88"}},
        {"Key_Write", "Command45", payloadOf(142, "B275018364920"), {"Text91", "Text90"}},
        {"Write_Sektor_Blok", "Command46", payloadOf(140, "10"), {"Text93", "Text92"}},
        {"WriteKeys 61", "Command54", payloadOf(61, "1AA1B2C3D4E5F6"), {"Text70", "Text71"}},
        {"WriteKeys 85",
         "Command55",
         payloadOf(85, "7F3A9C21E5B80D46A1C3F95E27B40D182B6E0F94C71AD358E09B4C27F6A1D305"),
         {"Text85", "Text84"}},
    };
}

}  // namespace

// The card-memory buttons through the whole console and a pty, with the shipped key settings.
class TestCardCommands : public QObject {
    Q_OBJECT
private slots:
    void commands_data();
    void commands();
    void closedPortMessages_data();
    void closedPortMessages();
    void inertWhileMonitoring();
};

void TestCardCommands::commands_data() {
    QTest::addColumn<QByteArray>("button");
    QTest::addColumn<QStringList>("edits");  // Field=text typed before the click
    QTest::addColumn<QByteArray>("reply");   // null: silence
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QStringList>("painted");
    QTest::addColumn<int>("feedback");
    QTest::addColumn<QStringList>("written");  // Field=text after the click; all else unchanged

    // Pushes one row with its columns in declaration order; the feedback is stored as an int
    // because the column is declared as int.
    const auto row = [](const QString& name, const char* button, const QStringList& edits,
                        const QByteArray& reply, const QByteArray& sent, const QStringList& painted,
                        Feedback fb, const QStringList& written) {
        QTest::newRow(qPrintable(name))
            << QByteArray(button) << edits << reply << sent << painted << int(fb) << written;
    };
    // A default QByteArray is null, unlike "", and commands() tests isNull() to queue silence
    // instead of a reply.
    const QByteArray silence;

    // Each writer gets three rows from the same payload. "o" gives Accepted, "O" gives Refused and
    // no reply gives LinkError, and a writer writes no field in any case.
    for (const Writer& w : writers()) {
        const QString n = QString::fromLatin1(w.name);
        row(n + " o", w.button, {}, "o", w.payload, w.painted, Feedback::Accepted, {});
        row(n + " O", w.button, {}, "O", w.payload, w.painted, Feedback::Refused, {});
        row(n + " silent", w.button, {}, silence, w.payload, w.painted, Feedback::LinkError, {});
    }
    // Fields go out as typed, in their order, in Windows-1254.
    row("Write Data Str İ", "Command48", {QString::fromUtf8("Text63=VUR   RUZADARİZO")}, "o",
        payloadOf(70, "0VUR   RUZADAR\xDDZO"), {"Text62", "Text63"}, Feedback::Accepted, {});
    // With Text63 emptied only the leading "0" remains, so an empty field adds nothing rather than
    // padding.
    row("Write Data Str empty text", "Command48", {"Text63="}, "o", payloadOf(70, "0"),
        {"Text62", "Text63"}, Feedback::Accepted, {});
    // The 31 digits are not padded to the default's 32: the payload is "000" followed by the
    // digits exactly as typed.
    row("Write Data Hex 31 digits", "Command24", {"Text36=2505684345818000556884899487593"}, "o",
        payloadOf(58, "0002505684345818000556884899487593"),
        {"Text36", "Text39", "Text72", "Text73"}, Feedback::Accepted, {});
    row("Login no selector", "Command22", {"Text37="}, "o", payloadOf(54, "A1B2C3D4E5F6"),
        {"Text34", "Text37"}, Feedback::Accepted, {});
    // Text91 supplies the first character: the default B275018364920 becomes A275018364920.
    row("Key_Write selector A", "Command45", {"Text91=A"}, "o", payloadOf(142, "A275018364920"),
        {"Text91", "Text90"}, Feedback::Accepted, {});
    // Fields are joined in Text44, Text80, Text81 order with nothing between them, and the empty
    // Text45 adds nothing, which gives "321".
    row("Write Value no value", "Command27", {"Text45=", "Text44=3", "Text80=2", "Text81=1"}, "o",
        payloadOf(59, "321"), {"Text45", "Text44", "Text80", "Text81"}, Feedback::Accepted, {});

    // Select: the card data from the reply's 4th character; refusals and failures as texts.
    const QStringList select{"Text32"};
    row("Select b", "Command21", {}, "b016ACB68E6", payloadOf(52), select, Feedback::Accepted,
        {"Text32=6ACB68E6"});
    // The reply bytes after the third character are shown decoded as Windows-1254, so 0xDD and
    // 0xE7 appear as İ and ç.
    row("Select b raw bytes", "Command21", {}, "b01\xDD\xE7z", payloadOf(52), select,
        Feedback::Accepted, {QString::fromUtf8("Text32=İçz")});
    // A reply of only the three leading characters still counts as accepted and replaces the old
    // text with an empty one.
    row("Select b two more", "Command21", {"Text32=old"}, "b01", payloadOf(52), select,
        Feedback::Accepted, {"Text32="});
    // A lower-case "o" is refused here, unlike for the writers, because Select is accepted only on
    // "b".
    row("Select o", "Command21", {}, "o016ACB68E6", payloadOf(52), select, Feedback::Refused,
        {"Text32=ERROR_2001"});
    row("Select B", "Command21", {}, "B016ACB68E6", payloadOf(52), select, Feedback::Refused,
        {"Text32=ERROR_2001"});
    row("Select silent", "Command21", {}, silence, payloadOf(52), select, Feedback::LinkError,
        {"Text32=ERROR_2000"});

    // Reads: the output field is emptied, then shows the reply after its tag.
    struct Read {
        const char* name;
        const char* button;
        QByteArray payload;
        QStringList painted;
        const char* output;
        char tag;
        QByteArray data;
        QString shown;
    };
    const Read reads[] = {
        {"Read Data Hex",
         "Command23",
         payloadOf(55, "000"),
         {"Text38", "Text35", "Text74", "Text75"},
         "Text35",
         'g',
         "25056843458180005568848994875931",
         "25056843458180005568848994875931"},
        {"Read Data Str",
         "Command47",
         payloadOf(71, "0"),
         {"Text48", "Text61"},
         "Text61",
         'g',
         "VUR   RUZADAR\xDDZO",
         QString::fromUtf8("VUR   RUZADARİZO")},
        {"Read Value",
         "Command26",
         payloadOf(56, "000"),
         {"Text41", "Text42", "Text82", "Text83"},
         "Text42",
         'i',
         "00000005",
         "00000005"},
    };
    for (const Read& r : reads) {
        const QString n = QString::fromLatin1(r.name);
        const QString out = QString::fromLatin1(r.output);
        const QStringList old{out + "=old"};
        const QStringList emptied{out + "="};
        const QByteArray tag(1, r.tag);
        // Swaps g and i, so each read is also checked against the other read's tag.
        const QByteArray otherTag(1, r.tag == 'g' ? 'i' : 'g');
        row(n + " data", r.button, old, tag + r.data, r.payload, r.painted, Feedback::Accepted,
            {out + "=" + r.shown});
        // The tag with no data is accepted and leaves the output field empty.
        row(n + " tag alone", r.button, old, tag, r.payload, r.painted, Feedback::Accepted,
            emptied);
        row(n + " o", r.button, old, "o" + r.data, r.payload, r.painted, Feedback::Refused,
            emptied);
        row(n + " other read tag", r.button, old, otherTag + r.data, r.payload, r.painted,
            Feedback::Refused, emptied);
        row(n + " upper-case tag", r.button, old, tag.toUpper() + r.data, r.payload, r.painted,
            Feedback::Refused, emptied);
        row(n + " silent", r.button, old, silence, r.payload, r.painted, Feedback::LinkError,
            emptied);
    }
    // Here the payload is Text38, Text74 and Text75 joined in that order (1, 2, 0 gives "120"). A
    // bare "g" reply is accepted and no written field is checked.
    row("Read Data Hex 1 2 0", "Command23", {"Text38=1", "Text74=2", "Text75=0"}, "g",
        payloadOf(55, "120"), {"Text38", "Text35", "Text74", "Text75"}, Feedback::Accepted, {});
}

void TestCardCommands::commands() {
    QFETCH(QByteArray, button);
    QFETCH(QStringList, edits);
    QFETCH(QByteArray, reply);
    QFETCH(QByteArray, payload);
    QFETCH(QStringList, painted);
    QFETCH(int, feedback);
    QFETCH(QStringList, written);

    ConsoleFixture f;
    QVERIFY(f.loadSettings());
    const auto typed = pairs(edits);
    // Edits are typed before the snapshot, so rowDiff does not count them as changes made by the
    // click.
    for (auto it = typed.cbegin(); it != typed.cend(); ++it)
        f.window().setText(it.key(), it.value());
    // Exactly one answer is queued, which matches the single payload each click must send.
    if (reply.isNull())
        f.peer->enqueueSilence();
    else
        f.reply(reply);

    const testsupport::Snapshot before = testsupport::snapshot(f);
    f.click(button.constData());

    // Checks the payloads, not raw bytes, and the list must hold exactly one entry.
    QCOMPARE(f.peer->payloads(), QList<QByteArray>{payload});
    QVERIFY(f.messages.texts().isEmpty());
    // Every field not named in painted or written must be unchanged from the snapshot, in colour
    // and in text.
    const QString diff =
        testsupport::rowDiff(f, before, painted, colourOf(Feedback(feedback)), pairs(written));
    QVERIFY2(diff.isEmpty(), qPrintable(diff));
}

void TestCardCommands::closedPortMessages_data() {
    QTest::addColumn<QByteArray>("button");
    QTest::addColumn<QStringList>("painted");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QStringList>("written");  // Field=text left by the handler
    // Both texts are compared whole; the leading digits are part of the expected message.
    const QString notOpen = QString::fromUtf8("8018Port açık değil");
    const QString requested = QString::fromUtf8("8018istenen port açık değil");
    for (const Writer& w : writers()) {
        // Only Command42 and Command43 (Key Yaz and Sector block Yaz) show the "requested port"
        // variant of the message.
        const bool keyYaz =
            qstrcmp(w.button, "Command42") == 0 || qstrcmp(w.button, "Command43") == 0;
        QTest::newRow(w.name) << QByteArray(w.button) << w.painted << (keyYaz ? requested : notOpen)
                              << QStringList{};
    }
    // Select writes WAIT! into its field even though the port is closed.
    QTest::newRow("Select") << QByteArray("Command21") << QStringList{"Text32"} << notOpen
                            << QStringList{"Text32=WAIT!"};
    QTest::newRow("Read Data Hex")
        << QByteArray("Command23") << QStringList{"Text38", "Text35", "Text74", "Text75"} << notOpen
        << QStringList{"Text35="};
    QTest::newRow("Read Data Str") << QByteArray("Command47") << QStringList{"Text48", "Text61"}
                                   << notOpen << QStringList{"Text61="};
    QTest::newRow("Read Value") << QByteArray("Command26")
                                << QStringList{"Text41", "Text42", "Text82", "Text83"} << notOpen
                                << QStringList{"Text42="};
}

// Port not opened: the row stays pending, the read's output field emptied, and the button's own
// pair of error texts is shown.
void TestCardCommands::closedPortMessages() {
    QFETCH(QByteArray, button);
    QFETCH(QStringList, painted);
    QFETCH(QString, message);
    QFETCH(QStringList, written);
    // Built with false, so the click finds the port not opened.
    ConsoleFixture f(false);
    QVERIFY(f.loadSettings());
    const auto expected = pairs(written);
    // Seeding "old" makes the handler's write visible, for example Text35 going from "old" to
    // empty.
    for (auto it = expected.cbegin(); it != expected.cend(); ++it)
        f.window().setText(it.key(), "old");
    // Painting Accepted first means that finding the Pending colour proves the click repainted the
    // field.
    for (const QString& name : painted) f.window().paint(name, Feedback::Accepted);
    f.click(button.constData());
    QCOMPARE(f.messages.texts(), QStringList{message});
    for (const QString& name : painted)
        QCOMPARE(f.window().background(name), colourOf(Feedback::Pending));
    for (auto it = expected.cbegin(); it != expected.cend(); ++it)
        QCOMPARE(f.window().text(it.key()), it.value());
    // Checks raw bytes received, so not even a partial frame may be sent.
    QVERIFY(f.peer->received().isEmpty());
}

// While online monitoring runs, no card button sends, paints or writes anything.
void TestCardCommands::inertWhileMonitoring() {
    ConsoleFixture f;
    QVERIFY(f.loadSettings());
    // Seeds the output fields of Select and the three reads, so that any write by a click would
    // show up in rowDiff.
    for (const char* out : {"Text32", "Text35", "Text61", "Text42"})
        f.window().setText(QString::fromLatin1(out), "old");
    // Sets the state directly rather than starting monitoring through the window.
    f.state().monitorState = korvel::commands::MonitorState::Running;
    const testsupport::Snapshot before = testsupport::snapshot(f);
    QList<const char*> buttons{"Command21", "Command23", "Command47", "Command26"};
    for (const Writer& w : writers()) buttons << w.button;
    // Clicks the four output buttons first, then every writer.
    for (const char* b : buttons) f.click(b);
    QVERIFY(f.peer->received().isEmpty());
    // No painted fields, an invalid colour and no written pairs: the window must be exactly as it
    // was in the snapshot.
    const QString diff = testsupport::rowDiff(f, before, {}, QColor(), {});
    QVERIFY2(diff.isEmpty(), qPrintable(diff));
}

QTEST_MAIN(TestCardCommands)
#include "tst_card_commands.moc"
