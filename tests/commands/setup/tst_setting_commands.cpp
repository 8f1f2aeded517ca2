/*
 * Drives each single-setting button through the whole console and a scripted peer. everyRow runs
 * one button on one fixture through five phases in turn: accepted, refused, time-out, inert while
 * monitoring, and port closed. listPositions checks how a combo's selected index or typed text
 * becomes the data after the code byte. addressWrite checks the range rule of Command7 and that
 * the address the console talks to stays 150 afterwards.
 */
#include <QComboBox>
#include <QLineEdit>
#include <QTest>

#include "tests/support/ConsoleFixture.h"
#include "tests/support/RowHarness.h"

using namespace korvel;
using console::colourOf;
using console::Feedback;
using testsupport::ConsoleFixture;
using testsupport::payloadOf;

// The twenty single-setting commands through the whole console and a pty peer.
class TestSettingCommands : public QObject {
    Q_OBJECT
private slots:
    void everyRow_data();
    void everyRow();
    void listPositions_data();
    void listPositions();
    void addressWrite_data();
    void addressWrite();
};

namespace {

// Shared by the refused rows 255 and 4 of addressWrite_data.
const QString kAddressMessage = QString::fromUtf8("Adres değeri 5 - 255 aralığında olmalıdır.");

}  // namespace

void TestSettingCommands::everyRow_data() {
    QTest::addColumn<QByteArray>("button");
    // No control is set before the click, so the payload reflects the window's initial values.
    QTest::addColumn<QByteArray>("payload");  // with the window's defaults
    QTest::addColumn<QStringList>("painted");
    QTest::addColumn<QByteArray>("accept");  // a reply the command accepts
    QTest::addColumn<QList<QByteArray>>("refuse");
    QTest::addColumn<QString>("closedMessage");

    const QString requested = QString::fromUtf8("8018istenen port açık değil");
    // Uppercase 'O', 'C' and 'x' must each be refused by the ordinary commands.
    const QList<QByteArray> notO{"O", "C", "x"};
    // Builds a row with the common accepting reply "oK", the notO refusals and the usual
    // closed-port message; only the two rows below differ.
    auto row = [&](const char* caption, const char* button, int code, const char* data,
                   const char* control) {
        QTest::newRow(caption) << QByteArray(button) << payloadOf(code, data)
                               << QStringList{control} << QByteArray("oK") << notO << requested;
    };
    // Text4's initial value 150 goes out as the single byte 0x96.
    row("Adres yaz", "Command7", 0x12, "\x96", "Text4");
    row("Baud Yaz", "Command8", 0x13, "5", "Combo2");
    row("Röle Süresi yaz", "Command9", 0x0C, "0", "Combo3");
    row("Cihaz Yönü Yaz", "Command10", 0x0D, "1", "Combo4");
    row("Logo Göster", "Command11", 0x0E, "1", "Combo5");
    row("Çalışma Tipi Yaz", "Command18", 0x18, "1", "Combo8");
    row("Cihaz Tipi Yaz", "Command25", 0x60, "1", "Combo9");
    row("AntiPassBack", "Command28", 0x61, "1", "Combo10");
    row("AnaKapı", "Command31", 0x62, "1", "Combo12");
    row("Tuş Takımı", "Command32", 0x63, "1", "Combo11");
    row("Zaman_Kontrol", "Command39", 0x64, "0", "Combo13");
    row("Zaman Yaz", "Command44", 0xC8, "003C", "Text89");
    row("Protokol", "Command49", 0x65, "0", "Combo14");
    row("RolekCekBırak", "Command50", 0x2C, "0", "Text94");
    row("Debug Mode", "Command53", 0x66, "0", "Combo15");
    row("Data Type", "Command56", 0x67, "1", "Combo16");
    row("Aç_kapa", "Command58", 0x68, "1", "Text99");
    row("kod varyok", "Command59", 0x69, "1", "Text100");
    // For this command 'C' is the accepting reply and lowercase 'o' and 'c' are refused, the
    // reverse of the other rows.
    QTest::newRow("Kanal Seç") << QByteArray("Command57") << payloadOf(0x82, "C1")
                               << QStringList{"Text98"} << QByteArray("C")
                               << QList<QByteArray>{"o", "c"} << requested;
    // Paints two controls and has its own closed-port message text.
    QTest::newRow("Neden_Write") << QByteArray("Command51") << payloadOf(0xE3, "01Vizite")
                                 << QStringList{"Text95", "Text96"} << QByteArray("o") << notO
                                 << QString::fromUtf8("8018Port açık değil");
}

