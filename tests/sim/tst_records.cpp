/*
 * Drives a Terminal directly through handle(), with no bus or line, and checks the reply text for
 * the card list, the meal list, log memory, poll events, host answers and the clock fault. ask
 * feeds a payload and turns "no reply" into kSilence, so silence compares like any other reply.
 * init makes a fresh terminal 150 for each test, so list contents, sequence numbers and counters
 * start empty. Request codes used: 248 card count, 31 add card, 33 delete card, 32 clear list, 34
 * and 247 write and read a meal entry, 11 poll, 249 log count, 250 erase, 17 answer, 21 set clock,
 * 10 Kontrol.
 */
#include <QTest>

#include "sim/Terminal.h"

using namespace korvel::sim;

namespace {
QByteArray req(int code, const QByteArray& data = {}) { return QByteArray(1, char(code)) + data; }
// Stands for an absent reply, since handle() returns no value when the terminal stays silent.
const QByteArray kSilence = "<silence>";
// Laid out as an 8-character card id, 2-digit type, 6-digit expiry with day and month first as the
// refusal rows vary them, an 8-character field, then the name. The refusal rows cut and splice at
// offsets 8, 10, 16 and 24.
const QByteArray kCardRecord =
    "6ACB68E6"
    "01"
    "311215"
    "80000000"
    "DENEME ADSOY";
}  // namespace

// The terminal's lists, log memory and events for the host, through its requests.
class TestRecords : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cardList();
    void cardRecordRefused_data();
    void cardRecordRefused();
    void mealList_data();
    void mealList();
    void pollsDeliverEventsInOrder();
    void logRecordLeavesOnlyWhenAcknowledged();
    void logMemoryCountAndErase();
    void answers_data();
    void answers();
    void clockFaultUntilClockIsSet();

private:
    // value_or lets an absent reply compare equal to kSilence.
    QByteArray ask(const QByteArray& payload) { return m_t->handle(payload).value_or(kSilence); }

    std::unique_ptr<Terminal> m_t;
};

void TestRecords::init() { m_t = std::make_unique<Terminal>(150); }

void TestRecords::cardList() {
    // Count replies are "z" followed by the decimal number of entries.
    QCOMPARE(ask(req(248)), QByteArray("z0"));
    QCOMPARE(ask(req(31, kCardRecord)), QByteArray("o"));
    QCOMPARE(ask(req(248)), QByteArray("z1"));
    // The same card again, id in lower case and without a name: replaced, not added.
    QCOMPARE(ask(req(31,
                     "6acb68e6"
                     "02"
                     "010130"
                     "00000000")),
             QByteArray("o"));
    QCOMPARE(ask(req(248)), QByteArray("z1"));
    // Lookup by the upper-case id returns the replacement fields, without the id itself.
    QCOMPARE(m_t->records().cardRecord("6ACB68E6"), QByteArray("02"
                                                               "010130"
                                                               "00000000"));
    QCOMPARE(ask(req(31, "11223344" + kCardRecord.mid(8))), QByteArray("o"));
    QCOMPARE(ask(req(248)), QByteArray("z2"));
    // The delete field pads the id with zeros to 16 characters.
    QCOMPARE(ask(req(33, "6ACB68E600000000")), QByteArray("o"));
    QCOMPARE(ask(req(248)), QByteArray("z1"));
    QCOMPARE(ask(req(33, "6ACB68E600000000")), QByteArray("n"));
    QCOMPARE(ask(req(33, "1122334400000001")), QByteArray("n"));
    QCOMPARE(ask(req(248)), QByteArray("z1"));
    // Code 32 empties the whole list in one request.
    QCOMPARE(ask(req(32)), QByteArray("o"));
    QCOMPARE(ask(req(248)), QByteArray("z0"));
}

void TestRecords::cardRecordRefused_data() {
    QTest::addColumn<QByteArray>("record");
    QTest::newRow("empty") << QByteArray();
    // Cut just after the expiry, so the 8-character field is missing.
    QTest::newRow("no free field") << kCardRecord.left(16);
    QTest::newRow("id not hex") << "6ACB68G6" + kCardRecord.mid(8);
    QTest::newRow("type not digits") << "6ACB68E6"
                                        "0A" +
                                            kCardRecord.mid(10);
    QTest::newRow("expiry month 13") << "6ACB68E6"
                                        "01"
                                        "311315" +
                                            kCardRecord.mid(16);
    QTest::newRow("expiry day 00") << "6ACB68E6"
                                      "01"
                                      "001215" +
                                          kCardRecord.mid(16);
    // A 22-character name is refused, so a name must be shorter than that.
    QTest::newRow("name of 22") << kCardRecord.left(24) + QByteArray(22, 'x');
}

