/*
 * Drives one simulated Terminal through one-byte command codes and checks its text replies: "o"
 * for accepted, "n" for refused, "g" for block data, "i" for a value and "b" for a select. Qt runs
 * init before every test function and every data row, so each case starts from a fresh terminal at
 * address 150 with a transport-keyed card at the antenna. Requests are built with req and sent
 * through ask. Several tests also look at the reader's card or its login state directly, to
 * confirm that a reply matches what was stored.
 */
#include <QTest>

#include "link/codec/TextCodec.h"
#include "sim/Terminal.h"

using namespace korvel::sim;

namespace {
// The command code becomes a single leading byte and the data follows unchanged, so req(55, "100")
// is the byte 55 followed by the three characters 100.
QByteArray req(int code, const QByteArray& data = {}) { return QByteArray(1, char(code)) + data; }
// Four-byte UID of the default card; select and the sector 0 maker block both echo it back in
// upper-case hex.
const QByteArray kUid = QByteArray::fromHex("6ACB68E6");
// Exactly 32 hex digits, one full 16-byte block; the refused-write rows trim it to 31 digits or
// extend it to 33 to probe the length check.
const QByteArray kBlock = "25056843458180005568848994875931";
const QByteArray kCardKey = "A1B2C3D4E5F6";  // the login field's default key
}  // namespace

// The card at the antenna as the terminal's card commands see it.
class TestCard : public QObject {
    Q_OBJECT
private slots:
    void init();
    void noCardRefusesEveryCardCommand_data();
    void noCardRefusesEveryCardCommand();
    void select();
    void blocksHexReadBack_data();
    void blocksHexReadBack();
    void blockWriteRefused_data();
    void blockWriteRefused();
    void trailerShowsKeyAAsZeros();
    void textBlocks_data();
    void textBlocks();
    void textBlocksFollowWorkingSector();
    void values_data();
    void values();
    void valueOfPlainBlockRefused();
    void loginRightAndWrongKey_data();
    void loginRightAndWrongKey();
    void wrongLoginEndsTheLogin();
    void readerKeyOpensSectorWithoutLogin();
    void cardKeyWriteChangesLogin();
    void readerSettings_data();
    void readerSettings();
    void newCardEndsLogin();

private:
    // An empty reply becomes "<silence>", so a terminal that answers nothing fails a comparison
    // against "o" or "n" instead of matching an empty array.
    QByteArray ask(const QByteArray& payload) { return m_t->handle(payload).value_or("<silence>"); }
    // Rebuilt by init for each row, so login state, working sector and card contents never carry
    // over from one case to the next.
    std::unique_ptr<Terminal> m_t;
};

void TestCard::init() {
    m_t = std::make_unique<Terminal>(150);
    m_t->presentCard(CardMemory(kUid));  // transport keys: the reader's own keys open it
}

// Every row is well formed, so only the missing card can make the terminal refuse it; this covers
// select, login, hex, text and value reads and writes, increment, decrement and the card-key
// write.
void TestCard::noCardRefusesEveryCardCommand_data() {
    QTest::addColumn<QByteArray>("payload");
    QTest::newRow("52 select") << req(52);
    QTest::newRow("54 login") << req(54, "A1FFFFFFFFFFFF");
    QTest::newRow("55 read hex") << req(55, "100");
    QTest::newRow("58 write hex") << req(58, "100" + kBlock);
    QTest::newRow("71 read text") << req(71, "0");
    QTest::newRow("70 write text") << req(70, "0text");
    QTest::newRow("56 read value") << req(56, "100");
    QTest::newRow("59 write value") << req(59, "10000000001");
    QTest::newRow("62 inc") << req(62, "10000000001");
    QTest::newRow("63 dec") << req(63, "10000000001");
    QTest::newRow("61 card key") << req(61, "1A" + kCardKey);
}

void TestCard::noCardRefusesEveryCardCommand() {
    QFETCH(QByteArray, payload);
    // init has just presented a card, so it has to be removed first for the refusal to come from
    // having no card.
    m_t->removeCard();
    QCOMPARE(ask(payload), QByteArray("n"));
}

void TestCard::select() {
    // The reply is "b08" followed by the UID in upper-case hex; the prefix stays the same for the
    // four-byte and the seven-byte UID below.
    QCOMPARE(ask(req(52)), QByteArray("b086ACB68E6"));
    // Presenting a second card replaces the first without a removeCard in between.
    m_t->presentCard(CardMemory(QByteArray::fromHex("04A1B2C3D4E5F6")));
    QCOMPARE(ask(req(52)), QByteArray("b0804A1B2C3D4E5F6"));
}

