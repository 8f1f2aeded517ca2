#include <QSerialPort>
#include <QSet>
#include <QSignalSpy>
#include <QTest>

#include "LineClient.h"
#include "link/codec/FrameCodec.h"
#include "link/codec/ReplyValidator.h"
#include "sim/ControlParser.h"
#include "sim/LineSignal.h"
#include "sim/SimulatorBus.h"

using namespace korvel::sim;
namespace kl = korvel::link;

Q_DECLARE_METATYPE(MismatchReply)

namespace {
QByteArray req(int code, const QByteArray& data = {}) { return QByteArray(1, char(code)) + data; }
const QByteArray kOk150 = kl::composeReply(150, "o");
const QByteArray kOk151 = kl::composeReply(151, "o");
constexpr int kNoSpeed = 0;
}  // namespace

// The bus as a host job sees it: terminals at speeds of their own, terminals sharing an address,
// and a log memory filled at once. Terminal 150 takes the line's speed and answers every row, so
// once its reply is in, whatever the request before it was going to get is in too.
class TestBus : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void resampledBytes_data();
    void resampledBytes();
    void speedOnThePty_data();
    void speedOnThePty();
    void scanFindsTheTerminalOnlyAtItsSpeed();
    void speedFollowsItsSetting();
    void sharedAddressGarblesTheReply_data();
    void sharedAddressGarblesTheReply();
    void batchOfLogsCollectedOneByOne();

private:
    void openClient(int baud);
    // Sends a request and waits for the console's verdict on the bytes from `address`; a
    // time-out when there is none.
    kl::ReplyVerdict exchange(int address, const QByteArray& payload);

    std::unique_ptr<SimulatorBus> m_bus;
    std::unique_ptr<LineClient> m_client;
};

void TestBus::init() {
    m_bus = std::make_unique<SimulatorBus>();
    QVERIFY(m_bus->addTerminal(150));
    QString error;
    QVERIFY2(m_bus->openPty(&error), qPrintable(error));
}

void TestBus::cleanup() {
    m_client.reset();
    m_bus.reset();
}

void TestBus::openClient(int baud) {
    m_client = std::make_unique<LineClient>(m_bus->portPath());
    QVERIFY(m_client->ok());
    if (baud != kNoSpeed) QVERIFY(m_client->setBaud(baud));
}

kl::ReplyVerdict TestBus::exchange(int address, const QByteArray& payload) {
    m_client->clear();
    m_client->request(quint8(address), payload);
    kl::ReplyVerdict v;
    const auto replied = [&] {
        return (v = kl::validateReply(m_client->received(), address)).final;
    };
    if (!QTest::qWaitFor(replied, 5000)) v.resultCode = kl::ResultTimeout;
    return v;
}

void TestBus::resampledBytes_data() {
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("to");
    QTest::addColumn<QByteArray>("heard");
    const QByteArray frame = kl::composeReply(151, "b006ACB68E6");
    for (int baud : terminalSpeeds())
        QTest::addRow("%d to %d", baud, baud) << frame << baud << baud << frame;
    // Nine low bits last eighteen bits at twice the speed: a zero, then a zero cut by the stop bit.
    QTest::newRow("zero heard at twice its speed")
        << QByteArray(1, '\0') << 9600 << 19200 << QByteArray::fromHex("0080");
    // A start bit half a bit long is no start bit.
    QTest::newRow("FF heard at half its speed")
        << QByteArray(1, '\xFF') << 19200 << 9600 << QByteArray();
    QTest::newRow("nothing") << QByteArray() << 9600 << 115200 << QByteArray();
}

void TestBus::resampledBytes() {
    QFETCH(QByteArray, sent);
    QFETCH(int, from);
    QFETCH(int, to);
    QFETCH(QByteArray, heard);
    QCOMPARE(resample(sent, from, to).toHex(' '), heard.toHex(' '));
}

