/*
 * Checks the Wireshark Lua dissector in three ways: the checked-in script must equal the one
 * generated from the protocol vocabulary, every vocabulary command must appear in it, and tshark
 * must decode known frames into expected field values. The crafted-frames test writes all table
 * rows into one pcap and runs tshark once, keeping the parsed rows in m_crafted for every later
 * data row. The session test records a real exchange with the simulator through PcapWriter and
 * compares the decoded fields pair by pair. Both tshark tests skip when initTestCase found no
 * tshark program.
 */
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "capture/PcapWriter.h"
#include "link/codec/FrameCodec.h"
#include "protocol/Vocabulary.h"
#include "sim/Faults.h"
#include "tests/capture/TsharkRun.h"
#include "tests/support/ConsoleFixture.h"

using namespace korvel;
using capture::CaptureFrame;
using capture::Direction;
using testsupport::TsharkRun;

namespace {

// If KORVEL_SOURCE_DIR is unset, the result is the root-relative "/contrib/wireshark/korvel.lua",
// so the file read fails and comes back empty.
QString sourceLua() {
    return qEnvironmentVariable("KORVEL_SOURCE_DIR") +
           QStringLiteral("/contrib/wireshark/korvel.lua");
}

// An unreadable file yields an empty array, which the callers' emptiness checks and equality
// comparisons then catch.
QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Both helpers use address 150, which is why every decoded korvel.address below is "150".
QByteArray request(const QByteArray& payload) { return link::composeRequest(150, payload); }
QByteArray reply(const QByteArray& payload) { return link::composeReply(150, payload); }

// A frame with its high check digit one off.
QByteArray badCheck(QByteArray frame) {
    // The high check digit is the third byte from the end, before the low digit and the end byte.
    // It steps as a hex digit and wraps: '7' becomes '8', '9' becomes 'A' and 'F' becomes '0', so
    // the result is always a different valid digit.
    char& high = frame[frame.size() - 3];
    high = high == '9' ? 'A' : high == 'F' ? '0' : char(high + 1);
    return frame;
}

// Each tshark output row lists these fields in this order, so every expected list in the tables
// follows the same column order.
const QStringList kFields = {
    QStringLiteral("korvel.direction"),   QStringLiteral("korvel.address"),
    QStringLiteral("korvel.code"),        QStringLiteral("korvel.command"),
    QStringLiteral("korvel.check_ok"),    QStringLiteral("korvel.masked"),
    QStringLiteral("_ws.expert.message"), QStringLiteral("korvel.field.id"),
    QStringLiteral("korvel.field.name"),  QStringLiteral("_ws.lua.error"),
};

}  // namespace

// The Wireshark dissector: the checked-in file is the generated one, tshark picks it by itself
// for our captures, decodes every field it knows and marks malformed frames without failing.
class TestDissector : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void checkedInFileIsTheGeneratedOne();
    void vocabularyIsComplete();
    void craftedFrames_data();
    void craftedFrames();
    void sessionAgainstTheSimulator();

private:
    // Set once in initTestCase; while false, the tshark-based tests skip instead of failing.
    bool m_haveTshark = false;
    QTemporaryDir m_dir;
    // Holds the decoded rows of the crafted capture; the first craftedFrames row fills it and the
    // later rows only read it.
    TsharkRun m_crafted;
};

void TestDissector::initTestCase() { m_haveTshark = !TsharkRun::program().isEmpty(); }

void TestDissector::checkedInFileIsTheGeneratedOne() {
    const QByteArray generated = readAll(QStringLiteral(KORVEL_GENERATED_LUA));
    QVERIFY2(!generated.isEmpty(), KORVEL_GENERATED_LUA " is missing: build korvel-dissector");
    QVERIFY2(readAll(sourceLua()) == generated,
             "contrib/wireshark/korvel.lua differs from the dissector generated from the "
             "vocabulary; refresh it with: cmake --build build --target korvel-dissector-refresh");
}

void TestDissector::vocabularyIsComplete() {
    const QByteArray lua = readAll(sourceLua());
    // The generated script must have this placeholder replaced by the command table.
    QVERIFY(!lua.contains("@VOCABULARY@"));
    for (const protocol::Command& c : protocol::vocabulary()) {
        // For code 10 named check, the expected text is `[10] = {name = "check"`, which the script
        // must contain.
        const QByteArray entry = "[" + QByteArray::number(c.code) + "] = {name = \"" + c.name + '"';
        QVERIFY2(lua.contains(entry), entry.constData());
    }
}

// Frames the dissector must take apart, with the values of kFields (without _ws.lua.error);
// the expert messages tell malformed frames.
struct Crafted {
    const char* name;
    int direction;
    QByteArray bytes;
    QStringList expected;
};

