#include <QAbstractEventDispatcher>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include "tests/link/LinkFixture.h"

using namespace korvel::link;
using korvel::testsupport::Chunk;
using korvel::testsupport::errorNumberOf;
using korvel::testsupport::LinkFixture;

namespace {

const QByteArray kReplyO = composeReply(150, "o");
const QByteArray kLongPayload = "o0123456789ABCDEF";

// `bytes` cut into pieces of `size` bytes (0: one piece), the first at once, each next one
// `gapMs` after the previous.
QList<Chunk> pieces(const QByteArray& bytes, int size, int gapMs) {
    if (size <= 0) return {Chunk{bytes, 0}};
    QList<Chunk> out;
    for (qsizetype i = 0; i < bytes.size(); i += size)
        out << Chunk{bytes.mid(i, size), i == 0 ? 0 : gapMs};
    return out;
}

QByteArray withByte(QByteArray bytes, int index, char value) {
    bytes[index] = value;
    return bytes;
}

enum Procedure { Command, Search, NoReply };

SendStatus run(Link& link, int procedure) {
    switch (procedure) {
        case Search:
            return link.SendSearch();
        case NoReply:
            return link.SendNoReply();
        default:
            return link.SendCommand();
    }
}

}  // namespace

class TestTransaction : public QObject {
    Q_OBJECT
private slots:
    void replyIsJudged_data();
    void replyIsJudged();
    void waitTimesOut_data();
    void waitTimesOut();
    void secondWait_data();
    void secondWait();
    void trailingBytesStayUntilNextRequest();
    void sendSearchUsesCallerAddress();
    void sendNoReplyPausesAndJudgesNothing();
    void refusedAddressSendsNothing_data();
    void refusedAddressSendsNothing();
    void badFieldTextThrowsBeforeSending_data();
    void badFieldTextThrowsBeforeSending();
    void payloadLimit_data();
    void payloadLimit();
    void closedPortThrows8018();
    void nestedTransactionIsRefused();
    void abortEndsWait();
    void idleBufferIsCapped();
    void silentWaitSleeps();
};

void TestTransaction::replyIsJudged_data() {
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<int>("pieceSize");  // 0: all at once
    QTest::addColumn<int>("gapMs");
    QTest::addColumn<int>("result");
    QTest::addColumn<QByteArray>("replyData");
    const QByteArray longReply = composeReply(150, kLongPayload);
    QByteArray lowerCase = composeReply(150, "\x01");
    QCOMPARE(lowerCase.mid(5, 2), QByteArray("6E"));
    lowerCase[6] = 'e';

    QTest::newRow("all at once") << kReplyO << 0 << 0 << 1000 << QByteArray("o");
    QTest::newRow("byte by byte") << longReply << 1 << 3 << 1000 << kLongPayload;
    QTest::newRow("pieces, gaps under the time-out")
        << longReply << 5 << 200 << 1000 << kLongPayload;
    QTest::newRow("other tag") << composeReply(150, "e") << 0 << 0 << 1000 << QByteArray("e");
    QTest::newRow("largest reply")
        << composeReply(150, QByteArray(252, 'x')) << 0 << 0 << 1000 << QByteArray(252, 'x');
    QTest::newRow("noise before") << QByteArray("\x10\x20\x30") + kReplyO << 0 << 0 << 1000
                                  << QByteArray("o");
    QTest::newRow("noise byte 2") << QByteArray("\x02\x11") + kReplyO << 0 << 0 << 2002
                                  << QByteArray();
    QTest::newRow("wrong address") << composeReply(151, "o") << 0 << 0 << 2002 << QByteArray();
    QTest::newRow("swapped address bytes")
        << composeRequest(150, "o") << 0 << 0 << 2002 << QByteArray();
    QTest::newRow("second byte not 255")
        << withByte(kReplyO, 2, '\xFE') << 0 << 0 << 2003 << QByteArray();
    QTest::newRow("no start byte") << QByteArray("abcdefgh") << 0 << 0 << 2001 << QByteArray();
    QTest::newRow("lower-case check digit") << lowerCase << 0 << 0 << 2004 << QByteArray("\x01");
    QTest::newRow("bad end byte") << withByte(kReplyO, 7, 4) << 0 << 0 << 2004 << QByteArray("o");
    QTest::newRow("length byte below 3")
        << QByteArray::fromHex("0296FF0230300330") << 0 << 0 << 2004 << QByteArray();
}

