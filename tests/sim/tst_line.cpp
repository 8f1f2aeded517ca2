/*
 * Runs a SimulatorBus holding terminal 150 on a real pseudo-terminal and drives it from a
 * LineClient at the console's end, comparing the exact bytes that arrive. init creates the bus and
 * terminal, opens the pty and connects the client to portPath(). cleanup destroys them in reverse
 * order. The tests cover faults queued through the bus's FaultPlan and the timing of split,
 * delayed and paced writes, read from the client's timestamped reads. They also cover recovery
 * from junk bytes, an address change, two terminals on one bus, and attaching to an existing
 * device whose far end goes away.
 */
#include <QSignalSpy>
#include <QTest>

#include "LineClient.h"
#include "link/codec/FrameCodec.h"
#include "sim/SimulatorBus.h"
#include "tests/support/PtyPair.h"
#include "tests/support/ScriptedPeer.h"

using namespace korvel::sim;
namespace kl = korvel::link;

Q_DECLARE_METATYPE(QList<Fault>)

namespace {
// A payload is the request code as one byte followed by its data; codes above 127 still produce
// the same single byte through the char cast.
QByteArray req(int code, const QByteArray& data = {}) { return QByteArray(1, char(code)) + data; }
// Literal reply frames from 150, compared byte for byte with what the client reads.
const QByteArray kOk150 = QByteArray::fromHex("0296FF046F303003");
const QByteArray kNoCard150 = QByteArray::fromHex("0296FF0461304503");  // "a": check 0E
}  // namespace

// The line side over a real pty: what reaches the console's end of the wire.
class TestLine : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void answersOnThePty_data();
    void answersOnThePty();
    void acknowledgementIsSilent();
    void faultsOnTheWire_data();
    void faultsOnTheWire();
    void splitDeliveryHasGaps();
    void delayedReply();
    void junkDoesNotDesynchronise_data();
    void junkDoesNotDesynchronise();
    void newAddressAfterTheReply();
    void twoTerminalsOnOneBus();
    void pacingAtLineSpeed();
    void attachesToADevice();

private:
    std::unique_ptr<SimulatorBus> m_bus;
    std::unique_ptr<LineClient> m_client;
};

// A fresh bus and terminal for every test keeps counters, fault queues and addresses from carrying
// over between tests.
void TestLine::init() {
    m_bus = std::make_unique<SimulatorBus>();
    QVERIFY(m_bus->addTerminal(150));
    QString error;
    QVERIFY2(m_bus->openPty(&error), qPrintable(error));
    // openPty publishes a device path under /dev/ that the client then opens like a serial port.
    QVERIFY(m_bus->portPath().startsWith("/dev/"));
    m_client = std::make_unique<LineClient>(m_bus->portPath());
    QVERIFY(m_client->ok());
}

void TestLine::cleanup() {
    // Released in reverse order of creation, the client before the bus that owns the pty.
    m_client.reset();
    m_bus.reset();
}

void TestLine::answersOnThePty_data() {
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QByteArray>("reply");
    QTest::newRow("Kontrol") << req(10) << kOk150;
    QTest::newRow("card count") << req(248) << kl::composeReply(150, "z0");
    QTest::newRow("channel") << req(130, "C1") << kl::composeReply(150, "C");
    QTest::newRow("unknown code") << req(1) << kl::composeReply(150, "n");
    // Code 200 carrying data still gets the OK reply, so codes with the high bit set are not
    // refused.
    QTest::newRow("code above 127") << req(200, "003C") << kOk150;
}

void TestLine::answersOnThePty() {
    QFETCH(QByteArray, payload);
    QFETCH(QByteArray, reply);
    // Argument 1 of requestHandled carries the request payload as the terminal received it.
    QSignalSpy handled(m_bus.get(), &SimulatorBus::requestHandled);
    m_client->request(150, payload);
    // QTRY keeps the event loop running until the bytes match or the time limit passes.
    QTRY_COMPARE(m_client->received().toHex(' '), reply.toHex(' '));
    QCOMPARE(handled.size(), 1);
    QCOMPARE(handled[0][1].toByteArray(), payload);
}

void TestLine::acknowledgementIsSilent() {
    m_bus->terminal(150)->addLogRecord("rec");
    // A poll delivers the stored log record first.
    m_client->request(150, req(11));
    QTRY_COMPARE(m_client->received(), kl::composeReply(150, "d00rec"));
    m_client->clear();
    // The acknowledgement "o" gets no reply, so the next bytes received are the answer to 249,
    // whose count "z0" shows the record was removed.
    m_client->request(150, "o");
    m_client->request(150, req(249));
    QTRY_COMPARE(m_client->received(), kl::composeReply(150, "z0"));
    QCOMPARE(m_bus->terminal(150)->counters().acknowledgements, 1);
}

