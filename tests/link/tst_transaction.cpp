#include <QAbstractEventDispatcher>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include "tests/support/LinkFixture.h"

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
    void sendNoReplyPausesAndJudgesNothing();
    void badRequestThrowsBeforeSending_data();
    void badRequestThrowsBeforeSending();
    void secondTimeoutIsAskedWhenTheSecondWaitStarts();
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
    QSignalSpy exchanged(f.link.get(), &Link::exchanged);

    const Outcome o = f.send("\x0B");
    QCOMPARE(f.peer->received().toHex(' '), QByteArray("02 ff 96 04 0b 36 34 03"));
    QCOMPARE(o.sent, f.peer->received());
    QCOMPARE(o.resultCode, result);
    QCOMPARE(o.reply.toHex(' '), replyData.toHex(' '));
    QCOMPARE(o.tag(), replyData.isEmpty() ? -1 : int(quint8(replyData[0])));
    QVERIFY(answer.startsWith(o.received));
    QVERIFY(o.elapsedUs > 0);
    QCOMPARE(exchanged.count(), 1);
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
    f.timeoutMs = timeoutMs;
    f.peer->enqueue(answer.isEmpty() ? QList<Chunk>{} : QList<Chunk>{Chunk{answer, delayMs}});

    QElapsedTimer clock;
    clock.start();
    const Outcome o = f.send("\x0B");
    const qint64 elapsed = clock.elapsed();
    QVERIFY2(elapsed >= minElapsedMs, qPrintable(QString::number(elapsed)));
    QCOMPARE(o.resultCode, 2000);
    QVERIFY(o.reply.isEmpty());
    QCOMPARE(o.tag(), -1);
    QVERIFY(o.elapsedUs >= qint64(minElapsedMs) * 1000);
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
    f.timeoutMs = timeoutMs;
    const QByteArray reply = composeReply(150, kLongPayload);
    QList<Chunk> answer{Chunk{reply.left(8), 300}};
    if (restDelayMs >= 0) answer << Chunk{reply.mid(8), restDelayMs};
    f.peer->enqueue(answer);

    QElapsedTimer clock;
    clock.start();
    const Outcome o = f.send("\x0B");
    const qint64 elapsed = clock.elapsed();
    QVERIFY2(elapsed >= minElapsedMs, qPrintable(QString::number(elapsed)));
    // Two time-outs at most, with slack for a busy machine: no third wait.
    QVERIFY2(elapsed < 2 * timeoutMs + 1000, qPrintable(QString::number(elapsed)));
    QCOMPARE(o.resultCode, result);
    QCOMPARE(o.reply, result == 1000 ? kLongPayload : QByteArray());
}

void TestTransaction::trailingBytesStayUntilNextRequest() {
    LinkFixture f;
    f.peer->enqueue({Chunk{kReplyO + "xyz", 0}});
    QCOMPARE(f.send("\x0B").resultCode, 1000);
    QTRY_COMPARE(f.link->rxBuffer(), kReplyO + "xyz");

    const QByteArray second = composeReply(150, "e1");
    f.peer->enqueue({Chunk{second, 0}});
    const Outcome o = f.send("\x0B");
    QCOMPARE(o.resultCode, 1000);
    QCOMPARE(o.reply, QByteArray("e1"));
    QCOMPARE(f.link->rxBuffer(), second);
}

