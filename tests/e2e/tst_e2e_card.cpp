/*
 * End-to-end tests of the card-memory panel against a simulated terminal. Each test builds a
 * SimConsole, and most put a CardMemory in its terminal's reader. A test types sector, block, key
 * and data into the window, clicks a button, and checks the result field's text and its background
 * against colourOf of the expected Feedback. The name arrays let blockFields fill any block row.
 * cardImage reads the card behind the console's back, so a refused write can be shown to leave
 * every byte as it was.
 */
#include <QTest>

#include "console/Feedback.h"
#include "sim/CardMemory.h"
#include "tests/support/ConsoleFixture.h"

using namespace korvel;
using console::colourOf;
using console::Feedback;
using testsupport::SimConsole;

namespace {

// Types "Field=text" pairs into the window.
void type(SimConsole& f, const QStringList& pairs) {
    // Splits at the first '=' only, so the text typed may itself contain '='.
    for (const QString& p : pairs) {
        const qsizetype eq = p.indexOf(u'=');
        f.window().setText(p.left(eq), p.mid(eq + 1));
    }
}

// A block row's sector, block and key fields, then its data field.
QStringList blockFields(const char* const names[4], const QString& sector, const QString& block,
                        const QString& data = {}) {
    // The key field is always typed as 0; only sector, block and data vary between rows.
    QStringList out{QString::fromLatin1(names[0]) + "=" + sector,
                    QString::fromLatin1(names[1]) + "=" + block,
                    QString::fromLatin1(names[2]) + "=0"};
    // Read rows carry nullptr in slot 3 and get no data field, because their fourth field is the
    // result that the test reads.
    if (names[3]) out << QString::fromLatin1(names[3]) + "=" + data;
    return out;
}

// Each array is a row's fields in blockFields' order: sector, block, key, then data. values()
// relies on slot 3 being the field whose colour shows the outcome.
const char* const kWriteHex[4] = {"Text72", "Text39", "Text73", "Text36"};
const char* const kReadHex[4] = {"Text38", "Text74", "Text75", nullptr};
const char* const kWriteValue[4] = {"Text44", "Text80", "Text81", "Text45"};
const char* const kIncValue[4] = {"Text58", "Text78", "Text79", "Text57"};
const char* const kDecValue[4] = {"Text56", "Text76", "Text77", "Text55"};
const char* const kReadValue[4] = {"Text41", "Text82", "Text83", nullptr};

// Twelve hex digits: fromHex gives the card its 6-byte key, while login rows type the same digits
// as text.
const QByteArray kKey = "A1B2C3D4E5F6";

// Every block of the card at the antenna as the reader sees it; empty without a card.
QByteArray cardImage(const sim::Terminal& terminal) {
    // With no card, the sector loop's condition fails at once and the image stays empty, so two
    // card-less images still compare equal.
    const sim::CardMemory* card = terminal.reader().card();
    QByteArray out;
    for (int sector = 0; card && sector < sim::CardMemory::kSectors; ++sector)
        for (int block = 0; block < sim::CardMemory::kBlocksPerSector; ++block)
            out += card->readBlock(sector, block);
    return out;
}

}  // namespace

// The card-memory panel against the card at the simulated terminal's antenna: what one button
// writes, another reads back.
class TestE2eCard : public QObject {
    Q_OBJECT
private slots:
    void select_data();
    void select();
    void login_data();
    void login();
    void blockHexAndText_data();
    void blockHexAndText();
    void textThenHex();
    void blockWriteRefused_data();
    void blockWriteRefused();
    void values_data();
    void values();
};

void TestE2eCard::select_data() {
    QTest::addColumn<QByteArray>("uid");  // empty: no card at the antenna
    QTest::addColumn<QString>("shown");
    QTest::addColumn<int>("feedback");
    QTest::newRow("4-byte UID") << QByteArray::fromHex("6ACB68E6") << "6ACB68E6"
                                << int(Feedback::Accepted);
    QTest::newRow("7-byte UID") << QByteArray::fromHex("04A1B2C3D4E5F6") << "04A1B2C3D4E5F6"
                                << int(Feedback::Accepted);
    // No card at the antenna: the UID field shows the error text instead of a UID and is painted
    // Refused.
    QTest::newRow("no card") << QByteArray() << "ERROR_2001" << int(Feedback::Refused);
}

void TestE2eCard::select() {
    QFETCH(QByteArray, uid);
    QFETCH(QString, shown);
    QFETCH(int, feedback);
    SimConsole f;
    // An empty UID leaves the reader without a card rather than inserting one with an empty UID.
    if (!uid.isEmpty()) f.terminal->reader().insert(sim::CardMemory(uid));
    f.click("Command21");
    QCOMPARE(f.text("Text32"), shown);
    QCOMPARE(f.background("Text32"), colourOf(Feedback(feedback)));
}