// An address is the sector number, then one block digit, then a key selector, so "1520" is sector
// 15, block 2. The write and read addresses can use different selectors, and both forms open a
// sector that still has transport keys.
void TestCard::blocksHexReadBack_data() {
    QTest::addColumn<QByteArray>("address");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QByteArray>("readAddress");
    QTest::addColumn<int>("sector");
    QTest::addColumn<int>("block");
    QTest::newRow("sector 1 block 0") << QByteArray("100") << kBlock << QByteArray("100") << 1 << 0;
    QTest::newRow("lower-case digits")
        << QByteArray("120") << QByteArray("00112233445566778899aabbccddeeff") << QByteArray("120")
        << 1 << 2;
    QTest::newRow("sector 15 block 2")
        << QByteArray("1520") << kBlock << QByteArray("1520") << 15 << 2;
    QTest::newRow("key B, read with key A")
        << QByteArray("21B") << kBlock << QByteArray("210") << 2 << 1;
    QTest::newRow("sector 0 block 1") << QByteArray("011") << kBlock << QByteArray("01a") << 0 << 1;
}

// A block written with code 58 must read back through code 55 as "g" followed by upper-case hex,
// even when it was written in lower case.
void TestCard::blocksHexReadBack() {
    QFETCH(QByteArray, address);
    QFETCH(QByteArray, data);
    QFETCH(QByteArray, readAddress);
    QFETCH(int, sector);
    QFETCH(int, block);
    QCOMPARE(ask(req(58, address + data)), QByteArray("o"));
    QCOMPARE(ask(req(55, readAddress)), "g" + data.toUpper());
    // The digits are stored as the bytes they stand for.
    QCOMPARE(m_t->reader().card()->readBlock(sector, block), QByteArray::fromHex(data));
}

// Each row changes one thing from the valid write "100" plus kBlock: the maker block at sector 0
// block 0, a trailer at block 3, a block 4 or a sector 16 that are out of range, key selector 2, a
// wrong digit count, a non-hex digit, or a missing address.
void TestCard::blockWriteRefused_data() {
    QTest::addColumn<QByteArray>("data");
    QTest::newRow("maker block") << "000" + kBlock;
    QTest::newRow("trailer") << "130" + kBlock;
    QTest::newRow("block 4") << "140" + kBlock;
    QTest::newRow("sector 16") << "1600" + kBlock;
    QTest::newRow("key 2") << "102" + kBlock;
    QTest::newRow("31 digits") << "100" + kBlock.left(31);
    QTest::newRow("33 digits") << "100" + kBlock + "0";
    QTest::newRow("not hex") << "100" + kBlock.left(31) + "G";
    QTest::newRow("no address") << kBlock;
}

void TestCard::blockWriteRefused() {
    QFETCH(QByteArray, data);
    // The read before and after shows that a refused write leaves sector 1 block 0 as it was, even
    // when the write failed only on its length.
    const QByteArray before = ask(req(55, "100"));
    QCOMPARE(ask(req(58, data)), QByteArray("n"));
    QCOMPARE(ask(req(55, "100")), before);
    // Sector 0 block 0 must still start with the UID followed by its fixed maker bytes, which
    // proves the "maker block" row changed nothing.
    QCOMPARE(ask(req(55, "000")), "g" + QByteArray("6ACB68E6") + "2F" + "0804006263646566676869");
}

void TestCard::trailerShowsKeyAAsZeros() {
    // Reading a trailer returns key A as twelve zeros, then the access bytes, then key B as
    // stored.
    QCOMPARE(ask(req(55, "530")), QByteArray("g"
                                             "000000000000"
                                             "FF078069"
                                             "FFFFFFFFFFFF"));
}