// Without a reply: the request, a pause, nothing judged; bytes that come meanwhile are kept.
void TestTransaction::sendNoReplyPausesAndJudgesNothing() {
    LinkFixture f;
    const QByteArray meanwhile = composeReply(150, "e");
    f.peer->enqueue({Chunk{meanwhile, 5}});
    QSignalSpy exchanged(f.link.get(), &Link::exchanged);
    QElapsedTimer clock;
    clock.start();
    const Outcome o = f.send("o", false);
    QVERIFY2(clock.elapsed() >= 50, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(f.peer->received(), composeRequest(150, "o"));
    QVERIFY(o.reply.isEmpty());
    QCOMPARE(o.resultCode, 0);
    QCOMPARE(exchanged.count(), 1);
    QTRY_COMPARE(f.link->rxBuffer(), meanwhile);
}

void TestTransaction::badRequestThrowsBeforeSending_data() {
    QTest::addColumn<int>("address");
    QTest::addColumn<int>("timeout");
    QTest::addColumn<bool>("awaitReply");
    QTest::addColumn<int>("error");
    QTest::newRow("address 4") << 4 << 1000 << true << int(InvalidProcedureCall);
    QTest::newRow("address 255") << 255 << 1000 << true << int(InvalidProcedureCall);
    QTest::newRow("address 255, no reply") << 255 << 50 << false << int(InvalidProcedureCall);
    QTest::newRow("time-out 0") << 150 << 0 << true << int(InvalidPropertyValue);
    QTest::newRow("time-out negative") << 150 << -5 << true << int(InvalidPropertyValue);
    QTest::newRow("time-out above 65535") << 150 << 70000 << true << int(InvalidPropertyValue);
    QTest::newRow("pause above 65535") << 150 << 70000 << false << int(InvalidPropertyValue);
}

// A request that cannot be framed or waited for throws before anything goes out.
void TestTransaction::badRequestThrowsBeforeSending() {
    QFETCH(int, address);
    QFETCH(int, timeout);
    QFETCH(bool, awaitReply);
    QFETCH(int, error);
    LinkFixture f;
    f.address = address;
    Request request = f.request("\x0B", awaitReply);
    request.timeoutMs = timeout;
    QCOMPARE(errorNumberOf([&] { f.link->send(request); }), error);
    QVERIFY(!f.link->busy());
    QCOMPARE(f.wireBeforeNextRequest(), QByteArray());
}

namespace {

// A link whose rest time-out is a setting that may change: it counts how often it is asked.
class SettingLink : public Link {
public:
    using Link::Link;
    int asked = 0;
    int setting = 200;

protected:
    int restTimeout(const Request&) override {
        ++asked;
        return setting;
    }
};

}  // namespace

// The second wait's time-out is asked for when it starts, not when the request went out.
void TestTransaction::secondTimeoutIsAskedWhenTheSecondWaitStarts() {
    LinkFixture f;
    f.link.reset();  // one link on the port
    SettingLink link(*f.port);
    const QByteArray reply = composeReply(150, kLongPayload);
    f.peer->enqueue({Chunk{reply.left(8), 0}});
    QElapsedTimer clock;
    clock.start();
    const Outcome o = link.send(f.request("\x0B"));
    QCOMPARE(link.asked, 1);
    QCOMPARE(o.resultCode, 2000);
    QVERIFY2(clock.elapsed() >= 200 && clock.elapsed() < 900,
             qPrintable(QString::number(clock.elapsed())));
    // A second time-out out of range is the same error as a first one.
    link.setting = 0;
    f.peer->enqueue({Chunk{reply.left(8), 0}});
    QCOMPARE(errorNumberOf([&] { link.send(f.request("\x0B")); }), int(InvalidPropertyValue));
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
    if (error == 0) f.peer->enqueueReply(150, "o");
    int result = 0;
    QCOMPARE(errorNumberOf([&] { result = f.send(payload).resultCode; }), error);
    if (error == 0) {
        QCOMPARE(f.peer->received(), composeRequest(150, payload));
        QCOMPARE(quint8(f.peer->received()[3]), quint8(255));
        QCOMPARE(result, 1000);
    } else {
        QCOMPARE(f.wireBeforeNextRequest(), QByteArray());
    }
}

void TestTransaction::closedPortThrows8018() {
    LinkFixture f;
    f.port->close();
    QCOMPARE(errorNumberOf([&] { f.send("\x0B"); }), int(PortNotOpen));
    QCOMPARE(errorNumberOf([&] { f.send("o", false); }), int(PortNotOpen));
    QVERIFY(!f.link->busy());
    f.port->open();
    QCOMPARE(f.wireBeforeNextRequest(), QByteArray());
}

// A request made inside a wait (a click served there) must not start a transaction of its own:
// it is refused without touching the wire or the outer transaction.
void TestTransaction::nestedTransactionIsRefused() {
    LinkFixture f;
    f.peer->enqueueReply(150, "o", 200);
    QList<int> inner;
    QTimer::singleShot(50, f.link.get(), [&] {
        for (bool await : {true, false}) inner << errorNumberOf([&] { f.send("\x0C", await); });
    });

    const Outcome o = f.send("\x0B");
    QCOMPARE(inner, (QList<int>{int(LinkBusy), int(LinkBusy)}));
    QCOMPARE(o.resultCode, 1000);
    QCOMPARE(o.reply, QByteArray("o"));
    QCOMPARE(f.peer->received(), composeRequest(150, "\x0B"));
    QVERIFY(!f.link->busy());
}

void TestTransaction::abortEndsWait() {
    LinkFixture f;
    f.timeoutMs = 20000;
    QTimer::singleShot(100, f.link.get(), [&] { f.link->abort(); });
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(errorNumberOf([&] { f.send("\x0B"); }), int(TransactionAborted));
    QVERIFY2(clock.elapsed() < 10000, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(!f.link->busy());
    QCOMPARE(errorNumberOf([&] { f.send("\x0B"); }), int(TransactionAborted));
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
    f.timeoutMs = 300;
    int wakeUps = 0;
    connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::awake, f.link.get(),
            [&] { ++wakeUps; });
    QCOMPARE(f.send("\x0B").resultCode, 2000);
    QVERIFY2(wakeUps < 50, qPrintable(QString::number(wakeUps)));
}

QTEST_GUILESS_MAIN(TestTransaction)
#include "tst_transaction.moc"