void TestE2eCard::login_data() {
    QTest::addColumn<QString>("selector");
    QTest::addColumn<QString>("key");
    QTest::addColumn<int>("feedback");
    // The read shows whether the login opened sector 1 as well as being accepted.
    QTest::addColumn<int>("readFeedback");  // of "Read Data Hex" of sector 1 afterwards
    const int ok = int(Feedback::Accepted), refused = int(Feedback::Refused);
    QTest::newRow("right key A of sector 1") << "A1" << QString(kKey) << ok << ok;
    QTest::newRow("selector sector first") << "1A" << QString(kKey) << ok << ok;
    QTest::newRow("key digits in lower case") << "A1"
                                              << "a1b2c3d4e5f6" << ok << ok;
    QTest::newRow("wrong key") << "A1"
                               << "A1B2C3D4E5F7" << refused << refused;
    // The login itself is accepted, but it opens sector 2, so the later read of sector 1 is
    // refused.
    QTest::newRow("right key, other sector") << "A2" << QString(kKey) << ok << refused;
    QTest::newRow("empty key") << "A1"
                               << "" << refused << refused;
}

// A card whose keys the reader does not hold: its sectors open only after a login.
void TestE2eCard::login() {
    QFETCH(QString, selector);
    QFETCH(QString, key);
    QFETCH(int, feedback);
    QFETCH(int, readFeedback);
    SimConsole f;
    // The second argument gives the card a key of its own, which is why sector 1 stays closed
    // until Command22 logs in.
    f.terminal->reader().insert(
        sim::CardMemory(QByteArray::fromHex("6ACB68E6"), QByteArray::fromHex(kKey)));
    type(f, {"Text37=" + selector, "Text34=" + key});
    f.click("Command22");
    QCOMPARE(f.background("Text37"), colourOf(Feedback(feedback)));
    QCOMPARE(f.background("Text34"), colourOf(Feedback(feedback)));

    type(f, blockFields(kReadHex, "1", "0"));
    f.click("Command23");
    QCOMPARE(f.background("Text35"), colourOf(Feedback(readFeedback)));
    // A block never written reads as 32 zero digits (16 bytes); a refused read leaves the field
    // empty.
    QCOMPARE(f.text("Text35"),
             readFeedback == int(Feedback::Accepted) ? QString(32, u'0') : QString());
}

void TestE2eCard::blockHexAndText_data() {
    QTest::addColumn<QString>("block");    // of sector 1, where the text rows work
    QTest::addColumn<QString>("written");  // as typed into "Write Data Hex"
    QTest::addColumn<QString>("hex");      // as "Read Data Hex" shows it
    QTest::addColumn<QString>("text");     // as "Read Data Str" shows it
    // 32 hex digits are the 16 bytes of one block; the text column has 16 characters to match.
    QTest::newRow("text bytes") << "0"
                                << "4D657268616261204B6F7276656C2121"
                                << "4D657268616261204B6F7276656C2121"
                                << "Merhaba Korvel!!";
    QTest::newRow("lower-case digits come back upper-case") << "2"
                                                            << "4d657268616261204b6f7276656c2121"
                                                            << "4D657268616261204B6F7276656C2121"
                                                            << "Merhaba Korvel!!";
    // The text row decodes the same bytes as code page 1254, so the bytes above 7F come back as
    // the letters in the last column.
    QTest::newRow("code page 1254 letters")
        << "1"
        << "DDDEF0FDFEE7F6FCC7D6DCD0DE202020"
        << "DDDEF0FDFEE7F6FCC7D6DCD0DE202020" << QString::fromUtf8("İŞğışçöüÇÖÜĞŞ   ");
}

// "Write Data Hex", then "Read Data Hex" shows the same 32 digits and "Read Data Str" the block
// as text.
void TestE2eCard::blockHexAndText() {
    QFETCH(QString, block);
    QFETCH(QString, written);
    QFETCH(QString, hex);
    QFETCH(QString, text);
    SimConsole f;
    f.terminal->reader().insert(sim::CardMemory(QByteArray::fromHex("6ACB68E6")));
    // Sector 1 is used throughout, since the text rows work there.
    type(f, blockFields(kWriteHex, "1", block, written));
    f.click("Command24");
    QCOMPARE(f.background("Text36"), colourOf(Feedback::Accepted));

    type(f, blockFields(kReadHex, "1", block));
    f.click("Command23");
    QCOMPARE(f.text("Text35"), hex);
    QCOMPARE(f.background("Text35"), colourOf(Feedback::Accepted));

    // "Read Data Str" has a block field of its own (Text48); only that is typed before its button.
    f.setText("Text48", block);
    f.click("Command47");
    QCOMPARE(f.text("Text61"), text);
    QCOMPARE(f.background("Text61"), colourOf(Feedback::Accepted));
    // No message box may appear during the write and the two reads.
    QVERIFY(f.messages.texts().isEmpty());
}

