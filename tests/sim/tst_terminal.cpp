/*
 * Exercises the simulated terminal by feeding it payloads, each a code byte followed by data, and
 * checking the reply's first byte together with the state read back through settings(), clock(),
 * address() or counters(). init() gives every test and data row a fresh terminal at address 150
 * whose time source is the member m_nowMs. Tests advance the terminal's clock by adding
 * milliseconds rather than by waiting. Each _data table declares columns that its test function
 * fetches by the same names and types.
 */
#include <QTest>
#include <random>

#include "link/codec/TextCodec.h"
#include "sim/Terminal.h"

using namespace korvel::sim;

namespace {
// Codes above 127 still fit in one byte because char(code) keeps the low eight bits, e.g. req(227,
// "x") gives the bytes 0xE3 'x'.
QByteArray req(int code, const QByteArray& data = {}) { return QByteArray(1, char(code)) + data; }
// Stands in for an absent reply; '<' is not one of the reply tags checked below, so silence can
// never pass as "o" or "n".
const QByteArray kSilence = "<silence>";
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
    void clockOffsetFromHost();
    void clockRunsFastOrSlow_data();
    void clockRunsFastOrSlow();
    void clockWritesForgotten();
    void unknownCodesRefused_data();
    void unknownCodesRefused();
    void addressChange_data();
    void addressChange();
    void counters();
    void anyPayloadGetsATaggedReply();

private:
    QByteArray ask(const QByteArray& payload) { return m_t->handle(payload).value_or(kSilence); }

    std::unique_ptr<Terminal> m_t;
    // Host time in milliseconds, read by the terminal through the lambda built in init().
    qint64 m_nowMs = 0;
};

void TestTerminal::init() {
    // Runs before every row, so each row starts from default settings and a host time of 1,000,000
    // ms; the lambda captures this, and m_t is owned here, so the terminal never outlives it.
    m_nowMs = 1'000'000;
    m_t = std::make_unique<Terminal>(150, [this] { return m_nowMs; });
}

void TestTerminal::settings_data() {
    QTest::addColumn<int>("code");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QByteArray>("stored");
    // A refused value leaves the setting as it was, which the stored column shows: baud 0 and 6
    // are refused and 5 is kept.
    QTest::newRow("baud 5") << 19 << QByteArray("5") << QByteArray("o") << QByteArray("5");
    QTest::newRow("baud 1") << 19 << QByteArray("1") << QByteArray("o") << QByteArray("1");
    QTest::newRow("baud no selection")
        << 19 << QByteArray("0") << QByteArray("n") << QByteArray("5");
    QTest::newRow("baud 6") << 19 << QByteArray("6") << QByteArray("n") << QByteArray("5");
    QTest::newRow("relay 9") << 12 << QByteArray("9") << QByteArray("o") << QByteArray("9");
    // Refused relay, logo and three-digit code values keep their defaults 0, 1 and 1.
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
    // The channel code answers with the tag "C", not "o".
    QTest::newRow("channel C2") << 130 << QByteArray("C2") << QByteArray("C") << QByteArray("C2");
    QTest::newRow("channel empty") << 130 << QByteArray() << QByteArray("n") << QByteArray("C1");
    QTest::newRow("time 00FF") << 200 << QByteArray("00FF") << QByteArray("o")
                               << QByteArray("00FF");
    // The time setting takes four hex digits; non-hex or empty data is refused and 003C stays.
    QTest::newRow("time not hex") << 200 << QByteArray("00G1") << QByteArray("n")
                                  << QByteArray("003C");
    QTest::newRow("time empty") << 200 << QByteArray() << QByteArray("n") << QByteArray("003C");
    QTest::newRow("relay pull 1234")
        << 44 << QByteArray("1234") << QByteArray("o") << QByteArray("1234");
    // Five digits are refused where four are taken.
    QTest::newRow("relay pull 5 digits")
        << 44 << QByteArray("12345") << QByteArray("n") << QByteArray("0");
    QTest::newRow("reason") << 227 << QByteArray("02Misafir") << QByteArray("o")
                            << QByteArray("02Misafir");
    // Without a leading two-digit number the reason is refused and the stored default stays.
    QTest::newRow("reason without number")
        << 227 << QByteArray("Vizite") << QByteArray("n") << QByteArray("01Vizite");
    QTest::newRow("calibration 5") << 23 << QByteArray("5") << QByteArray("o") << QByteArray("5");
    QTest::newRow("calibration -15")
        << 23 << QByteArray("-15") << QByteArray("o") << QByteArray("-15");
    // -15 is taken but +16 is refused, leaving 0.
    QTest::newRow("calibration +16")
        << 23 << QByteArray("+16") << QByteArray("n") << QByteArray("0");
}