// The request goes out byte for byte; the reply, however it is delivered, is cut out and judged.
void TestTransaction::replyIsJudged() {
    QFETCH(QByteArray, answer);
    QFETCH(int, pieceSize);
    QFETCH(int, gapMs);
    QFETCH(int, result);
    QFETCH(QByteArray, replyData);
    LinkFixture f;
    f.peer->enqueue(pieces(answer, pieceSize, gapMs));
    f.link->setTxPayload("\x0B");
    f.fields.tickCount = QStringLiteral("unset");
    QSignalSpy finished(f.link.get(), &Link::transactionFinished);

    QCOMPARE(f.link->SendCommand(), SendStatus::Done);
    QCOMPARE(f.peer->received().toHex(' '), QByteArray("02 ff 96 04 0b 36 34 03"));
    QCOMPARE(f.link->resultCode(), result);
    QCOMPARE(f.link->replyData().toHex(' '), replyData.toHex(' '));
    QCOMPARE(f.link->replyTag(), replyData.isEmpty() ? -1 : int(quint8(replyData[0])));
    QCOMPARE(f.link->deviceAddress(), qint16(150));
    QCOMPARE(f.fields.tickCount, QString::number(f.link->tickCount()));
    QCOMPARE(finished.count(), 1);
    QTRY_COMPARE(f.link->rxBuffer().toHex(' '), answer.toHex(' '));
}

void TestTransaction::waitTimesOut_data() {
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<int>("delayMs");
    QTest::addColumn<int>("minElapsedMs");  // time-out 300
    QTest::newRow("silence") << QByteArray() << 0 << 300;
    QTest::newRow("late reply") << kReplyO << 500 << 300;
    QTest::newRow("7-byte empty reply") << composeReply(150, "") << 0 << 300;
    QTest::newRow("header only") << QByteArray("\x02\x96\xFF") << 0 << 300;
    // The frame may still be on its way: a second wait, from the 8th byte on, gives it time.
    QTest::newRow("start byte last of 8") << QByteArray("noise..\x02") << 200 << 500;
}

// A reply that does not come whole within its waits: 2000, never before the time-outs have
// passed. Bytes that come late are kept in RxBuffer.
void TestTransaction::waitTimesOut() {
    QFETCH(QByteArray, answer);
    QFETCH(int, delayMs);
    QFETCH(int, minElapsedMs);
    constexpr int timeoutMs = 300;
    LinkFixture f;
    f.fields.timeout = QString::number(timeoutMs);
    f.peer->enqueue(answer.isEmpty() ? QList<Chunk>{} : QList<Chunk>{Chunk{answer, delayMs}});
    f.link->setTxPayload("\x0B");

    QElapsedTimer clock;
    clock.start();
    QCOMPARE(f.link->SendCommand(), SendStatus::Done);
    const qint64 elapsed = clock.elapsed();
    QVERIFY2(elapsed >= minElapsedMs, qPrintable(QString::number(elapsed)));
    QCOMPARE(f.link->resultCode(), 2000);
    QVERIFY(f.link->replyData().isEmpty());
    QCOMPARE(f.link->replyTag(), -1);
    QVERIFY(f.link->tickCount() >= timeoutMs);
    QCOMPARE(f.fields.tickCount, QString::number(f.link->tickCount()));
    QTRY_COMPARE(f.link->rxBuffer().toHex(' '), answer.toHex(' '));
}

void TestTransaction::secondWait_data() {
    QTest::addColumn<int>("restDelayMs");  // after the first 8 bytes; -1: never
    QTest::addColumn<int>("result");
    QTest::addColumn<int>("minElapsedMs");
    // Time-out 600, the first 8 bytes come at 300 ms: the rest at 750 ms is past the first
    // time-out but within the second, which starts when the header is in.
    QTest::newRow("rest within the second time-out") << 450 << 1000 << 600;
    QTest::newRow("rest never") << -1 << 2000 << 900;
}