void TestBus::speedOnThePty_data() {
    QTest::addColumn<int>("own");
    QTest::addColumn<int>("line");
    QTest::addColumn<MismatchReply>("mismatch");
    QTest::addColumn<QString>("heard");
    const auto silent = MismatchReply::Silent, garble = MismatchReply::Garble;
    QTest::newRow("9600 on a 9600 line") << 9600 << 9600 << silent << "reply";
    QTest::newRow("57600 on a 57600 line") << 57600 << 57600 << silent << "reply";
    QTest::newRow("9600 on a 115200 line") << 9600 << 115200 << silent << "nothing";
    QTest::newRow("115200 on a 9600 line") << 115200 << 9600 << silent << "nothing";
    QTest::newRow("line's speed on a 19200 line") << kNoSpeed << 19200 << silent << "reply";
    QTest::newRow("38400 on a pty the client left alone") << 38400 << kNoSpeed << silent << "reply";
    QTest::newRow("9600 on a 115200 line, garbled") << 9600 << 115200 << garble << "garbage";
    QTest::newRow("115200 on a 9600 line, garbled") << 115200 << 9600 << garble << "garbage";
    QTest::newRow("garbling a terminal at the line's speed") << 19200 << 19200 << garble << "reply";
}

// A terminal at another speed than the line's does not act on the request; by choice it stays
// silent or its refusal reaches the line as garbage.
void TestBus::speedOnThePty() {
    QFETCH(int, own);
    QFETCH(int, line);
    QFETCH(MismatchReply, mismatch);
    QFETCH(QString, heard);
    Terminal* t = m_bus->addTerminal(151);
    if (own != kNoSpeed) QVERIFY(t->setOwnSpeed(own));
    m_bus->setMismatchReply(mismatch);
    openClient(line);
    m_client->request(151, req(248));
    m_client->request(150, req(10));
    QTRY_VERIFY(m_client->received().endsWith(kOk150));
    const QByteArray from151 = m_client->received().chopped(kOk150.size());
    const bool clear = heard == "reply";
    QCOMPARE(m_bus->counters().misheard, clear ? 0 : 1);
    QCOMPARE(t->counters().requestsByCode.value(248), clear ? 1 : 0);
    if (clear) QCOMPARE(from151.toHex(' '), kl::composeReply(151, "z0").toHex(' '));
    if (heard == "nothing") QCOMPARE(from151.toHex(' '), QByteArray());
    if (heard == "garbage") {
        QVERIFY(!from151.isEmpty());
        const kl::ReplyVerdict v = kl::validateReply(from151, 151);
        QVERIFY2(!v.final || v.resultCode != kl::ResultOk, from151.toHex(' '));
    }
}

// A console's port, opened at each speed in turn, finds a 19200 terminal only at 19200.
void TestBus::scanFindsTheTerminalOnlyAtItsSpeed() {
    QVERIFY(m_bus->addTerminal(151)->setOwnSpeed(19200));
    QSerialPort port(m_bus->portPath());
    QVERIFY2(port.open(QIODevice::ReadWrite), qPrintable(port.errorString()));
    QList<int> found;
    for (int baud : terminalSpeeds()) {
        QVERIFY(port.setBaudRate(baud));
        QCOMPARE(m_bus->lineSpeed(), baud);
        port.write(kl::composeRequest(151, req(10)) + kl::composeRequest(150, req(10)));
        QByteArray got;
        QVERIFY(QTest::qWaitFor(
            [&] {
                got += port.readAll();
                return got.endsWith(kOk150);
            },
            5000));
        if (got == kOk151 + kOk150) found << baud;
    }
    QCOMPARE(found, QList<int>{19200});
    QCOMPARE(m_bus->counters().misheard, 4);
}

// A new line speed setting holds from the reply on, which still goes out at the old speed.
void TestBus::speedFollowsItsSetting() {
    Terminal* t = m_bus->addTerminal(151);
    QVERIFY(t->setOwnSpeed(115200));
    QVERIFY(!t->setOwnSpeed(1200));
    openClient(115200);
    QCOMPARE(exchange(151, req(19, "1")).replyData, QByteArray("o"));
    QCOMPARE(t->ownSpeed(), 9600);
    m_client->clear();
    m_client->request(151, req(10));
    m_client->request(150, req(10));
    QTRY_COMPARE(m_client->received().toHex(' '), kOk150.toHex(' '));
    QVERIFY(m_client->setBaud(9600));
    QCOMPARE(exchange(151, req(10)).resultCode, int(kl::ResultOk));
}