// Accepted, refused, link error, inert while monitoring, port closed: each paints exactly the
// command's controls, sends exactly one request (or none) and shows no message but its own.
void TestSettingCommands::everyRow() {
    QFETCH(QByteArray, button);
    QFETCH(QByteArray, payload);
    QFETCH(QStringList, painted);
    QFETCH(QByteArray, accept);
    QFETCH(QList<QByteArray>, refuse);
    QFETCH(QString, closedMessage);

    // One fixture serves every phase, so each phase must clear the peer's records and re-mark its
    // controls itself.
    ConsoleFixture f;
    // One click answered by `reply` (empty: silence); the outcome painted on exactly `painted`.
    auto clickAnswered = [&](const QByteArray& reply, Feedback outcome) {
        // The controls are re-marked before every click, so that a second Refused click is still
        // distinguishable from a control left unpainted.
        testsupport::markUntouched(f, painted);
        const auto before = testsupport::backgrounds(f);
        // Clearing the records makes payloads() hold only this click's requests.
        f.peer->clearRecords();
        if (reply.isEmpty())
            f.peer->enqueueSilence();
        else
            f.reply(reply);
        f.click(button.constData());
        QCOMPARE(f.peer->payloads(), QList<QByteArray>{payload});
        const QString diff = testsupport::paintDiff(f, before, painted, colourOf(outcome));
        QVERIFY2(diff.isEmpty(), qPrintable(diff));
    };

    clickAnswered(accept, Feedback::Accepted);
    // A failing QCOMPARE inside the lambda returns only from the lambda, so currentTestFailed is
    // checked after each call to stop at the first failure.
    if (QTest::currentTestFailed()) return;
    // Each refusing reply gets its own click and must paint Refused.
    for (const QByteArray& reply : refuse) {
        clickAnswered(reply, Feedback::Refused);
        if (QTest::currentTestFailed()) return;
    }
    // An empty reply is queued as silence and must end in LinkError.
    clickAnswered({}, Feedback::LinkError);
    if (QTest::currentTestFailed()) return;
    // No outcome of the three phases above may produce a message.
    QVERIFY(f.messages.texts().isEmpty());

    // Online monitoring running: nothing painted, nothing sent.
    f.state().monitorState = korvel::commands::MonitorState::Running;
    testsupport::markUntouched(f, painted);
    auto before = testsupport::backgrounds(f);
    f.peer->clearRecords();
    f.click(button.constData());
    QVERIFY(f.peer->received().isEmpty());
    QString diff = testsupport::paintDiff(f, before, {}, {});
    QVERIFY2(diff.isEmpty(), qPrintable(diff));
    // Monitoring goes back to Loaded so that the closed-port click below runs the command again.
    f.state().monitorState = korvel::commands::MonitorState::Loaded;

    // Port closed: the command's own message, the controls left pending.
    f.click("Command4");
    // Closing the port adds no message, so the single message checked afterwards comes from the
    // command itself.
    QVERIFY(f.messages.texts().isEmpty());
    testsupport::markUntouched(f, painted);
    before = testsupport::backgrounds(f);
    f.click(button.constData());
    QCOMPARE(f.messages.texts(), QStringList{closedMessage});
    QVERIFY(f.peer->received().isEmpty());
    // With the port closed, the painted controls are left Pending and every other background is
    // unchanged.
    diff = testsupport::paintDiff(f, before, painted, colourOf(Feedback::Pending));
    QVERIFY2(diff.isEmpty(), qPrintable(diff));
}

// Index-to-data rules differ per combo. Combo2 index 0 sends "1" and typed text sends "0". Combo3
// index 1 sends "1" and typed text sends "-1". Combo9 index 8 sends "9", and Combo16 index 3 sends
// "4".
void TestSettingCommands::listPositions_data() {
    QTest::addColumn<QByteArray>("button");
    QTest::addColumn<QByteArray>("combo");
    QTest::addColumn<int>("index");  // -1: the operator types into the edit field instead
    QTest::addColumn<QByteArray>("data");
    QTest::newRow("Baud Yaz first")
        << QByteArray("Command8") << QByteArray("Combo2") << 0 << QByteArray("1");
    QTest::newRow("Baud Yaz typed")
        << QByteArray("Command8") << QByteArray("Combo2") << -1 << QByteArray("0");
    QTest::newRow("Röle 1 sn") << QByteArray("Command9") << QByteArray("Combo3") << 1
                               << QByteArray("1");
    QTest::newRow("Röle 9 sn") << QByteArray("Command9") << QByteArray("Combo3") << 9
                               << QByteArray("9");
    QTest::newRow("Röle typed") << QByteArray("Command9") << QByteArray("Combo3") << -1
                                << QByteArray("-1");
    QTest::newRow("Cihaz Tipi SKR")
        << QByteArray("Command25") << QByteArray("Combo9") << 8 << QByteArray("9");
    QTest::newRow("Tuş Takımı Var")
        << QByteArray("Command32") << QByteArray("Combo11") << 1 << QByteArray("2");
    QTest::newRow("Zaman_Kontrol Var")
        << QByteArray("Command39") << QByteArray("Combo13") << 1 << QByteArray("1");
    QTest::newRow("Data Type 10 Hex")
        << QByteArray("Command56") << QByteArray("Combo16") << 3 << QByteArray("4");
    QTest::newRow("Debug Mode typed")
        << QByteArray("Command53") << QByteArray("Combo15") << -1 << QByteArray("-1");
}