const std::vector<Crafted>& craftedTable() {
    static const std::vector<Crafted> table = [] {
        const int tx = int(Direction::Request), rx = int(Direction::Reply);
        const QByteArray check(1, char(10));
        const QByteArray addCard = QByteArray(1, char(31)) + "6ACB68E601311230ABCDEFGHAli Veli";
        const QByteArray login = QByteArray(1, char(54)) + "A1A0A1A2A3A4A5";
        // The reply is cut by two bytes further down, so its length byte claims more bytes than
        // the frame has.
        const QByteArray cut = reply("b08" + QByteArray("6ACB68E6"));
        QByteArray wrongEnd = reply("o");
        // Only the final byte changes, so the check digits stay valid and the end byte is the only
        // error.
        wrongEnd[wrongEnd.size() - 1] = 'x';
        // A reply takes its code from the request decoded before it, so row order matters. Every
        // reply after the "unknown code" request expects code 7 and "unknown".
        return std::vector<Crafted>{
            {"request", tx, request(check), {"request", "150", "10", "check", "1", "", "", "", ""}},
            // A reply's command is the one of the request before it: "check" above.
            {"reply", rx, reply("o"), {"reply", "150", "10", "check", "1", "", "", "", ""}},
            {"reply with bad check digits",
             rx,
             badCheck(reply("o")),
             {"reply", "150", "10", "check", "0", "", "Check digits do not match", "", ""}},
            {"request fields",
             tx,
             request(addCard),
             {"request", "150", "31", "add-card", "1", "", "", "6ACB68E6", "Ali Veli"}},
            {"masked key",
             tx,
             capture::maskedFrame(request(login)),
             {"request", "150", "54", "login", "", "1", "Key data and check digits masked", "",
              ""}},
            {"unknown code",
             tx,
             request(QByteArray(1, char(7))),
             {"request", "150", "7", "unknown", "1", "", "Unknown command code", "", ""}},
            {"noise before the reply",
             rx,
             QByteArray::fromHex("ffee") + reply("o"),
             {"reply", "150", "7", "unknown", "1", "", "Bytes before the start byte", "", ""}},
            {"truncated",
             rx,
             cut.left(cut.size() - 2),
             {"reply", "150", "7", "unknown", "", "", "Frame shorter than its length byte says", "",
              ""}},
            {"wrong end byte",
             rx,
             wrongEnd,
             {"reply", "150", "7", "unknown", "1", "", "End byte is not 03", "", ""}},
            {"no start byte",
             rx,
             QByteArray("garbage"),
             {"reply", "", "", "", "", "", "No start byte", "", ""}},
            {"length below 3",
             rx,
             QByteArray::fromHex("0296ff0261"),
             {"reply", "150", "", "", "", "", "Length below 3", "", ""}},
            {"nothing at all",
             rx,
             QByteArray(),
             {"reply", "", "", "", "", "", "No start byte", "", ""}},
            {"unknown direction",
             7,
             request(check),
             {"unknown", "", "", "", "", "", "Unknown direction byte", "", ""}},
        };
    }();
    return table;
}

void TestDissector::craftedFrames_data() {
    QTest::addColumn<int>("index");
    // Each row carries only its table index; the frame and the expected values come from
    // craftedTable.
    for (size_t i = 0; i < craftedTable().size(); ++i)
        QTest::newRow(craftedTable()[i].name) << int(i);
}

void TestDissector::craftedFrames() {
    QFETCH(int, index);
    if (!m_haveTshark) QSKIP("tshark is not installed (apt-get install tshark)");
    // Every row's frame in one capture, decoded once.
    if (m_crafted.rows.isEmpty()) {
        const QString path = m_dir.filePath(QStringLiteral("crafted.pcap"));
        capture::PcapWriter writer;
        QVERIFY(writer.open(path, true));
        std::vector<CaptureFrame> frames;
        for (const Crafted& c : craftedTable())
            frames.push_back({Direction(c.direction), 1700000000000000, 150, c.bytes});
        QVERIFY(writer.write(frames));
        writer.close();
        QVERIFY2(m_crafted.run(path, sourceLua(), kFields), qPrintable(m_crafted.error()));
        // The check requires exactly one output row per captured frame, so the index lookup
        // further down is valid.
        QCOMPARE(m_crafted.rows.size(), qsizetype(craftedTable().size()));
    }
    QStringList expected = craftedTable()[size_t(index)].expected;
    // Fills the trailing _ws.lua.error column, which must be empty for every frame.
    expected << QString();  // no Lua error
    QCOMPARE(m_crafted.rows[index], expected);
}

void TestDissector::sessionAgainstTheSimulator() {
    if (!m_haveTshark) QSKIP("tshark is not installed (apt-get install tshark)");
    const QString path = m_dir.filePath(QStringLiteral("session.pcap"));
    {
        testsupport::SimConsole f;
        capture::PcapWriter writer;
        QVERIFY(writer.open(path, false));
        writer.attach(f.link());
        QCOMPARE(f.send(QByteArray(1, char(10))), 1000);
        QCOMPARE(f.send(QByteArray(1, char(31)) + "6ACB68E601311230ABCDEFGHAli Veli"), 1000);
        // The typed keypad input makes the following poll reply carry tag 't', as the expected
        // rows show.
        f.terminal->typeKeypad("1234");
        QCOMPARE(f.send(QByteArray(1, char(11))), 1000);
        QCOMPARE(f.lastOutcome.tag(), int('t'));
        // A single BadCheck fault corrupts the next reply only, which is why just the last
        // expected row has check_ok "0".
        f.bus.faults().once({{sim::FaultKind::BadCheck}});
        QCOMPARE(f.send(QByteArray(1, char(10))), 2004);
    }
    TsharkRun tshark;
    QVERIFY2(tshark.run(path, sourceLua(),
                        {"korvel.direction", "korvel.address", "korvel.code", "korvel.command",
                         "korvel.check_ok", "korvel.tag", "_ws.lua.error"}),
             qPrintable(tshark.error()));
    // Eight rows, one request and its reply for each of the four sends, in capture order.
    const QList<QStringList> expected = {
        {"request", "150", "10", "check", "1", "", ""},
        {"reply", "150", "10", "check", "1", "o", ""},
        {"request", "150", "31", "add-card", "1", "", ""},
        {"reply", "150", "31", "add-card", "1", "o", ""},
        {"request", "150", "11", "poll", "1", "", ""},
        {"reply", "150", "11", "poll", "1", "t", ""},
        {"request", "150", "10", "check", "1", "", ""},
        {"reply", "150", "10", "check", "0", "o", ""},
    };
    QCOMPARE(tshark.rows, expected);
}

QTEST_MAIN(TestDissector)
#include "tst_dissector.moc"
