#include <QTest>

#include "link/TextCodec.h"
#include "sim/Terminal.h"

using namespace korvel::sim;

namespace {
QByteArray req(int code, const QByteArray& data = {}) { return QByteArray(1, char(code)) + data; }
const QByteArray kSilence = "<silence>";
const QByteArray kCardRecord =
    "6ACB68E6"
    "01"
    "311215"
    "80000000"
    "DENEME ADSOY";
}  // namespace

// The terminal model: requests in, replies out, state read back through later requests.
class TestTerminal : public QObject {
    Q_OBJECT
private slots:
    void init();
    void settings_data();
    void settings();
    void messageLines_data();
    void messageLines();
    void clockReadsBackWhatWasSet_data();
    void clockReadsBackWhatWasSet();
    void clockRunsOn();
    void clockRefusesBadText_data();
    void clockRefusesBadText();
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
    void unknownCodesRefused_data();
    void unknownCodesRefused();
    void addressChange_data();
    void addressChange();
    void counters();

private:
    QByteArray ask(const QByteArray& payload) { return m_t->handle(payload).value_or(kSilence); }

    std::unique_ptr<Terminal> m_t;
    qint64 m_nowMs = 0;
};

void TestTerminal::init() {
    m_nowMs = 1'000'000;
    m_t = std::make_unique<Terminal>(150, [this] { return m_nowMs; });
}

void TestTerminal::settings_data() {
    QTest::addColumn<int>("code");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QByteArray>("stored");
    QTest::newRow("baud 5") << 19 << QByteArray("5") << QByteArray("o") << QByteArray("5");
    QTest::newRow("baud 1") << 19 << QByteArray("1") << QByteArray("o") << QByteArray("1");
    QTest::newRow("baud no selection")
        << 19 << QByteArray("0") << QByteArray("n") << QByteArray("5");
    QTest::newRow("baud 6") << 19 << QByteArray("6") << QByteArray("n") << QByteArray("5");
    QTest::newRow("relay 9") << 12 << QByteArray("9") << QByteArray("o") << QByteArray("9");
    QTest::newRow("relay no selection")
        << 12 << QByteArray("-1") << QByteArray("n") << QByteArray("0");
    QTest::newRow("direction 3") << 13 << QByteArray("3") << QByteArray("o") << QByteArray("3");
    QTest::newRow("logo 8") << 14 << QByteArray("8") << QByteArray("o") << QByteArray("8");
    QTest::newRow("logo 9") << 14 << QByteArray("9") << QByteArray("n") << QByteArray("1");
    QTest::newRow("working type 2") << 24 << QByteArray("2") << QByteArray("o") << QByteArray("2");
    QTest::newRow("device type 9") << 96 << QByteArray("9") << QByteArray("o") << QByteArray("9");
    QTest::newRow("anti-passback 3") << 97 << QByteArray("3") << QByteArray("o") << QByteArray("3");
    QTest::newRow("main door 2") << 98 << QByteArray("2") << QByteArray("o") << QByteArray("2");
    QTest::newRow("keypad 2") << 99 << QByteArray("2") << QByteArray("o") << QByteArray("2");
    QTest::newRow("time control 1") << 100 << QByteArray("1") << QByteArray("o") << QByteArray("1");
    QTest::newRow("protocol 1") << 101 << QByteArray("1") << QByteArray("o") << QByteArray("1");
    QTest::newRow("debug 1") << 102 << QByteArray("1") << QByteArray("o") << QByteArray("1");
    QTest::newRow("data type 4") << 103 << QByteArray("4") << QByteArray("o") << QByteArray("4");
    QTest::newRow("open/close 12")
        << 104 << QByteArray("12") << QByteArray("o") << QByteArray("12");
    QTest::newRow("code present 3 digits")
        << 105 << QByteArray("123") << QByteArray("n") << QByteArray("1");
    QTest::newRow("channel C2") << 130 << QByteArray("C2") << QByteArray("C") << QByteArray("C2");
    QTest::newRow("channel empty") << 130 << QByteArray() << QByteArray("n") << QByteArray("C1");
    QTest::newRow("time 00FF") << 200 << QByteArray("00FF") << QByteArray("o")
                               << QByteArray("00FF");
    QTest::newRow("time not hex") << 200 << QByteArray("00G1") << QByteArray("n")
                                  << QByteArray("003C");
    QTest::newRow("time empty") << 200 << QByteArray() << QByteArray("n") << QByteArray("003C");
    QTest::newRow("relay pull 1234")
        << 44 << QByteArray("1234") << QByteArray("o") << QByteArray("1234");
    QTest::newRow("relay pull 5 digits")
        << 44 << QByteArray("12345") << QByteArray("n") << QByteArray("0");
    QTest::newRow("reason") << 227 << QByteArray("02Misafir") << QByteArray("o")
                            << QByteArray("02Misafir");
    QTest::newRow("reason without number")
        << 227 << QByteArray("Vizite") << QByteArray("n") << QByteArray("01Vizite");
    QTest::newRow("calibration 5") << 23 << QByteArray("5") << QByteArray("o") << QByteArray("5");
    QTest::newRow("calibration -15")
        << 23 << QByteArray("-15") << QByteArray("o") << QByteArray("-15");
    QTest::newRow("calibration +16")
        << 23 << QByteArray("+16") << QByteArray("n") << QByteArray("0");
}