void TestTerminal::settings() {
    QFETCH(int, code);
    QFETCH(QByteArray, data);
    QFETCH(QByteArray, reply);
    QFETCH(QByteArray, stored);
    QCOMPARE(ask(req(code, data)), reply);
    // Checking the stored value as well as the reply proves a refused write left the default
    // untouched.
    QCOMPARE(m_t->settings().value(code), stored);
}

void TestTerminal::messageLines_data() {
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<int>("line");
    QTest::addColumn<QByteArray>("text");
    // The terminal stores the wire encoding, so the expected text is encoded the same way rather
    // than left as UTF-8.
    const QByteArray turkish = korvel::link::toWire(QString::fromUtf8("GEÇİŞ ONAYLANDI."));
    // The first data byte names the line, digits for 1 to 9 and upper-case A to F for 10 to 15;
    // the text follows it.
    QTest::newRow("line 2 Turkish") << "2" + turkish << QByteArray("o") << 2 << turkish;
    QTest::newRow("line 10 is A") << QByteArray("AHello") << QByteArray("o") << 10
                                  << QByteArray("Hello");
    QTest::newRow("line 15 is F, 21 chars")
        << "F" + QByteArray(21, 'x') << QByteArray("o") << 15 << QByteArray(21, 'x');
    QTest::newRow("line 1 empty") << QByteArray("1") << QByteArray("o") << 1 << QByteArray();
    QTest::newRow("22 chars") << "3" + QByteArray(22, 'x') << QByteArray("n") << 3 << QByteArray();
    // "0", "G", lower-case "a" and empty data name no line and are refused; the line read back is
    // checked still empty.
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
    // Fourteen digits: HHmmss, a weekday 01 to 07, then ddMMyy, as clockOffsetFromHost parses
    // them; 10304501280812 is 10:30:45, weekday 01, 28.08.12.
    QTest::newRow("default field text") << QByteArray("10304501280812");
    QTest::newRow("midnight, Sunday") << QByteArray("00000007010100");
    QTest::newRow("leap day") << QByteArray("23595904290224");
    QTest::newRow("year 99") << QByteArray("12000003311299");
}

void TestTerminal::clockReadsBackWhatWasSet() {
    QFETCH(QByteArray, text);
    QCOMPARE(ask(req(21, text)), QByteArray("o"));
    // Code 22 reads the clock: tag "c" then the same digits, since no host time has passed.
    QCOMPARE(ask(req(22)), "c" + text);
}

void TestTerminal::clockRunsOn() {
    QCOMPARE(ask(req(21, "23595807311212")), QByteArray("o"));
    m_nowMs += 1500;
    // 1.5 s after 23:59:58 the clock shows 23:59:59, so partial seconds are dropped, not rounded
    // up; one more second makes 2.5 s and rolls over to 00:00:00.
    QCOMPARE(ask(req(22)), QByteArray("c23595907311212"));
    // Past midnight into a new year: the weekday steps from 07 to 01.
    m_nowMs += 1000;
    QCOMPARE(ask(req(22)), QByteArray("c00000001010113"));
    m_nowMs += qint64(7) * 24 * 3600 * 1000;
    // Exactly seven days later the weekday is 01 again and the date has moved from 01.01.13 to
    // 08.01.13.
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
    // 29.02.23 is refused while the leap-day row with 29.02.24 is accepted, so the year decides
    // February's length.
    QTest::newRow("29 February 2023") << QByteArray("10304501290223");
    QTest::newRow("month 13") << QByteArray("10304501281312");
    QTest::newRow("letter") << QByteArray("1030450128081a");
    QTest::newRow("empty") << QByteArray();
}