void TestTransaction::secondWait() {
    QFETCH(int, restDelayMs);
    QFETCH(int, result);
    QFETCH(int, minElapsedMs);
    constexpr int timeoutMs = 600;
    LinkFixture f;
    f.fields.timeout = QString::number(timeoutMs);
    const QByteArray reply = composeReply(150, kLongPayload);
    QList<Chunk> answer{Chunk{reply.left(8), 300}};
    if (restDelayMs >= 0) answer << Chunk{reply.mid(8), restDelayMs};
    f.peer->enqueue(answer);
    f.link->setTxPayload("\x0B");

    QElapsedTimer clock;
    clock.start();
    QCOMPARE(f.link->SendCommand(), SendStatus::Done);
    const qint64 elapsed = clock.elapsed();
    QVERIFY2(elapsed >= minElapsedMs, qPrintable(QString::number(elapsed)));
    // Two time-outs at most, with slack for a busy machine: no third wait.
    QVERIFY2(elapsed < 2 * timeoutMs + 1000, qPrintable(QString::number(elapsed)));
    QCOMPARE(f.link->resultCode(), result);
    QCOMPARE(f.link->replyData(), result == 1000 ? kLongPayload : QByteArray());
}

void TestTransaction::trailingBytesStayUntilNextRequest() {
    LinkFixture f;
    f.peer->enqueue({Chunk{kReplyO + "xyz", 0}});
    f.link->setTxPayload("\x0B");
    QCOMPARE(f.link->SendCommand(), SendStatus::Done);
    QCOMPARE(f.link->resultCode(), 1000);
    QTRY_COMPARE(f.link->rxBuffer(), kReplyO + "xyz");

    const QByteArray second = composeReply(150, "e1");
    f.peer->enqueue({Chunk{second, 0}});
    QCOMPARE(f.link->SendCommand(), SendStatus::Done);
    QCOMPARE(f.link->resultCode(), 1000);
    QCOMPARE(f.link->replyData(), QByteArray("e1"));
    QCOMPARE(f.link->rxBuffer(), second);
}

// "Ara" sets DeviceAddress itself; "Adres" is neither read nor written.
void TestTransaction::sendSearchUsesCallerAddress() {
    LinkFixture f;
    f.fields.address = QStringLiteral("not a number");
    f.link->setDeviceAddress(77);
    f.link->setTxPayload("\x0A");
    f.peer->enqueueReply(77, "o");

    QCOMPARE(f.link->SendSearch(), SendStatus::Done);
    QCOMPARE(f.peer->received(), composeRequest(77, "\x0A"));
    QCOMPARE(f.link->resultCode(), 1000);
    QCOMPARE(f.link->replyTag(), int('o'));
    QCOMPARE(f.link->deviceAddress(), qint16(77));
    QCOMPARE(f.fields.address, QStringLiteral("not a number"));
    QCOMPARE(f.fields.tickCount, QString::number(f.link->tickCount()));
}