void TestTerminal::settings() {
    QFETCH(int, code);
    QFETCH(QByteArray, data);
    QFETCH(QByteArray, reply);
    QFETCH(QByteArray, stored);
    QCOMPARE(ask(req(code, data)), reply);
    QCOMPARE(m_t->settings().value(code), stored);
}

void TestTerminal::messageLines_data() {
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<int>("line");
    QTest::addColumn<QByteArray>("text");
    const QByteArray turkish = korvel::link::toWire(QString::fromUtf8("GEÇİŞ ONAYLANDI."));
    QTest::newRow("line 2 Turkish") << "2" + turkish << QByteArray("o") << 2 << turkish;
    QTest::newRow("line 10 is A") << QByteArray("AHello") << QByteArray("o") << 10
                                  << QByteArray("Hello");
    QTest::newRow("line 15 is F, 21 chars")
        << "F" + QByteArray(21, 'x') << QByteArray("o") << 15 << QByteArray(21, 'x');
    QTest::newRow("line 1 empty") << QByteArray("1") << QByteArray("o") << 1 << QByteArray();
    QTest::newRow("22 chars") << "3" + QByteArray(22, 'x') << QByteArray("n") << 3 << QByteArray();
    QTest::newRow("line char 0") << QByteArray("0x") << QByteArray("n") << 1 << QByteArray();
    QTest::newRow("line char G") << QByteArray("Gx") << QByteArray("n") << 1 << QByteArray();
    QTest::newRow("lower-case a") << QByteArray("ax") << QByteArray("n") << 10 << QByteArray();
    QTest::newRow("nothing") << QByteArray() << QByteArray("n") << 1 << QByteArray();
}

void TestTerminal::messageLines() {
    QFETCH(QByteArray, data);
    QFETCH(QByteArray, reply);
    QFETCH(int, line);
    QFETCH(QByteArray, text);
    QCOMPARE(ask(req(15, data)), reply);
    QCOMPARE(m_t->settings().messageLine(line), text);
}

void TestTerminal::clockReadsBackWhatWasSet_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("default field text") << QByteArray("10304501280812");
    QTest::newRow("midnight, Sunday") << QByteArray("00000007010100");
    QTest::newRow("leap day") << QByteArray("23595904290224");
    QTest::newRow("year 99") << QByteArray("12000003311299");
}

void TestTerminal::clockReadsBackWhatWasSet() {
    QFETCH(QByteArray, text);
    QCOMPARE(ask(req(21, text)), QByteArray("o"));
    QCOMPARE(ask(req(22)), "c" + text);
}

void TestTerminal::clockRunsOn() {
    QCOMPARE(ask(req(21, "23595807311212")), QByteArray("o"));
    m_nowMs += 1500;
    QCOMPARE(ask(req(22)), QByteArray("c23595907311212"));
    // Past midnight into a new year: the weekday steps from 07 to 01.
    m_nowMs += 1000;
    QCOMPARE(ask(req(22)), QByteArray("c00000001010113"));
    m_nowMs += qint64(7) * 24 * 3600 * 1000;
    QCOMPARE(ask(req(22)), QByteArray("c00000001080113"));
}

