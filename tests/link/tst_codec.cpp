/*
 * Tests the link codec's functions that take bytes or text and return a result: hex digit codes,
 * request framing, reply validation with its answers on partial frames, the request parser's
 * resync, the conversion of text to a 16-bit number, and the Windows-1254 text codec. Most are
 * data-driven: a _data slot lists rows, and the slot of the same name passes each row through one
 * call and compares the result. No port or peer is used, so QTEST_APPLESS_MAIN runs them without
 * an application object.
 */
#include <QStringDecoder>
#include <QTest>

#include "console/NumberConversion.h"
#include "link/codec/FrameCodec.h"
#include "link/codec/ReplyValidator.h"
#include "link/codec/RequestParser.h"
#include "link/codec/TextCodec.h"
#include "link/port/RuntimeError.h"

using namespace korvel::link;
using namespace korvel::console;
namespace kl = korvel::link;

class TestCodec : public QObject {
    Q_OBJECT
private slots:
    void hexDigitCode();
    void composeRequest_data();
    void composeRequest();
    void validateReply_data();
    void validateReply();
    void validatorByteByByte();
    void requestParserResyncs();
    void numberConversion_data();
    void numberConversion();
    void windows1254();
};

// Each value 0 to 15 must give the character code of its upper-case hex digit, and values outside
// that range must give 0.
void TestCodec::hexDigitCode() {
    const QByteArray digits = "0123456789ABCDEF";
    for (int n = 0; n < 16; ++n) QCOMPARE(HexDigitCode(n), int(digits[n]));
    QCOMPARE(HexDigitCode(-1), 0);
    QCOMPARE(HexDigitCode(16), 0);
}

void TestCodec::composeRequest_data() {
    QTest::addColumn<int>("address");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QByteArray>("frame");
    QTest::newRow("Kart Oku to 150")
        << 150 << QByteArray("\x0B") << QByteArray::fromHex("02FF96040B363403");
    QTest::newRow("code 10 to 5") << 5 << QByteArray("\x0A")
                                  << QByteArray::fromHex("02FF05040A463603");
    QTest::newRow("Baud Yaz road") << 150
                                   << QByteArray(
                                          "\x13"
                                          "5")
                                   << QByteArray::fromHex(
                                          "02FF960513353438"
                                          "03");
    // Empty payload: length 3, check 02^FF^96^03 = 68.
    QTest::newRow("empty payload") << 150 << QByteArray()
                                   << QByteArray::fromHex(
                                          "02FF9603"
                                          "3638"
                                          "03");
    // Bytes 2 and 3 in the payload travel unchanged: no escaping.
    QTest::newRow("no escaping") << 254 << QByteArray("\x02\x03", 2)
                                 << QByteArray::fromHex(
                                        "02FFFE050203"
                                        "3037"
                                        "03");
}

void TestCodec::composeRequest() {
    QFETCH(int, address);
    QFETCH(QByteArray, payload);
    QFETCH(QByteArray, frame);
    // Both sides are compared as spaced hex, so a mismatch shows byte by byte.
    QCOMPARE(kl::composeRequest(quint8(address), payload).toHex(' '), frame.toHex(' '));
}