void TestTerminal::clockRefusesBadText() {
    QFETCH(QByteArray, text);
    QCOMPARE(ask(req(21, "10304501280812")), QByteArray("o"));
    // Each row first writes a good time so that the read after the refusal shows the earlier time
    // survived.
    QCOMPARE(ask(req(21, text)), QByteArray("n"));
    QCOMPARE(ask(req(22)), QByteArray("c10304501280812"));
}

// The clock OFFSET seconds from the host's local time, as a control line sets it.
void TestTerminal::clockOffsetFromHost() {
    // A negative offset, none, and more than a day plus seven seconds.
    for (const qint64 offset : {qint64(-300), qint64(0), qint64(86400 + 7)}) {
        m_t->clock().setOffset(offset);
        // The expected time comes from the real current time, not m_nowMs; the one-second
        // tolerance below covers a second boundary crossed between the two reads.
        const QDateTime expected = QDateTime::currentDateTime().addSecs(offset);
        const QByteArray text = ask(req(22)).mid(1);
        // HHmmss, the weekday, ddMMyy (read as 19yy, so a century is added back).
        QDateTime shown = QDateTime::fromString(QString::fromLatin1(text.left(6) + text.mid(8)),
                                                QStringLiteral("HHmmssddMMyy"));
        shown = shown.addYears(100);
        QVERIFY2(qAbs(shown.secsTo(expected)) <= 1, text.constData());
        // Compared with Qt's dayOfWeek, 1 for Monday to 7 for Sunday, matching the "midnight,
        // Sunday" row's 07.
        QCOMPARE(text.mid(6, 2).toInt(), expected.date().dayOfWeek());
    }
}

// With a rate of its own the clock gains or loses from every setting on, written ones too.
void TestTerminal::clockRunsFastOrSlow_data() {
    QTest::addColumn<double>("ppm");
    QTest::addColumn<QByteArray>("after");  // 1000 s of host time after 23:59:58, 31.12.2012
    // 1,000,000 ms is 1000 s, and 23:59:58 plus 1000 s is 00:16:38 on the next day; at 1000 ppm,
    // 1000 s gains or loses one second, giving 00:16:39 or 00:16:37.
    QTest::newRow("true") << 0.0 << QByteArray("c00163801010113");
    QTest::newRow("1000 ppm fast") << 1000.0 << QByteArray("c00163901010113");
    QTest::newRow("1000 ppm slow") << -1000.0 << QByteArray("c00163701010113");
}

void TestTerminal::clockRunsFastOrSlow() {
    QFETCH(double, ppm);
    QFETCH(QByteArray, after);
    // The rate is set before the write, and the written time drifts at that rate too.
    m_t->clock().setOffset(0, ppm);
    QCOMPARE(ask(req(21, "23595807311212")), QByteArray("o"));
    m_nowMs += 1'000'000;
    QCOMPARE(ask(req(22)), after);
}

// A terminal that does not keep what is written: a good write is answered "o" and changes
// nothing, a bad one is still refused.
void TestTerminal::clockWritesForgotten() {
    QCOMPARE(ask(req(21, "10304501280812")), QByteArray("o"));
    m_t->setKeepClockWrites(false);
    // With writes forgotten, the good write is still answered "o", but the read shows the time
    // written before.
    QCOMPARE(ask(req(21, "23595807311212")), QByteArray("o"));
    QCOMPARE(ask(req(22)), QByteArray("c10304501280812"));
    QCOMPARE(ask(req(21, "24304501280812")), QByteArray("n"));
    m_t->setKeepClockWrites(true);
    // Once writes are kept again, the same write takes effect.
    QCOMPARE(ask(req(21, "23595807311212")), QByteArray("o"));
    QCOMPARE(ask(req(22)), QByteArray("c23595807311212"));
}

void TestTerminal::unknownCodesRefused_data() {
    QTest::addColumn<QByteArray>("payload");
    QTest::newRow("code 0") << req(0);
    QTest::newRow("code 20") << req(20, "x");
    QTest::newRow("code 255") << req(255);
    // 'o' followed by data is refused, whereas a bare "o" is the acknowledgement that gets no
    // reply.
    QTest::newRow("o with data") << QByteArray("ok");
    QTest::newRow("empty payload") << QByteArray();
}