void TestTerminal::clockRefusesBadText_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("13 digits") << QByteArray("1030450128081");
    QTest::newRow("15 digits") << QByteArray("103045012808120");
    QTest::newRow("hour 24") << QByteArray("24304501280812");
    QTest::newRow("second 60") << QByteArray("10306001280812");
    QTest::newRow("weekday 0") << QByteArray("10304500280812");
    QTest::newRow("weekday 8") << QByteArray("10304508280812");
    QTest::newRow("30 February") << QByteArray("10304501300212");
    QTest::newRow("29 February 2023") << QByteArray("10304501290223");
    QTest::newRow("month 13") << QByteArray("10304501281312");
    QTest::newRow("letter") << QByteArray("1030450128081a");
    QTest::newRow("empty") << QByteArray();
}

void TestTerminal::clockRefusesBadText() {
    QFETCH(QByteArray, text);
    QCOMPARE(ask(req(21, "10304501280812")), QByteArray("o"));
    QCOMPARE(ask(req(21, text)), QByteArray("n"));
    QCOMPARE(ask(req(22)), QByteArray("c10304501280812"));
}

void TestTerminal::cardList() {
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
    QCOMPARE(ask(req(32)), QByteArray("o"));
    QCOMPARE(ask(req(248)), QByteArray("z0"));
}

void TestTerminal::cardRecordRefused_data() {
    QTest::addColumn<QByteArray>("record");
    QTest::newRow("empty") << QByteArray();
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
    QTest::newRow("name of 22") << kCardRecord.left(24) + QByteArray(22, 'x');
}

void TestTerminal::cardRecordRefused() {
    QFETCH(QByteArray, record);
    QCOMPARE(ask(req(31, record)), QByteArray("n"));
    QCOMPARE(ask(req(248)), QByteArray("z0"));
}