void TestCodec::validateReply_data() {
    QTest::addColumn<QByteArray>("rx");
    QTest::addColumn<int>("address");
    QTest::addColumn<bool>("final");
    QTest::addColumn<int>("result");  // result code when final, bytes needed otherwise
    QTest::addColumn<QByteArray>("data");
    const QByteArray ok = QByteArray::fromHex("0296FF046F303003");
    QTest::newRow("reply o") << ok << 150 << true << 1000 << QByteArray("o");
    QTest::newRow("noise before") << QByteArray("\x10\x20\x30", 3) + ok << 150 << true << 1000
                                  << QByteArray("o");
    // A lone start byte before a good frame ends in 2002, not 1000: the validator takes the first
    // start byte it meets.
    QTest::newRow("noise byte 2") << QByteArray("\x02\x11", 2) + ok << 150 << true << 2002
                                  << QByteArray();
    QTest::newRow("wrong address")
        << kl::composeReply(151, "o") << 150 << true << 2002 << QByteArray();
    // A request frame for the same address is not accepted as a reply.
    QTest::newRow("swapped address bytes")
        << kl::composeRequest(150, "o") << 150 << true << 2002 << QByteArray();
    QTest::newRow("second byte not FF")
        << QByteArray::fromHex("0296FE046F303003") << 150 << true << 2003 << QByteArray();
    QTest::newRow("no start byte") << QByteArray("abcdefgh") << 150 << true << 2001 << QByteArray();
    QTest::newRow("lower-case digits") << QByteArray::fromHex("0296FF040B") + "6" + "4" + '\x03'
                                       << 150 << true << 1000 << QByteArray("\x0B");
    // The check digits sit at offsets 5 and 6 of this one-byte reply. Lowering the letter E there
    // is rejected, although lower-case digit text elsewhere is accepted.
    QByteArray lower = kl::composeReply(150, "\x01");
    QCOMPARE(lower.mid(5, 2), QByteArray("6E"));
    lower[6] = 'e';
    QTest::newRow("lower-case check digit") << lower << 150 << true << 2004 << QByteArray("\x01");
    QByteArray badEnd = ok;
    badEnd[7] = 4;
    // A wrong end byte still hands back the payload together with result code 2004.
    QTest::newRow("bad end byte") << badEnd << 150 << true << 2004 << QByteArray("o");
    QTest::newRow("bad check") << QByteArray::fromHex("0296FF046F303103") << 150 << true << 2004
                               << QByteArray("o");
    QTest::newRow("trailing bytes ignored") << ok + "xyz" << 150 << true << 1000 << QByteArray("o");
    // Not final: the validator asks for 8 bytes, so a whole 7-byte frame still waits for more.
    QTest::newRow("7-byte empty reply")
        << kl::composeReply(150, "") << 150 << false << 8 << QByteArray();
    QTest::newRow("length byte below 3")
        << QByteArray::fromHex("0296FF0230303003") << 150 << true << 2004 << QByteArray();
    // The first 9 bytes of a longer reply. The validator asks for 18, the size its header
    // announces.
    QTest::newRow("incomplete long reply")
        << kl::composeReply(150, "g0123456789").left(9) << 150 << false << 18 << QByteArray();
    // A start byte in the last position makes the validator ask for more input instead of giving
    // up.
    QTest::newRow("start byte near the end")
        << QByteArray("abcdefg\x02", 8) << 150 << false << 9 << QByteArray();
    QTest::newRow("address byte before the end")
        << QByteArray("abcdef\x02\x96", 8) << 150 << false << 9 << QByteArray();
    QTest::newRow("first start byte taken")
        << QByteArray("\x02", 1) + ok << 150 << true << 2002 << QByteArray();
}

// When a row is not final, its result column holds needBytes instead of a result code.
void TestCodec::validateReply() {
    QFETCH(QByteArray, rx);
    QFETCH(int, address);
    QFETCH(bool, final);
    QFETCH(int, result);
    QFETCH(QByteArray, data);
    const ReplyVerdict v = kl::validateReply(rx, address);
    QCOMPARE(v.final, final);
    if (final) {
        QCOMPARE(v.resultCode, result);
        QCOMPARE(v.replyData, data);
    } else {
        QCOMPARE(v.needBytes, result);
    }
}

// Fed one byte at a time, the validator asks for more until the frame is whole, then accepts.
void TestCodec::validatorByteByByte() {
    // Two noise bytes come first, so the validator must skip them on every call as the buffer
    // grows.
    const QByteArray frame = QByteArray("\x55\x66") + kl::composeReply(150, "g0011223344556677");
    QByteArray rx;
    for (qsizetype i = 0; i < frame.size(); ++i) {
        rx.append(frame[i]);
        const ReplyVerdict v = kl::validateReply(rx, 150);
        if (i + 1 < frame.size()) {
            QVERIFY2(!v.final, qPrintable(QString::number(i)));
            // At every step the validator asks for more than it already holds, which keeps a
            // reader from stalling.
            QVERIFY(v.needBytes > rx.size());
        } else {
            QVERIFY(v.final);
            QCOMPARE(v.resultCode, 1000);
            QCOMPARE(v.replyData, QByteArray("g0011223344556677"));
        }
    }
}