void TestLine::faultsOnTheWire_data() {
    QTest::addColumn<QList<Fault>>("faults");
    QTest::addColumn<QByteArray>("wire");
    QTest::newRow("lower-case digits")
        << QList<Fault>{{FaultKind::LowerCase}} << QByteArray::fromHex("0296FF0461306503");
    QTest::newRow("swapped address")
        << QList<Fault>{{FaultKind::SwapAddress}} << QByteArray::fromHex("02FF960461304503");
    QTest::newRow("wrong check digits")
        << QList<Fault>{{FaultKind::BadCheck}} << QByteArray::fromHex("0296FF0461314503");
    QTest::newRow("wrong address")
        << QList<Fault>{{FaultKind::WrongAddress}} << kl::composeReply(151, "a");
    QTest::newRow("truncated") << QList<Fault>{{FaultKind::Truncate}}
                               << QByteArray::fromHex("0296FF046130");
    QTest::newRow("two frames in one write")
        << QList<Fault>{{FaultKind::Double}} << kNoCard150 + kNoCard150;
}

// A one-shot fault changes the next reply only; the reply after it is clean again.
void TestLine::faultsOnTheWire() {
    QFETCH(QList<Fault>, faults);
    QFETCH(QByteArray, wire);
    // The queued faults change only the first of the two identical polls; the second reply is the
    // clean frame, and both arrive in one stream.
    m_bus->faults().once(faults);
    m_client->request(150, req(11));
    m_client->request(150, req(11));
    QTRY_COMPARE(m_client->received().toHex(' '), (wire + kNoCard150).toHex(' '));
}

void TestLine::splitDeliveryHasGaps() {
    // Split with 150 ms gaps should reach the client as more than one read, the first shorter than
    // the frame. The last read should come at least 2 × 150 = 300 ms later, and the 5 ms off that
    // bound allows for timer slack.
    m_bus->faults().once({{FaultKind::Split, 150}});
    QSignalSpy written(m_bus.get(), &SimulatorBus::replyWritten);
    m_client->request(150, req(11));
    // Waits up to 5 s for the bus to finish writing every piece.
    QVERIFY(written.wait(5000));
    QTRY_COMPARE(m_client->received(), kNoCard150);
    const auto& reads = m_client->reads();
    QVERIFY2(reads.size() >= 2, "the pieces came in one read");
    QVERIFY(reads.first().second.size() < kNoCard150.size());
    QVERIFY2(reads.last().first >= 2 * 150 - 5, qPrintable(QString::number(reads.last().first)));
}

void TestLine::delayedReply() {
    m_bus->faults().once({{FaultKind::Delay, 300}});
    m_client->request(150, req(10));
    QTRY_COMPARE(m_client->received(), kOk150);
    // The first read must not come before the 300 ms delay, less the same 5 ms allowance.
    QVERIFY(m_client->reads().first().first >= 300 - 5);
}

void TestLine::junkDoesNotDesynchronise_data() {
    QTest::addColumn<QByteArray>("junk");
    QTest::addColumn<int>("badCheck");
    QTest::addColumn<int>("foreign");
    // For each row, the last two columns give the bus's bad-check and foreign-address counts
    // expected after the junk.
    QTest::newRow("garbage with start and end bytes")
        << QByteArray::fromHex("0003FF0202960315AA0203") << 0 << 0;
    // Only the first five bytes of a valid request, left hanging before the next good frame.
    QTest::newRow("partial frame") << kl::composeRequest(150, req(10)).left(5) << 0 << 0;
    QTest::newRow("stray start, long length") << QByteArray::fromHex("02FF96FE0B") << 0 << 0;
    QByteArray bad = kl::composeRequest(150, req(248));
    // Flipping the second-to-last byte between '0' and '1' breaks the check digits, which the bus
    // should count once as a bad check.
    bad[bad.size() - 2] = bad[bad.size() - 2] == '0' ? '1' : '0';
    QTest::newRow("wrong check digits") << bad << 1 << 0;
    QByteArray lower = kl::composeRequest(150, req(52));  // check 5B
    // Lower-casing the two check characters, which hold letters, must also be counted as a bad
    // check.
    lower.replace(lower.size() - 3, 2, lower.mid(lower.size() - 3, 2).toLower());
    QTest::newRow("lower-case check digits") << lower << 1 << 0;
    // A well-formed request for 151, which is not on the bus, is counted as a foreign address.
    QTest::newRow("absent address") << kl::composeRequest(151, req(10)) << 0 << 1;
    // A reply frame seen on the line raises neither counter and gets no answer.
    QTest::newRow("reply frame on the line") << kOk150 << 0 << 0;
}