void TestTransaction::sendNoReplyPausesAndJudgesNothing() {
    LinkFixture f;
    f.peer->enqueue({Chunk{withByte(kReplyO, 6, '1'), 0}});  // bad check: 2004 keeps "o"
    f.link->setTxPayload("\x0B");
    QCOMPARE(f.link->SendCommand(), SendStatus::Done);
    QCOMPARE(f.link->resultCode(), 2004);
    QCOMPARE(f.link->replyData(), QByteArray("o"));
    f.fields.tickCount = QStringLiteral("kept");
    f.peer->clearRecords();

    const QByteArray meanwhile = composeReply(150, "e");
    f.peer->enqueue({Chunk{meanwhile, 5}});
    f.link->setTxPayload("o");
    QSignalSpy finished(f.link.get(), &Link::transactionFinished);
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(f.link->SendNoReply(), SendStatus::Done);
    QVERIFY2(clock.elapsed() >= 50, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(f.peer->received(), composeRequest(150, "o"));
    QVERIFY(f.link->replyData().isEmpty());
    QCOMPARE(f.link->resultCode(), 2004);
    QCOMPARE(f.fields.tickCount, QStringLiteral("kept"));
    QCOMPARE(finished.count(), 0);
    QTRY_COMPARE(f.link->rxBuffer(), meanwhile);
}

void TestTransaction::refusedAddressSendsNothing_data() {
    QTest::addColumn<int>("procedure");
    QTest::addColumn<int>("address");
    QTest::newRow("SendCommand 255") << int(Command) << 255;
    QTest::newRow("SendCommand 4") << int(Command) << 4;
    QTest::newRow("SendNoReply 255") << int(NoReply) << 255;
    QTest::newRow("SendNoReply 4") << int(NoReply) << 4;
    QTest::newRow("SendSearch 255") << int(Search) << 255;
    QTest::newRow("SendSearch 4") << int(Search) << 4;
}

// A refused address shows its message, resets "Adres", sends nothing, and leaves the previous
// transaction's outcome alone; the status tells the caller not to judge it.
void TestTransaction::refusedAddressSendsNothing() {
    QFETCH(int, procedure);
    QFETCH(int, address);
    LinkFixture f;
    f.peer->enqueue({Chunk{kReplyO + "tail", 0}});
    f.link->setTxPayload("\x0B");
    QCOMPARE(f.link->SendCommand(), SendStatus::Done);
    QTRY_COMPARE(f.link->rxBuffer(), kReplyO + "tail");
    f.peer->clearRecords();

    if (procedure == Search)
        f.link->setDeviceAddress(qint16(address));
    else
        f.fields.address = QString::number(address);
    const QString shownTicks = QString::number(f.link->tickCount());
    f.fields.tickCount = QStringLiteral("x");
    QCOMPARE(run(*f.link, procedure), SendStatus::AddressRefused);
    QCOMPARE(f.fields.tickCount, procedure == NoReply ? QStringLiteral("x") : shownTicks);
    QCOMPARE(f.fields.messages,
             QStringList{QString::fromUtf8("Adres değeri 5 - 255 aralığında olmalıdır.")});
    QCOMPARE(f.fields.address, QStringLiteral("5"));
    QCOMPARE(f.link->resultCode(), 1000);
    QCOMPARE(f.link->replyData(), QByteArray("o"));
    QCOMPARE(f.link->rxBuffer(), kReplyO + "tail");
    QCOMPARE(f.wireBeforeNextRequest(), QByteArray());
}

void TestTransaction::badFieldTextThrowsBeforeSending_data() {
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("timeout");
    QTest::addColumn<int>("error");
    QTest::newRow("address not a number")
        << QStringLiteral("abc") << QStringLiteral("1000") << int(TypeMismatch);
    QTest::newRow("address overflows")
        << QStringLiteral("40000") << QStringLiteral("1000") << int(Overflow);
    QTest::newRow("time-out 0") << QStringLiteral("150") << QStringLiteral("0")
                                << int(InvalidPropertyValue);
    QTest::newRow("time-out negative")
        << QStringLiteral("150") << QStringLiteral("-5") << int(InvalidPropertyValue);
    QTest::newRow("time-out above 65535")
        << QStringLiteral("150") << QStringLiteral("70000") << int(InvalidPropertyValue);
    QTest::newRow("time-out not a number")
        << QStringLiteral("150") << QStringLiteral("abc") << int(TypeMismatch);
}

void TestTransaction::badFieldTextThrowsBeforeSending() {
    QFETCH(QString, address);
    QFETCH(QString, timeout);
    QFETCH(int, error);
    LinkFixture f;
    f.fields.address = address;
    f.fields.timeout = timeout;
    f.link->setTxPayload("\x0B");
    QCOMPARE(errorNumberOf([&] { f.link->SendCommand(); }), error);
    QVERIFY(!f.link->busy());
    QCOMPARE(f.wireBeforeNextRequest(), QByteArray());
}

void TestTransaction::payloadLimit_data() {
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("error");
    QTest::newRow("252 bytes go out") << 252 << 0;
    QTest::newRow("253 bytes are refused") << 253 << int(InvalidProcedureCall);
}

void TestTransaction::payloadLimit() {
    QFETCH(int, size);
    QFETCH(int, error);
    LinkFixture f;
    const QByteArray payload(size, '\x15');
    f.link->setTxPayload(payload);
    if (error == 0) f.peer->enqueueReply(150, "o");
    QCOMPARE(errorNumberOf([&] { f.link->SendCommand(); }), error);
    if (error == 0) {
        QCOMPARE(f.peer->received(), composeRequest(150, payload));
        QCOMPARE(quint8(f.peer->received()[3]), quint8(255));
        QCOMPARE(f.link->resultCode(), 1000);
    } else {
        QCOMPARE(f.wireBeforeNextRequest(), QByteArray());
    }
}

void TestTransaction::closedPortThrows8018() {
    LinkFixture f;
    f.port->close();
    f.link->setTxPayload("\x0B");
    QCOMPARE(errorNumberOf([&] { f.link->SendCommand(); }), int(PortNotOpen));
    QCOMPARE(errorNumberOf([&] { f.link->SendNoReply(); }), int(PortNotOpen));
    QCOMPARE(errorNumberOf([&] { f.link->SendSearch(); }), int(PortNotOpen));
    QVERIFY(!f.link->busy());
    f.port->open();
    QCOMPARE(f.wireBeforeNextRequest(), QByteArray());
}

// A click served inside a wait must not start a transaction of its own: every procedure is
// refused without touching the wire, the fields or the outer transaction.
void TestTransaction::nestedTransactionIsRefused() {
    LinkFixture f;
    f.peer->enqueueReply(150, "o", 200);
    f.link->setTxPayload("\x0B");
    QList<SendStatus> inner;
    QTimer::singleShot(50, f.link.get(), [&] {
        f.fields.address = QStringLiteral("4");  // would be refused and reset if it were read
        f.link->setTxPayload("\x0C");
        for (int p : {Command, Search, NoReply}) inner << run(*f.link, p);
    });

    QCOMPARE(f.link->SendCommand(), SendStatus::Done);
    QCOMPARE(inner, (QList<SendStatus>{SendStatus::Busy, SendStatus::Busy, SendStatus::Busy}));
    QCOMPARE(f.link->resultCode(), 1000);
    QCOMPARE(f.link->replyData(), QByteArray("o"));
    QCOMPARE(f.fields.address, QStringLiteral("4"));
    QVERIFY(f.fields.messages.isEmpty());
    QCOMPARE(f.peer->received(), composeRequest(150, "\x0B"));
    QVERIFY(!f.link->busy());
}

void TestTransaction::abortEndsWait() {
    LinkFixture f;
    f.fields.timeout = QStringLiteral("20000");
    f.link->setTxPayload("\x0B");
    QTimer::singleShot(100, f.link.get(), [&] { f.link->abort(); });
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(errorNumberOf([&] { f.link->SendCommand(); }), int(TransactionAborted));
    QVERIFY2(clock.elapsed() < 10000, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(!f.link->busy());
    QCOMPARE(errorNumberOf([&] { f.link->SendCommand(); }), int(TransactionAborted));
    QCOMPARE(f.peer->requests().size(), 1);
}

// A terminal that talks unasked for hours must not grow RxBuffer without bound: the newest
// kIdleBufferCap bytes are kept, and the next request starts afresh.
void TestTransaction::idleBufferIsCapped() {
    LinkFixture f;
    QByteArray chatter;
    for (int i = 0; i < kIdleBufferCap + 6000; ++i) chatter += char(0x40 + i % 61);
    chatter += "END!";
    f.peer->send(chatter);
    QTRY_VERIFY_WITH_TIMEOUT(f.link->rxBuffer().endsWith("END!"), 10000);
    QCOMPARE(f.link->rxBuffer().size(), kIdleBufferCap);
    QVERIFY(f.link->rxBuffer() == chatter.right(kIdleBufferCap));

    QCOMPARE(f.wireBeforeNextRequest(), QByteArray());
    QCOMPARE(f.link->rxBuffer(), kReplyO);
}

// A wait for a silent terminal sleeps in the event loop until its timer fires: a handful of
// wake-ups, where a loop that polls the event pump wakes hundreds of thousands of times.
void TestTransaction::silentWaitSleeps() {
    LinkFixture f;
    f.fields.timeout = QStringLiteral("300");
    f.link->setTxPayload("\x0B");
    int wakeUps = 0;
    connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::awake, f.link.get(),
            [&] { ++wakeUps; });
    QCOMPARE(f.link->SendCommand(), SendStatus::Done);
    QCOMPARE(f.link->resultCode(), 2000);
    QVERIFY2(wakeUps < 50, qPrintable(QString::number(wakeUps)));
}

QTEST_GUILESS_MAIN(TestTransaction)
#include "tst_transaction.moc"