void TestSettingCommands::listPositions() {
    QFETCH(QByteArray, button);
    QFETCH(QByteArray, combo);
    QFETCH(int, index);
    QFETCH(QByteArray, data);
    ConsoleFixture f;
    auto* box = qobject_cast<QComboBox*>(f.window().control(QString::fromLatin1(combo)));
    QVERIFY(box);
    if (index >= 0) {
        box->setCurrentIndex(index);
    } else {
        // Select-all followed by typing "7" replaces the text and leaves no entry selected; the
        // next line checks that currentIndex is -1.
        box->lineEdit()->selectAll();
        QTest::keyClicks(box->lineEdit(), "7");
        QCOMPARE(box->currentIndex(), -1);
    }
    f.reply("o");
    f.click(button.constData());
    // mid(1) drops the code byte, so only the data is compared.
    QCOMPARE(f.lastPayload().mid(1), data);
    QCOMPARE(f.background(combo.constData()), colourOf(Feedback::Accepted));
}

// Both limits accepted here are 5 and 254, and 4 and 255 are refused with the range message. Text
// that is not a number gets its own message, and in every refused case nothing is sent.
void TestSettingCommands::addressWrite_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QByteArray>("payload");  // empty: nothing may be sent
    QTest::addColumn<QString>("message");
    QTest::newRow("150") << "150" << QByteArray("\x12\x96") << QString();
    QTest::newRow("254") << "254" << QByteArray("\x12\xFE") << QString();
    QTest::newRow("5") << "5" << QByteArray("\x12\x05") << QString();
    QTest::newRow("255") << "255" << QByteArray() << kAddressMessage;
    QTest::newRow("4") << "4" << QByteArray() << kAddressMessage;
    QTest::newRow("not a number") << "ab" << QByteArray() << QString::fromUtf8("13başka bişi port");
}

// The value goes out as one byte; one no frame could reach afterwards is refused before
// anything is sent. Neither outcome changes the address the console talks to.
void TestSettingCommands::addressWrite() {
    QFETCH(QString, typed);
    QFETCH(QByteArray, payload);
    QFETCH(QString, message);
    ConsoleFixture f;
    f.setText("Text4", typed);
    // The field holds exactly what was typed, so the payload rows test the command's conversion
    // and not the field's.
    QCOMPARE(f.text("Text4"), typed);
    // A reply is queued only for rows that are expected to send.
    if (!payload.isEmpty()) f.reply("o");
    f.click("Command7");
    if (payload.isEmpty()) {
        QVERIFY(f.peer->received().isEmpty());
        QCOMPARE(f.messages.texts(), QStringList{message});
        QCOMPARE(f.background("Text4"), colourOf(Feedback::Pending));
    } else {
        QCOMPARE(f.peer->payloads(), QList<QByteArray>{payload});
        QVERIFY(f.messages.texts().isEmpty());
        QCOMPARE(f.background("Text4"), colourOf(Feedback::Accepted));
    }
    // Whether the write went out or was refused, Text4 keeps the typed value and Text3, the
    // console's own address, stays 150.
    QCOMPARE(f.text("Text4"), typed);
    QCOMPARE(f.text("Text3"), QStringLiteral("150"));

    // The next command still goes to the console's own address.
    f.peer->clearRecords();
    f.reply("o");
    f.click("Command8");
    QCOMPARE(f.peer->requests().size(), 1);
    // The follow-up Command8 request is still addressed to 150, whatever address Command7 wrote.
    QCOMPARE(int(f.peer->requests().first().address), 150);
}

QTEST_MAIN(TestSettingCommands)
#include "tst_setting_commands.moc"