// Whatever comes before it, the next good request is answered once, and nothing else is.
void TestLine::junkDoesNotDesynchronise() {
    QFETCH(QByteArray, junk);
    QFETCH(int, badCheck);
    QFETCH(int, foreign);
    // send() writes the raw bytes without framing them.
    m_client->send(junk);
    m_client->request(150, req(10));
    m_client->request(150, req(248));
    QTRY_COMPARE(m_client->received().toHex(' '),
                 (kOk150 + kl::composeReply(150, "z0")).toHex(' '));
    QCOMPARE(m_bus->counters().badCheck, badCheck);
    QCOMPARE(m_bus->counters().foreignAddress, foreign);
    // Only the two good requests reached the terminal, once each.
    QCOMPARE(m_bus->terminal(150)->counters().requestsByCode, (QMap<int, int>{{10, 1}, {248, 1}}));
}

void TestLine::newAddressAfterTheReply() {
    // Request 18 carries the new address as one byte; the OK for it still comes from 150.
    m_client->request(150, req(18, "\x97"));
    m_client->request(150, req(10));
    m_client->request(151, req(10));
    // The move is answered from 150; then 150 is silent and 151 answers.
    QTRY_COMPARE(m_client->received().toHex(' '), (kOk150 + kl::composeReply(151, "o")).toHex(' '));
    // After the move the bus lists only 151, and the later request to 150 counts as foreign.
    QCOMPARE(m_bus->addresses(), QList<int>{151});
    QCOMPARE(m_bus->counters().foreignAddress, 1);
}

void TestLine::twoTerminalsOnOneBus() {
    // A second terminal at an address already in use is refused.
    QVERIFY(m_bus->addTerminal(151));
    QVERIFY(!m_bus->addTerminal(151));
    m_bus->terminal(151)->presentCard(CardMemory(QByteArray::fromHex("6ACB68E6")));
    m_client->request(150, req(11));
    m_client->request(151, req(11));
    // Moving 151 to an address that is already held is refused with "n".
    m_client->request(151, req(18, "\x96"));  // 150 is taken
    QTRY_COMPARE(m_client->received().toHex(' '),
                 (kNoCard150 + kl::composeReply(151, "b006ACB68E6") + kl::composeReply(151, "n"))
                     .toHex(' '));
}

void TestLine::pacingAtLineSpeed() {
    // The values are read as on, 1200 baud and a 200 ms turnaround, which matches the bounds
    // checked below.
    m_bus->setPacing({true, 1200, 200});
    QSignalSpy written(m_bus.get(), &SimulatorBus::replyWritten);
    m_client->request(150, req(10));
    QVERIFY(written.wait(5000));
    QTRY_COMPARE(m_client->received(), kOk150);
    // The turnaround, then 8 bytes of 10 bits at 1200 baud: 67 ms on the line.
    const qint64 first = m_client->reads().first().first, last = m_client->reads().last().first;
    // 8 bytes × 10 bits / 1200 baud ≈ 67 ms, so the last read must come at least 260 ms in; the 60
    // leaves a few ms of slack.
    QVERIFY2(first >= 200 && last >= 200 + 60,
             qPrintable(QStringLiteral("%1 %2").arg(first).arg(last)));
}

void TestLine::attachesToADevice() {
    // PtyPair supplies a master descriptor and a slave path; the bus opens that path as an
    // existing device instead of creating its own pty.
    korvel::testsupport::PtyPair pair;
    QVERIFY(pair.ok());
    SimulatorBus bus;
    bus.addTerminal(150);
    QVERIFY(bus.openDevice(pair.slavePath()));
    QCOMPARE(bus.portPath(), pair.slavePath());
    // ScriptedPeer plays the console on the master side.
    korvel::testsupport::ScriptedPeer peer(pair.masterFd());
    peer.send(kl::composeRequest(150, req(10)));
    QTRY_COMPARE(peer.received(), kOk150);
    // The spy is attached before the line is closed so the lineError signal cannot be missed.
    QSignalSpy lost(&bus, &SimulatorBus::lineError);
    // Releasing the slave and closing the master ends the line; the bus must report lineError and
    // no longer be open.
    pair.releaseSlave();
    pair.closeMaster();
    QVERIFY(lost.wait(5000));
    QVERIFY(!bus.isOpen());
}

// A core application with an event loop serves the pty notifiers, QSignalSpy::wait and the QTRY
// macros.
QTEST_GUILESS_MAIN(TestLine)
#include "tst_line.moc"