// Code 70 takes a block digit inside the working sector and then up to 16 characters of text,
// padded with spaces. Code 71 returns the raw bytes rather than hex. A refused write leaves the
// fresh block of 16 zero bytes, a trailer reads back as raw bytes with key A zeroed, and block 4
// is refused both ways.
void TestCard::textBlocks_data() {
    QTest::addColumn<QByteArray>("write");
    QTest::addColumn<QByteArray>("writeReply");
    QTest::addColumn<QByteArray>("read");
    QTest::addColumn<QByteArray>("readReply");
    QTest::newRow("field default") << QByteArray("0VUR   RUZADARIZO") << QByteArray("o")
                                   << QByteArray("0") << QByteArray("gVUR   RUZADARIZO");
    QTest::newRow("short text padded")
        << QByteArray("2AB") << QByteArray("o") << QByteArray("2") << "gAB" + QByteArray(14, ' ');
    // Sixteen characters that encode to one byte each in Windows-1254, so they fill the block
    // exactly with no padding.
    const QByteArray turkish = korvel::link::toWire(QString::fromUtf8("İYİ GÜNLER......"));
    QTest::newRow("Windows-1254 letters")
        << "1" + turkish << QByteArray("o") << QByteArray("1") << "g" + turkish;
    // One character more than a block holds, so the write is refused and the block keeps its
    // zeros.
    QTest::newRow("17 characters") << "0" + QByteArray(17, 'x') << QByteArray("n")
                                   << QByteArray("0") << "g" + QByteArray(16, '\0');
    QTest::newRow("address only") << QByteArray("0") << QByteArray("n") << QByteArray("0")
                                  << "g" + QByteArray(16, '\0');
    QTest::newRow("trailer") << QByteArray("3text") << QByteArray("n") << QByteArray("3")
                             << "g" + QByteArray::fromHex(
                                          "000000000000"
                                          "FF078069"
                                          "FFFFFFFFFFFF");
    QTest::newRow("block 4") << QByteArray("4text") << QByteArray("n") << QByteArray("4")
                             << QByteArray("n");
}

void TestCard::textBlocks() {
    QFETCH(QByteArray, write);
    QFETCH(QByteArray, writeReply);
    QFETCH(QByteArray, read);
    QFETCH(QByteArray, readReply);
    QCOMPARE(ask(req(70, write)), writeReply);
    QCOMPARE(ask(req(71, read)), readReply);
}

void TestCard::textBlocksFollowWorkingSector() {
    // Both 140 and 121 change the sector that text block numbers refer to. The first text lands in
    // sector 1, 140 "20" moves text commands to sector 2, whose block 0 is still zeros, and 121
    // "10" moves them back, so the first text shows again.
    QCOMPARE(ask(req(70, "0first sector")), QByteArray("o"));
    QCOMPARE(ask(req(140, "20")), QByteArray("o"));
    QCOMPARE(ask(req(71, "0")), "g" + QByteArray(16, '\0'));
    QCOMPARE(ask(req(70, "0second")), QByteArray("o"));
    QCOMPARE(ask(req(121, "10")), QByteArray("o"));
    QCOMPARE(ask(req(71, "0")), QByteArray("gfirst sector    "));
    // The hex read at "200" proves the second text went to sector 2 block 0, padded with spaces to
    // 16 bytes.
    QCOMPARE(ask(req(55, "200")),
             "g" + QByteArray("second").leftJustified(16, ' ').toHex().toUpper());
}

// Code 59 writes an 8-hex-digit value, 56 reads it with an "i" prefix, 62 adds and 63 subtracts.
// Values behave as signed 32-bit: 0x10 + 5 = 0x15, 0x10 - 1 = 0x0F, 0 - 1 wraps to FFFFFFFF (minus
// one), but 7FFFFFFF + 1 and 80000000 - 1 are refused and leave the value unchanged. An amount
// must have exactly eight digits.
void TestCard::values_data() {
    QTest::addColumn<QByteArray>("initial");
    QTest::addColumn<int>("code");
    QTest::addColumn<QByteArray>("amount");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QByteArray>("after");
    QTest::newRow("inc") << QByteArray("00000010") << 62 << QByteArray("00000005")
                         << QByteArray("o") << QByteArray("00000015");
    QTest::newRow("dec") << QByteArray("00000010") << 63 << QByteArray("00000001")
                         << QByteArray("o") << QByteArray("0000000F");
    QTest::newRow("dec below zero") << QByteArray("00000000") << 63 << QByteArray("00000001")
                                    << QByteArray("o") << QByteArray("FFFFFFFF");
    QTest::newRow("inc past the top") << QByteArray("7FFFFFFF") << 62 << QByteArray("00000001")
                                      << QByteArray("n") << QByteArray("7FFFFFFF");
    QTest::newRow("dec past the bottom") << QByteArray("80000000") << 63 << QByteArray("00000001")
                                         << QByteArray("n") << QByteArray("80000000");
    QTest::newRow("lower-case amount") << QByteArray("00000000") << 62 << QByteArray("000000ff")
                                       << QByteArray("o") << QByteArray("000000FF");
    QTest::newRow("7 digits") << QByteArray("00000010") << 62 << QByteArray("0000001")
                              << QByteArray("n") << QByteArray("00000010");
}