void TestTerminal::mealList_data() {
    QTest::addColumn<QByteArray>("entry");
    QTest::addColumn<QByteArray>("selector");
    QTest::addColumn<QByteArray>("writeReply");
    QTest::addColumn<QByteArray>("readReply");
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
    QTest::newRow("read another entry")
        << QByteArray(
               "01"
               "01"
               "01"
               "01"
               "12001330"
               "01")
        << QByteArray("010102") << QByteArray("o") << QByteArray("n");
    QTest::newRow("no times") << QByteArray(
                                     "01"
                                     "01"
                                     "01"
                                     "01"
                                     "01")
                              << QByteArray("010101") << QByteArray("n") << QByteArray("n");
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

void TestTerminal::mealList() {
    QFETCH(QByteArray, entry);
    QFETCH(QByteArray, selector);
    QFETCH(QByteArray, writeReply);
    QFETCH(QByteArray, readReply);
    QCOMPARE(ask(req(34, entry)), writeReply);
    QCOMPARE(ask(req(247, selector)), readReply);
}

void TestTerminal::pollsDeliverEventsInOrder() {
    QCOMPARE(ask(req(11)), QByteArray("a"));
    m_t->typeKeypad("1234");
    m_t->presentCard(CardMemory(QByteArray::fromHex("6ACB68E6")));
    m_t->typeKeypad("99");
    // Sequence numbers: keypad 00, card event 01, its log record 02, keypad 03.
    QCOMPARE(ask(req(11)), QByteArray("t001234"));
    QCOMPARE(ask(req(11)), QByteArray("b016ACB68E6"));
    QCOMPARE(ask(req(11)), QByteArray("t0399"));
    QVERIFY(ask(req(11)).startsWith("d02"));
    QCOMPARE(m_t->counters().eventsDelivered, 4);
}

void TestTerminal::logRecordLeavesOnlyWhenAcknowledged() {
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
    QCOMPARE(ask(req(10)), QByteArray("o"));
    QCOMPARE(ask("o"), kSilence);
    QCOMPARE(ask(req(249)), QByteArray("z0"));
    // An acknowledgement with no log record delivered before it removes nothing.
    m_t->addLogRecord("kept");
    QCOMPARE(ask("o"), kSilence);
    QCOMPARE(ask(req(11)), QByteArray("d03kept"));
    QCOMPARE(ask(req(11)), QByteArray("d03kept"));
    QCOMPARE(ask(req(249)), QByteArray("z1"));
    QCOMPARE(m_t->counters().acknowledgements, 2);
}

void TestTerminal::logMemoryCountAndErase() {
    for (int i = 0; i < 12; ++i) m_t->addLogRecord("r" + QByteArray::number(i));
    QCOMPARE(ask(req(249)), QByteArray("z12"));
    QCOMPARE(ask(req(250, "del")), QByteArray("n"));
    QCOMPARE(ask(req(250)), QByteArray("n"));
    QCOMPARE(ask(req(249)), QByteArray("z12"));
    QVERIFY(ask(req(11)).startsWith("d"));
    QCOMPARE(ask(req(250, "DEL")), QByteArray("o"));
    QCOMPARE(ask(req(249)), QByteArray("z0"));
    QCOMPARE(ask("o"), kSilence);
    QCOMPARE(ask(req(11)), QByteArray("a"));
}

void TestTerminal::answers_data() {
    QTest::addColumn<QByteArray>("record");
    QTest::addColumn<QByteArray>("reply");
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
    QTest::newRow("13 digits") << QByteArray("+0830452511200") << QByteArray("n");
    QTest::newRow("letter among digits") << QByteArray("+0830452511200A") << QByteArray("n");
}

void TestTerminal::answers() {
    QFETCH(QByteArray, record);
    QFETCH(QByteArray, reply);
    QCOMPARE(ask(req(17, record)), reply);
    const bool ok = reply == "o";
    QCOMPARE(m_t->counters().answersReceived, ok ? 1 : 0);
    QCOMPARE(m_t->lastAnswer(), ok ? record : QByteArray());
}

void TestTerminal::clockFaultUntilClockIsSet() {
    m_t->addLogRecord("rec");
    m_t->setClockFault(true);
    QCOMPARE(ask(req(11)), QByteArray("e"));
    m_t->typeKeypad("7");
    QCOMPARE(ask(req(11)), QByteArray("t017"));  // events still come first
    QCOMPARE(ask(req(11)), QByteArray("e"));
    QCOMPARE(ask(req(21, "bad")), QByteArray("n"));
    QCOMPARE(ask(req(11)), QByteArray("e"));
    QCOMPARE(ask(req(21, "10304501280812")), QByteArray("o"));
    QCOMPARE(ask(req(11)), QByteArray("d00rec"));
}

void TestTerminal::unknownCodesRefused_data() {
    QTest::addColumn<QByteArray>("payload");
    QTest::newRow("code 0") << req(0);
    QTest::newRow("code 20") << req(20, "x");
    QTest::newRow("code 255") << req(255);
    QTest::newRow("o with data") << QByteArray("ok");
    QTest::newRow("empty payload") << QByteArray();
}

void TestTerminal::unknownCodesRefused() {
    QFETCH(QByteArray, payload);
    QCOMPARE(ask(payload), QByteArray("n"));
    QCOMPARE(m_t->counters().refusals, 1);
}

void TestTerminal::addressChange_data() {
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<bool>("taken");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<int>("address");
    QTest::newRow("to 151") << QByteArray("\x97") << false << QByteArray("o") << 151;
    QTest::newRow("to 254") << QByteArray("\xFE") << false << QByteArray("o") << 254;
    QTest::newRow("to 5") << QByteArray("\x05") << false << QByteArray("o") << 5;
    QTest::newRow("to 255") << QByteArray("\xFF") << false << QByteArray("n") << 150;
    QTest::newRow("to 4") << QByteArray("\x04") << false << QByteArray("n") << 150;
    QTest::newRow("taken") << QByteArray("\x97") << true << QByteArray("n") << 150;
    QTest::newRow("two bytes") << QByteArray("\x97\x97") << false << QByteArray("n") << 150;
    QTest::newRow("none") << QByteArray() << false << QByteArray("n") << 150;
}

void TestTerminal::addressChange() {
    QFETCH(QByteArray, data);
    QFETCH(bool, taken);
    QFETCH(QByteArray, reply);
    QFETCH(int, address);
    m_t->setAddressCheck([taken](int) { return !taken; });
    QCOMPARE(ask(req(18, data)), reply);
    QCOMPARE(m_t->address(), address);
}

void TestTerminal::counters() {
    m_t->presentCard(CardMemory(QByteArray::fromHex("01020304")));
    for (const QByteArray& p : {req(11),
                                req(17,
                                    "+11251726112006"
                                    "01020304"),
                                req(11), QByteArray("o"), req(11), req(99, "7"), req(10)})
        m_t->handle(p);
    const TerminalCounters c = m_t->counters();
    QCOMPARE(c.requestsByCode, (QMap<int, int>{{10, 1}, {11, 3}, {17, 1}, {99, 1}, {111, 1}}));
    QCOMPARE(c.eventsDelivered, 2);
    QCOMPARE(c.answersReceived, 1);
    QCOMPARE(c.acknowledgements, 1);
    QCOMPARE(c.refusals, 1);
}

QTEST_APPLESS_MAIN(TestTerminal)
#include "tst_terminal.moc"