void TestRecords::cardRecordRefused() {
    QFETCH(QByteArray, record);
    QCOMPARE(ask(req(31, record)), QByteArray("n"));
    // A refused record leaves the card list empty.
    QCOMPARE(ask(req(248)), QByteArray("z0"));
}

void TestRecords::mealList_data() {
    QTest::addColumn<QByteArray>("entry");
    QTest::addColumn<QByteArray>("selector");
    QTest::addColumn<QByteArray>("writeReply");
    QTest::addColumn<QByteArray>("readReply");
    // The entry is written with 34 and read back with 247, using the first three two-digit fields
    // as the selector. The read reply is "t", then the fourth field, the 8-digit time block and
    // the last field.
    QTest::newRow("defaults") << QByteArray(
                                     "01"
                                     "01"
                                     "01"
                                     "01"
                                     "12001330"
                                     "01")
                              << QByteArray("010101") << QByteArray("o")
                              << QByteArray(
                                     "t"
                                     "01"
                                     "12001330"
                                     "01");
    QTest::newRow("other day") << QByteArray(
                                      "02"
                                      "05"
                                      "03"
                                      "00"
                                      "18302000"
                                      "02")
                               << QByteArray("020503") << QByteArray("o")
                               << QByteArray(
                                      "t"
                                      "00"
                                      "18302000"
                                      "02");
    // The write succeeds, but a selector that differs in its third field finds nothing and gets
    // "n".
    QTest::newRow("read another entry")
        << QByteArray(
               "01"
               "01"
               "01"
               "01"
               "12001330"
               "01")
        << QByteArray("010102") << QByteArray("o") << QByteArray("n");
    // Without the 8-digit time block the write is refused, so nothing can be read back.
    QTest::newRow("no times") << QByteArray(
                                     "01"
                                     "01"
                                     "01"
                                     "01"
                                     "01")
                              << QByteArray("010101") << QByteArray("n") << QByteArray("n");
    // An hour of 25 makes the whole entry invalid.
    QTest::newRow("time 25:00") << QByteArray(
                                       "01"
                                       "01"
                                       "01"
                                       "01"
                                       "25001330"
                                       "01")
                                << QByteArray("010101") << QByteArray("n") << QByteArray("n");
    QTest::newRow("letters") << QByteArray(
                                    "0A"
                                    "01"
                                    "01"
                                    "01"
                                    "12001330"
                                    "01")
                             << QByteArray("0A0101") << QByteArray("n") << QByteArray("n");
}

void TestRecords::mealList() {
    QFETCH(QByteArray, entry);
    QFETCH(QByteArray, selector);
    QFETCH(QByteArray, writeReply);
    QFETCH(QByteArray, readReply);
    QCOMPARE(ask(req(34, entry)), writeReply);
    QCOMPARE(ask(req(247, selector)), readReply);
}

void TestRecords::pollsDeliverEventsInOrder() {
    // With nothing pending, a poll answers "a".
    QCOMPARE(ask(req(11)), QByteArray("a"));
    m_t->typeKeypad("1234");
    m_t->presentCard(CardMemory(QByteArray::fromHex("6ACB68E6")));
    m_t->typeKeypad("99");
    // Sequence numbers: keypad 00, card event 01, its log record 02, keypad 03.
    QCOMPARE(ask(req(11)), QByteArray("t001234"));
    QCOMPARE(ask(req(11)), QByteArray("b016ACB68E6"));
    QCOMPARE(ask(req(11)), QByteArray("t0399"));
    // The card's log record has number 02 but comes after keypad event 03, because pending events
    // are delivered before log records; all four count as delivered.
    QVERIFY(ask(req(11)).startsWith("d02"));
    QCOMPARE(m_t->counters().eventsDelivered, 4);
}

void TestRecords::logRecordLeavesOnlyWhenAcknowledged() {
    // Setting the clock with 21 gives the card's log record the clock text it carries below.
    QCOMPARE(ask(req(21, "10304501280812")), QByteArray("o"));
    QCOMPARE(ask(req(31, kCardRecord)), QByteArray("o"));
    m_t->presentCard(CardMemory(QByteArray::fromHex("6ACB68E6")));
    m_t->addLogRecord("manual");
    QCOMPARE(ask(req(11)), QByteArray("b006ACB68E6"));
    // The card's record: clock text, "1" for a card on the list, the card id.
    const QByteArray first =
        "d01"
        "10304501280812"
        "1"
        "6ACB68E6";
    QCOMPARE(ask(req(11)), first);
    QCOMPARE(ask(req(11)), first);  // not acknowledged: offered again
    QCOMPARE(ask(req(249)), QByteArray("z2"));
    QCOMPARE(ask("o"), kSilence);  // acknowledged without a reply
    QCOMPARE(ask(req(249)), QByteArray("z1"));
    QCOMPARE(ask(req(11)), QByteArray("d02manual"));
    // Another request between the poll and the "o" does not stop the acknowledgement from removing
    // the record that was delivered.
    QCOMPARE(ask(req(10)), QByteArray("o"));
    QCOMPARE(ask("o"), kSilence);
    QCOMPARE(ask(req(249)), QByteArray("z0"));
    // An acknowledgement with no log record delivered before it removes nothing.
    m_t->addLogRecord("kept");
    QCOMPARE(ask("o"), kSilence);
    QCOMPARE(ask(req(11)), QByteArray("d03kept"));
    QCOMPARE(ask(req(11)), QByteArray("d03kept"));
    QCOMPARE(ask(req(249)), QByteArray("z1"));
    // Three "o" acknowledgements were sent, but only the two that removed a delivered record are
    // counted.
    QCOMPARE(m_t->counters().acknowledgements, 2);
}