void TestTerminal::unknownCodesRefused() {
    QFETCH(QByteArray, payload);
    QCOMPARE(ask(payload), QByteArray("n"));
    // Each row starts with a fresh terminal, so exactly one refusal means the bad payload was
    // counted once.
    QCOMPARE(m_t->counters().refusals, 1);
}

void TestTerminal::addressChange_data() {
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<bool>("taken");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<int>("address");
    // The single data byte is the new address: 0x97 is 151. 5 and 254 are taken, 4 and 255
    // refused, and the address stays 150.
    QTest::newRow("to 151") << QByteArray("\x97") << false << QByteArray("o") << 151;
    QTest::newRow("to 254") << QByteArray("\xFE") << false << QByteArray("o") << 254;
    QTest::newRow("to 5") << QByteArray("\x05") << false << QByteArray("o") << 5;
    QTest::newRow("to 255") << QByteArray("\xFF") << false << QByteArray("n") << 150;
    QTest::newRow("to 4") << QByteArray("\x04") << false << QByteArray("n") << 150;
    // Even a valid 151 is refused when the address check reports it taken.
    QTest::newRow("taken") << QByteArray("\x97") << true << QByteArray("n") << 150;
    // Exactly one data byte is required; two bytes or none are refused.
    QTest::newRow("two bytes") << QByteArray("\x97\x97") << false << QByteArray("n") << 150;
    QTest::newRow("none") << QByteArray() << false << QByteArray("n") << 150;
}

void TestTerminal::addressChange() {
    QFETCH(QByteArray, data);
    QFETCH(bool, taken);
    QFETCH(QByteArray, reply);
    QFETCH(int, address);
    // The check ignores the address it is given and answers from the row's flag alone.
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
    // Every payload is counted by its code byte, the bare "o" as 111 and a refused one as well.
    QCOMPARE(c.requestsByCode, (QMap<int, int>{{10, 1}, {11, 3}, {17, 1}, {99, 1}, {111, 1}}));
    QCOMPARE(c.eventsDelivered, 2);
    QCOMPARE(c.answersReceived, 1);
    QCOMPARE(c.acknowledgements, 1);
    QCOMPARE(c.refusals, 1);
}

// Every code with data of every length up to a frame's payload, mostly digits and hex letters so
// that parsers get past their first checks: a reply with a known tag each time, state intact.
void TestTerminal::anyPayloadGetsATaggedReply() {
    // A fixed seed makes the data the same on every run, so a failure names a code that
    // reproduces.
    std::mt19937 rng(3);
    const QByteArray alphabet = "0123456789ABCDEFabf+-o \x02\x03\xFF";
    const QByteArray tags = "onCcfbtazdegi";
    m_t->presentCard(CardMemory(QByteArray::fromHex("6ACB68E6")));
    for (int code = 0; code < 256; ++code) {
        // Steps grow with the length: one by one up to 8, then 10, 12, 14, 16, 19, 22, and so on
        // below 252.
        for (int length = 0; length < 252; length += 1 + length / 8) {
            QByteArray data;
            for (int i = 0; i < length; ++i) data += alphabet[rng() % alphabet.size()];
            // With a single byte, code 18 may move the terminal to a random address; it is moved
            // back to 150 after the loop.
            if (code == 18) data = data.left(1);  // keep the address within reach
            const QByteArray reply = ask(req(code, data));
            // Only code 'o', the acknowledgement, may stay silent; any other code must answer with
            // a tag from the list.
            if (reply == kSilence) {
                QCOMPARE(code, int('o'));
                continue;
            }
            QVERIFY2(!reply.isEmpty() && tags.contains(reply[0]),
                     qPrintable(QString::number(code)));
        }
    }
    // Clears any address check before the address is set back to 0x96, which is 150; the final
    // code 10 answered "o" shows the terminal still works after the whole sweep.
    m_t->setAddressCheck({});
    QCOMPARE(ask(req(18, "\x96")), QByteArray("o"));
    QCOMPARE(ask(req(10)), QByteArray("o"));
}

QTEST_APPLESS_MAIN(TestTerminal)
#include "tst_terminal.moc"