void TestCard::values() {
    QFETCH(QByteArray, initial);
    QFETCH(int, code);
    QFETCH(QByteArray, amount);
    QFETCH(QByteArray, reply);
    QFETCH(QByteArray, after);
    QCOMPARE(ask(req(59, "120" + initial)), QByteArray("o"));
    QCOMPARE(ask(req(56, "120")), "i" + initial);
    QCOMPARE(ask(req(code, "120" + amount)), reply);
    // The second read shows the result, or the unchanged initial value when the operation was
    // refused.
    QCOMPARE(ask(req(56, "120")), "i" + after);
}

void TestCard::valueOfPlainBlockRefused() {
    // kBlock is plain data and not in value layout, so the value read and increment on this block
    // must be refused.
    QCOMPARE(ask(req(58, "110" + kBlock)), QByteArray("o"));
    QCOMPARE(ask(req(56, "110")), QByteArray("n"));
    QCOMPARE(ask(req(62,
                     "110"
                     "00000001")),
             QByteArray("n"));
    QCOMPARE(ask(req(59,
                     "130"
                     "00000001")),
             QByteArray("n"));  // trailer
    // None of the refused value commands touched the block.
    QCOMPARE(ask(req(55, "110")), "g" + kBlock);
}

// A login is a key letter plus a sector number, in either order and either case, followed by 12
// hex digits. A wrong key, key B given as A, a sector whose keys differ, a missing selector,
// sector 16 and a short key are all refused.
void TestCard::loginRightAndWrongKey_data() {
    QTest::addColumn<QByteArray>("login");
    QTest::addColumn<QByteArray>("reply");
    QTest::newRow("field defaults A1") << "A1" + kCardKey << QByteArray("o");
    QTest::newRow("key B") << "B1" + QByteArray("0A0B0C0D0E0F") << QByteArray("o");
    QTest::newRow("digit first, lower case") << "1a" + kCardKey.toLower() << QByteArray("o");
    QTest::newRow("wrong key") << "A1" + QByteArray("A1B2C3D4E5F7") << QByteArray("n");
    QTest::newRow("key B as key A") << "A1" + QByteArray("0A0B0C0D0E0F") << QByteArray("n");
    QTest::newRow("other sector") << "A2" + kCardKey << QByteArray("n");
    QTest::newRow("no selector") << kCardKey << QByteArray("n");
    QTest::newRow("sector 16") << "A16" + kCardKey << QByteArray("n");
    QTest::newRow("11 digits") << "A1" + kCardKey.left(11) << QByteArray("n");
}

// Sector 1 of the card has key A A1B2C3D4E5F6 and key B 0A0B0C0D0E0F; the reader's own keys do
// not open it, so only a login gives access.
void TestCard::loginRightAndWrongKey() {
    QFETCH(QByteArray, login);
    QFETCH(QByteArray, reply);
    CardMemory card(kUid);
    card.setKey(1, KeyType::A, QByteArray::fromHex(kCardKey));
    card.setKey(1, KeyType::B, QByteArray::fromHex("0A0B0C0D0E0F"));
    m_t->presentCard(card);
    // The first read is refused, which proves the reader's own keys fail on sector 1. After the
    // login the read gives "g" exactly when the login was accepted.
    QCOMPARE(ask(req(55, "100")), QByteArray("n"));
    QCOMPARE(ask(req(54, login)), reply);
    QCOMPARE(ask(req(55, "100")).left(1), reply == "o" ? QByteArray("g") : QByteArray("n"));
}

void TestCard::wrongLoginEndsTheLogin() {
    // The card's sectors use kCardKey, so the reader's transport keys open nothing until a login.
    m_t->presentCard(CardMemory(kUid, QByteArray::fromHex(kCardKey)));
    QCOMPARE(ask(req(54, "A4" + kCardKey)), QByteArray("o"));
    QCOMPARE(ask(req(58, "410" + kBlock)), QByteArray("o"));
    // A login opens only the sector it names, here sector 4.
    QCOMPARE(ask(req(55, "510")), QByteArray("n"));  // only the sector logged in to
    QCOMPARE(ask(req(54,
                     "A4"
                     "FFFFFFFFFFFF")),
             QByteArray("n"));
    // The failed login to sector 4 also drops the earlier good one, so the block written a moment
    // ago can no longer be read.
    QCOMPARE(ask(req(55, "410")), QByteArray("n"));
}

void TestCard::readerKeyOpensSectorWithoutLogin() {
    m_t->presentCard(CardMemory(kUid, QByteArray::fromHex(kCardKey)));
    QCOMPARE(ask(req(55, "700")), QByteArray("n"));
    // Code 142 sets one of the reader's own keys. "B" changes only key B, so sector 7 opens
    // through selector 1 but not selector 0, and the lower-case "a" sets key A and opens sector 9.
    QCOMPARE(ask(req(142, "B" + kCardKey)), QByteArray("o"));
    QCOMPARE(ask(req(55, "700")), QByteArray("n"));  // key A still the reader's transport key
    QCOMPARE(ask(req(55, "701")), "g" + QByteArray(32, '0'));
    QCOMPARE(ask(req(142, "a" + kCardKey)), QByteArray("o"));
    QCOMPARE(ask(req(55, "900")), "g" + QByteArray(32, '0'));
}