void TestRecords::logMemoryCountAndErase() {
    // Twelve records give a two-digit count, "z12".
    for (int i = 0; i < 12; ++i) m_t->addLogRecord("r" + QByteArray::number(i));
    QCOMPARE(ask(req(249)), QByteArray("z12"));
    // Erasing needs exactly "DEL" in upper case; "del" or no data is refused and the count is
    // unchanged.
    QCOMPARE(ask(req(250, "del")), QByteArray("n"));
    QCOMPARE(ask(req(250)), QByteArray("n"));
    QCOMPARE(ask(req(249)), QByteArray("z12"));
    // A record is delivered before the erase, yet the "o" after the erase removes nothing and the
    // next poll finds the queue empty.
    QVERIFY(ask(req(11)).startsWith("d"));
    QCOMPARE(ask(req(250, "DEL")), QByteArray("o"));
    QCOMPARE(ask(req(249)), QByteArray("z0"));
    QCOMPARE(ask("o"), kSilence);
    QCOMPARE(ask(req(11)), QByteArray("a"));
}

void TestRecords::answers_data() {
    QTest::addColumn<QByteArray>("record");
    QTest::addColumn<QByteArray>("reply");
    // An answer is a "+" or "-" sign, 14 digits, then optional text.
    QTest::newRow("monitor card answer") << QByteArray(
                                                "+11251726112006"
                                                "6ACB68E6")
                                         << QByteArray("o");
    QTest::newRow("monitor keypad answer") << QByteArray(
                                                  "+11251726112006"
                                                  "Tus ID: 1234")
                                           << QByteArray("o");
    QTest::newRow("field default") << QByteArray("+08304525112006DENEME ADSOY") << QByteArray("o");
    QTest::newRow("refusal sign, no text") << QByteArray("-08304525112006") << QByteArray("o");
    QTest::newRow("empty") << QByteArray() << QByteArray("n");
    QTest::newRow("no sign") << QByteArray("08304525112006X") << QByteArray("n");
    // Only 13 digits after the sign is too short and is refused.
    QTest::newRow("13 digits") << QByteArray("+0830452511200") << QByteArray("n");
    QTest::newRow("letter among digits") << QByteArray("+0830452511200A") << QByteArray("n");
}

void TestRecords::answers() {
    QFETCH(QByteArray, record);
    QFETCH(QByteArray, reply);
    QCOMPARE(ask(req(17, record)), reply);
    // Only an accepted answer is counted and kept as lastAnswer; a refused one leaves it empty.
    const bool ok = reply == "o";
    QCOMPARE(m_t->counters().answersReceived, ok ? 1 : 0);
    QCOMPARE(m_t->lastAnswer(), ok ? record : QByteArray());
}

void TestRecords::clockFaultUntilClockIsSet() {
    m_t->addLogRecord("rec");
    // While the clock fault is set, a poll with no events answers "e" instead of handing out the
    // log record.
    m_t->setClockFault(true);
    QCOMPARE(ask(req(11)), QByteArray("e"));
    m_t->typeKeypad("7");
    QCOMPARE(ask(req(11)), QByteArray("t017"));  // events still come first
    QCOMPARE(ask(req(11)), QByteArray("e"));
    // A malformed clock setting is refused and the fault stays.
    QCOMPARE(ask(req(21, "bad")), QByteArray("n"));
    QCOMPARE(ask(req(11)), QByteArray("e"));
    QCOMPARE(ask(req(21, "10304501280812")), QByteArray("o"));
    // A valid clock setting clears the fault, and the record added first comes out with its number
    // 00.
    QCOMPARE(ask(req(11)), QByteArray("d00rec"));
}

// No application object is needed, since handle() answers synchronously.
QTEST_APPLESS_MAIN(TestRecords)
#include "tst_records.moc"