void TestBus::sharedAddressGarblesTheReply_data() {
    QTest::addColumn<QList<int>>("speeds");  // the terminals at 152; kNoSpeed: the line's
    QTest::addColumn<bool>("card");          // the first of them has a card event queued
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("collisions");
    QTest::newRow("two alike, check") << QList<int>{kNoSpeed, kNoSpeed} << false << 10 << 1;
    QTest::newRow("two apart, poll") << QList<int>{kNoSpeed, kNoSpeed} << true << 11 << 1;
    QTest::newRow("three alike, check")
        << QList<int>{kNoSpeed, kNoSpeed, kNoSpeed} << false << 10 << 1;
    QTest::newRow("one of two at another speed") << QList<int>{kNoSpeed, 9600} << false << 10 << 0;
}

// Terminals sharing an address all act on the request; two or more answers never make a reply
// the console could take, and the bus counts them.
void TestBus::sharedAddressGarblesTheReply() {
    QFETCH(QList<int>, speeds);
    QFETCH(bool, card);
    QFETCH(int, code);
    QFETCH(int, collisions);
    QList<Terminal*> terminals;
    for (int speed : speeds) {
        terminals << m_bus->addTerminal(152, AddressSharing::Allow);
        QVERIFY(terminals.last());
        if (speed != kNoSpeed) QVERIFY(terminals.last()->setOwnSpeed(speed));
    }
    QVERIFY(!m_bus->addTerminal(152));
    QCOMPARE(m_bus->terminals(152), terminals);
    QCOMPARE(m_bus->addresses(), (QList<int>{150, 152}));
    if (card) terminals.first()->presentCard(CardMemory(QByteArray::fromHex("6ACB68E6")));
    openClient(115200);
    const kl::ReplyVerdict v = exchange(152, req(code));
    QCOMPARE(m_bus->counters().collisions, collisions);
    if (collisions == 0) {
        QCOMPARE(v.resultCode, int(kl::ResultOk));
        return;
    }
    QCOMPARE(v.resultCode, int(kl::ResultWrongAddress));
    QVERIFY(m_client->received().startsWith("\x02\x02"));
    for (Terminal* t : terminals) QCOMPARE(t->counters().requestsByCode.value(code), 1);
    QTRY_COMPARE(
        m_client->received().size(),
        speeds.size() * kl::composeReply(152, code == 10 ? "o" : "a").size() + (card ? 10 : 0));
}

// "logs 500": five hundred distinct records, each delivered by polls until acknowledged.
void TestBus::batchOfLogsCollectedOneByOne() {
    QCOMPARE(ControlParser::execute(*m_bus, "logs 500").lines, QStringList{"ok"});
    openClient(115200);
    const kl::ReplyVerdict first = exchange(150, req(11));
    QCOMPARE(exchange(150, req(11)).replyData, first.replyData);  // not acknowledged: again
    QSet<QByteArray> bodies;
    for (int n = 1; n <= 500; ++n) {
        const kl::ReplyVerdict v = n == 1 ? first : exchange(150, req(11));
        QCOMPARE(v.resultCode, int(kl::ResultOk));
        QVERIFY2(v.replyData.startsWith('d'), v.replyData.constData());
        const QByteArray body = v.replyData.mid(3);
        QCOMPARE(body.size(), 14 + 1 + 8);
        QCOMPARE(body.right(8), QByteArray::number(n, 16).toUpper().rightJustified(8, '0'));
        bodies << body;
        m_client->request(150, "o");
    }
    QCOMPARE(bodies.size(), 500);
    QCOMPARE(exchange(150, req(11)).replyData, QByteArray("a"));
    QCOMPARE(m_bus->terminal(150)->counters().acknowledgements, 500);
    QCOMPARE(m_bus->terminal(150)->records().logCount(), 0);
}

QTEST_GUILESS_MAIN(TestBus)
#include "tst_bus.moc"