void TestCodec::requestParserResyncs() {
    const QByteArray good = kl::composeRequest(150, "\x0A");
    QByteArray bad = kl::composeRequest(150, "\x0B");
    // A byte at offset 5 is replaced in the bad frame, and the parser flags it through checkOk.
    bad[5] = 'x';
    {
        // Garbage and a broken header are skipped; a frame with bad check digits is reported.
        RequestParser parser;
        // Stray start bytes, text and a header with length 1 come before the two frames.
        parser.feed(QByteArray("\x02\x02junk\x02\xFF\x96\x01", 10) + bad + good);
        auto first = parser.next();
        QVERIFY(first);
        QCOMPARE(first->payload, QByteArray("\x0B"));
        QVERIFY(!first->checkOk);
        auto second = parser.next();
        QVERIFY(second);
        QCOMPARE(second->address, quint8(150));
        QCOMPARE(second->payload, QByteArray("\x0A"));
        QVERIFY(second->checkOk);
        QVERIFY(!parser.next());
        // No bytes are left over once both frames are out.
        QCOMPARE(parser.pending(), 0);
    }
    {
        // A stray header announcing 117 bytes does not hold back the frame that follows it.
        RequestParser parser;
        parser.feed(QByteArray("\x02\xFFju", 4) + good);
        auto frame = parser.next();
        QVERIFY(frame);
        QCOMPARE(frame->raw, good);
        QVERIFY(!parser.next());
    }
    {
        // Fed byte by byte, the frame comes out once, when its last byte arrives.
        RequestParser parser;
        for (qsizetype i = 0; i < good.size(); ++i) {
            parser.feed(good.mid(i, 1));
            // A frame is released once, when its last byte arrives, and never earlier.
            QCOMPARE(parser.next().has_value(), i == good.size() - 1);
        }
    }
}

void TestCodec::numberConversion_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("expected");  // value, or -error number with a leading error flag
    QTest::addColumn<int>("error");
    QTest::newRow("plain") << "150" << 150 << 0;
    QTest::newRow("blanks and sign") << "  -42 " << -42 << 0;
    QTest::newRow("plus") << "+7" << 7 << 0;
    // Halves round to the even neighbour, so 2.5 gives 2 and 3.5 gives 4.
    QTest::newRow("half to even down") << "2.5" << 2 << 0;
    QTest::newRow("half to even up") << "3.5" << 4 << 0;
    QTest::newRow("above half") << "2.51" << 3 << 0;
    QTest::newRow("below half") << "254.4" << 254 << 0;
    QTest::newRow("negative half") << "-2.5" << -2 << 0;
    QTest::newRow("fraction only") << ".6" << 1 << 0;
    // Text that is not a number gives 13, while a value outside the 16-bit range gives 6.
    QTest::newRow("empty") << "" << 0 << 13;
    QTest::newRow("blank") << "  " << 0 << 13;
    QTest::newRow("letters") << "12a" << 0 << 13;
    QTest::newRow("sign alone") << "-" << 0 << 13;
    QTest::newRow("int16 max") << "32767" << 32767 << 0;
    QTest::newRow("int16 overflow") << "32768" << 0 << 6;
    // The range is checked after rounding, so 32767.5, which rounds to 32768, overflows.
    QTest::newRow("rounds into overflow") << "32767.5" << 0 << 6;
    QTest::newRow("huge") << QString(300, u'9') << 0 << 6;
    // Only ASCII digits count as digits.
    QTest::newRow("arabic digits") << QString::fromUtf8("١٢") << 0 << 13;
}

void TestCodec::numberConversion() {
    QFETCH(QString, text);
    QFETCH(int, expected);
    QFETCH(int, error);
    try {
        // When a row expects an error but toInt16 returns, the comparison with 0 fails the row.
        const int v = toInt16(text);
        QCOMPARE(error, 0);
        QCOMPARE(v, expected);
    } catch (const RuntimeError& e) {
        QCOMPARE(e.number(), error);
    }
}

void TestCodec::windows1254() {
    QCOMPARE(toWire(QString::fromUtf8("İĞŞığşÇÖÜçöü")),
             QByteArray::fromHex("DDD0DEFDF0FEC7D6DCE7F6FC"));
    QByteArray all;
    for (int i = 0; i < 256; ++i) all.append(char(i));
    // Every byte value survives a decode and a re-encode unchanged.
    QCOMPARE(toWire(fromWire(all)), all);
    // The decoding table says what the code page's converter says, byte for byte and in a text.
    QCOMPARE(fromWire(all), QStringDecoder("windows-1254").decode(all));
    // Each byte decodes to exactly one UTF-16 unit, none to a surrogate pair.
    QCOMPARE(fromWire(all).size(), 256);
    QCOMPARE(fromWire(QByteArray("10304501\xdd")), QString::fromUtf8("10304501İ"));
    QVERIFY(fromWire(QByteArray()).isEmpty());
    // A character outside the code page costs exactly one byte.
    QCOMPARE(toWire(QString::fromUtf8("a€漢😀b")), QByteArray("a\x80??b"));
    // A lone surrogate is one character too: the character after it is kept.
    const char16_t loneSurrogates[] = {u'a', 0xD800, u'b', u'c', 0xDC00, u'd'};
    QCOMPARE(toWire(QString::fromUtf16(loneSurrogates, 6)), QByteArray("a?bc?d"));
}

QTEST_APPLESS_MAIN(TestCodec)
#include "tst_codec.moc"