void TestCard::cardKeyWriteChangesLogin() {
    // Code 61 takes a sector digit, a key letter and 12 hex digits. Only key A of sector 3
    // changes, as the next two checks read back from the card.
    QCOMPARE(ask(req(61,
                     "3A"
                     "112233445566")),
             QByteArray("o"));
    QCOMPARE(m_t->reader().card()->key(3, KeyType::A), QByteArray::fromHex("112233445566"));
    QCOMPARE(m_t->reader().card()->key(3, KeyType::B), CardMemory::transportKey());
    QCOMPARE(ask(req(54,
                     "A3"
                     "FFFFFFFFFFFF")),
             QByteArray("n"));
    // With key A changed, the old key fails both as a login and as the reader's own key, while key
    // B still opens the sector until the new key A is given as a login.
    QCOMPARE(ask(req(55, "300")), QByteArray("n"));  // the reader's own key A no longer fits
    QCOMPARE(ask(req(55, "301")), "g" + QByteArray(32, '0'));  // key B still does
    QCOMPARE(ask(req(54,
                     "A3"
                     "112233445566")),
             QByteArray("o"));
    QCOMPARE(ask(req(55, "300")), "g" + QByteArray(32, '0'));
}

// These rows check only the length and range of each reader setting: 85 needs two 32-digit keys,
// 120 needs 12 digits, 121 a sector of at most 15 and a digit, 140 a sector and a block below 4,
// 142 the letter A or B and 12 digits, and 61 a key letter after the sector.
void TestCard::readerSettings_data() {
    QTest::addColumn<int>("code");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QByteArray>("reply");
    QTest::newRow("85 defaults") << 85
                                 << QByteArray(
                                        "7F3A9C21E5B80D46A1C3F95E27B40D18"
                                        "2B6E0F94C71AD358E09B4C27F6A1D305")
                                 << QByteArray("o");
    QTest::newRow("85 one key") << 85 << QByteArray("7F3A9C21E5B80D46A1C3F95E27B40D18")
                                << QByteArray("n");
    QTest::newRow("120 default") << 120 << QByteArray("604817253904") << QByteArray("o");
    QTest::newRow("120 short") << 120 << QByteArray("60481725390") << QByteArray("n");
    QTest::newRow("121 default 90") << 121 << QByteArray("90") << QByteArray("o");
    QTest::newRow("121 sector 16") << 121 << QByteArray("160") << QByteArray("n");
    QTest::newRow("140 default 1 0") << 140 << QByteArray("10") << QByteArray("o");
    QTest::newRow("140 block 4") << 140 << QByteArray("14") << QByteArray("n");
    QTest::newRow("142 default") << 142 << QByteArray("B275018364920") << QByteArray("o");
    QTest::newRow("142 key C") << 142 << QByteArray("C275018364920") << QByteArray("n");
    QTest::newRow("61 default") << 61
                                << QByteArray(
                                       "1A"
                                       "A1B2C3D4E5F6")
                                << QByteArray("o");
    QTest::newRow("61 no key letter") << 61
                                      << QByteArray(
                                             "1"
                                             "A1B2C3D4E5F6")
                                      << QByteArray("n");
}

void TestCard::readerSettings() {
    QFETCH(int, code);
    QFETCH(QByteArray, data);
    QFETCH(QByteArray, reply);
    QCOMPARE(ask(req(code, data)), reply);
}

void TestCard::newCardEndsLogin() {
    // Login state belongs to the reader. Presenting another card resets loggedSector to -1, so
    // sector 2 is refused on the new card even though it uses the same key.
    m_t->presentCard(CardMemory(kUid, QByteArray::fromHex(kCardKey)));
    QCOMPARE(ask(req(54, "A2" + kCardKey)), QByteArray("o"));
    QCOMPARE(m_t->reader().loggedSector(), 2);
    m_t->presentCard(CardMemory(QByteArray::fromHex("01020304"), QByteArray::fromHex(kCardKey)));
    QCOMPARE(m_t->reader().loggedSector(), -1);
    QCOMPARE(ask(req(55, "200")), QByteArray("n"));
}

QTEST_APPLESS_MAIN(TestCard)
#include "tst_card.moc"