// "Write Data Str" with its default text, then "Read Data Hex" shows its bytes, "İ" as DD.
void TestE2eCard::textThenHex() {
    SimConsole f;
    f.terminal->reader().insert(sim::CardMemory(QByteArray::fromHex("6ACB68E6")));
    // Sixteen characters fill exactly one block.
    f.setText("Text63", QString::fromUtf8("VUR   RUZADARİZO"));
    f.click("Command48");
    QCOMPARE(f.background("Text63"), colourOf(Feedback::Accepted));
    type(f, blockFields(kReadHex, "1", "0"));
    f.click("Command23");
    // The block read back as hex: one byte per character, with İ stored as DD.
    QCOMPARE(f.text("Text35"), QStringLiteral("56555220202052555A41444152DD5A4F"));
}

void TestE2eCard::blockWriteRefused_data() {
    QTest::addColumn<bool>("card");
    QTest::addColumn<QString>("sector");
    QTest::addColumn<QString>("block");
    // Sector 0 block 0 is refused even though these are the fields' default values.
    QTest::newRow("maker block (the defaults)") << true << "0"
                                                << "0";
    QTest::newRow("sector trailer") << true << "1"
                                    << "3";
    // Sector 16 must be outside the card's sectors.
    QTest::newRow("no such sector") << true << "16"
                                    << "0";
    QTest::newRow("no card") << false << "1"
                             << "0";
}

void TestE2eCard::blockWriteRefused() {
    QFETCH(bool, card);
    QFETCH(QString, sector);
    QFETCH(QString, block);
    SimConsole f;
    if (card) f.terminal->reader().insert(sim::CardMemory(QByteArray::fromHex("6ACB68E6")));
    // Taken before the write and compared after it, so a refusal that still changed the card fails
    // the test.
    const QByteArray before = cardImage(*f.terminal);
    type(f, blockFields(kWriteHex, sector, block, "00112233445566778899AABBCCDDEEFF"));
    f.click("Command24");
    // A refusal paints all four fields of the row, not just the data field.
    for (const char* name : kWriteHex) QCOMPARE(f.background(name), colourOf(Feedback::Refused));
    QCOMPARE(cardImage(*f.terminal), before);
}

void TestE2eCard::values_data() {
    QTest::addColumn<QString>("start");  // "Write Value"
    QTest::addColumn<QString>("inc");    // "Inc Value"
    QTest::addColumn<int>("incFeedback");
    QTest::addColumn<QString>("dec");    // "Dec Value"
    QTest::addColumn<QString>("value");  // "Read Value" at the end
    const int ok = int(Feedback::Accepted), refused = int(Feedback::Refused);
    // Hex arithmetic: 0x10 + 0x05 − 0x03 = 0x12.
    QTest::newRow("up and down") << "00000010"
                                 << "00000005" << ok << "00000003"
                                 << "00000012";
    // Decrementing 0 by 1 wraps to FFFFFFFF.
    QTest::newRow("below zero") << "00000000"
                                << "00000000" << ok << "00000001"
                                << "FFFFFFFF";
    // Amounts are hex: 0xF0 + 0x1F = 0x10F, and 0x10F − 0x100 = 0x0F.
    QTest::newRow("hex amounts") << "000000F0"
                                 << "0000001F" << ok << "00000100"
                                 << "0000000F";
    // Incrementing up to 7FFFFFFF is still accepted.
    QTest::newRow("to the top") << "7FFFFFFE"
                                << "00000001" << ok << "00000000"
                                << "7FFFFFFF";
    // The increment past 7FFFFFFF is refused and leaves the value alone, so the decrement of 1
    // ends at 7FFFFFFE.
    QTest::newRow("past the top refused") << "7FFFFFFF"
                                          << "00000001" << refused << "00000001"
                                          << "7FFFFFFE";
}

// "Write Value", "Inc Value", "Dec Value", then "Read Value" on one value block.
void TestE2eCard::values() {
    QFETCH(QString, start);
    QFETCH(QString, inc);
    QFETCH(int, incFeedback);
    QFETCH(QString, dec);
    QFETCH(QString, value);
    SimConsole f;
    f.terminal->reader().insert(sim::CardMemory(QByteArray::fromHex("6ACB68E6")));
    // Each step fills one row for sector 2, block 1 and clicks its button. The order matters: the
    // value must be written before it is incremented or decremented.
    const struct {
        const char* const* fields;
        const char* button;
        QString data;
        int feedback;
    } steps[] = {{kWriteValue, "Command27", start, int(Feedback::Accepted)},
                 {kIncValue, "Command38", inc, incFeedback},
                 {kDecValue, "Command37", dec, int(Feedback::Accepted)}};
    for (const auto& step : steps) {
        type(f, blockFields(step.fields, "2", "1", step.data));
        f.click(step.button);
        // fields[3] is the row's amount field, where the step's outcome is painted.
        QCOMPARE(f.background(step.fields[3]), colourOf(Feedback(step.feedback)));
    }
    type(f, blockFields(kReadValue, "2", "1"));
    f.click("Command26");
    // Text42 is the result field of "Read Value", whose row has no data field.
    QCOMPARE(f.text("Text42"), value);
    QCOMPARE(f.background("Text42"), colourOf(Feedback::Accepted));
}

QTEST_MAIN(TestE2eCard)
#include "tst_e2e_card.moc"
