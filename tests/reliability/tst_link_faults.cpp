#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>
#include <algorithm>
#include <random>

#include "link/codec/FrameCodec.h"
#include "link/codec/ReplyValidator.h"
#include "tests/support/LinkFixture.h"
#include "tests/support/PtyPair.h"
#include "tests/support/ScriptedPeer.h"

using namespace korvel;
using sim::FaultKind;
using testsupport::Chunk;
using testsupport::SimLink;

namespace {

constexpr int kTimeoutMs = 250;
constexpr int kRoundsPerCase = 20;
constexpr quint32 kSeed = 9;
constexpr int kDependsOnDigits = -1;  // lower-case digits matter only when one is A..F

// One fault kind of the simulator with the range of its argument and what the console must
// make of the reply.
struct FaultCase {
    FaultKind kind;
    int argFrom, argTo;
    int result;
    bool lateBytes;  // bytes still arrive after the transaction has ended
};

const FaultCase kCases[] = {
    {FaultKind::Silence, 0, 0, link::ResultTimeout, false},
    {FaultKind::Delay, 5, 100, link::ResultOk, false},
    {FaultKind::Delay, 320, 420, link::ResultTimeout, true},
    {FaultKind::Noise, 0, 0, link::ResultOk, false},
    {FaultKind::NoiseStart, 0, 0, link::ResultWrongAddress, false},
    {FaultKind::BadCheck, 0, 0, link::ResultBadFrame, false},
    {FaultKind::LowerCase, 0, 0, kDependsOnDigits, false},
    {FaultKind::WrongAddress, 0, 0, link::ResultWrongAddress, false},
    {FaultKind::SwapAddress, 0, 0, link::ResultWrongAddress, false},
    {FaultKind::Split, 1, 40, link::ResultOk, false},
    {FaultKind::Truncate, 0, 0, link::ResultTimeout, false},
    {FaultKind::Trailing, 0, 0, link::ResultOk, false},
    {FaultKind::Double, 0, 0, link::ResultOk, false},
};

// Requests whose replies differ in length and check digits: probe "o", clock "c" + 14 digits,
// code record "f" + 16 characters, card count "z" + digits.
const QByteArray kCodes[] = {"\x0A", "\x16", "\x1E", "\xF8"};

bool hasLetterDigit(const QByteArray& payload) {
    const quint8 c = link::checkValue(SimLink::kAddress, payload);
    return (c >> 4) > 9 || (c & 15) > 9;
}

// Blocks until bytes are waiting in the driver at the tty `path` (without reading them).
bool bytesWaitingAt(const QString& path) {
    const int fd = ::open(path.toLocal8Bit().constData(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return false;
    pollfd p{fd, POLLIN, 0};
    const bool ready = ::poll(&p, 1, 5000) == 1;
    ::close(fd);
    return ready;
}

// The flipped frame's code when the flip moves no frame boundary onto a hidden frame end.
int expectedForFlip(const QByteArray& frame, qsizetype at, int bit) {
    if (at == 0)
        return frame.indexOf(char(link::kStartByte), 1) < 0 ? link::ResultNoStartByte
                                                            : link::ResultWrongAddress;
    if (at == 1) return link::ResultWrongAddress;
    if (at == 2) return link::ResultNoHostAddress;
    if (at == 3 && (quint8(frame[3]) & (1 << bit)) == 0) return link::ResultTimeout;
    return link::ResultBadFrame;
}

}  // namespace

// Faults of the line through a real pty: every transaction ends with the code the validation
// gives, within two time-outs, and leaves nothing that the next transaction could take for its
// reply.
class TestLinkFaults : public QObject {
    Q_OBJECT
private slots:
    void randomizedFaultKinds();
    void bitFlips_data();
    void bitFlips();
    void staleBytesInTheDriverAreNotTheReply();
};

void TestLinkFaults::randomizedFaultKinds() {
    SimLink f;
    QVERIFY(f.opened);
    f.timeoutMs = kTimeoutMs;
    f.bus.faults().setSeed(kSeed);
    std::mt19937 rng(kSeed);
    QList<const FaultCase*> rounds;
    for (const FaultCase& c : kCases)
        for (int i = 0; i < kRoundsPerCase; ++i) rounds << &c;
    std::shuffle(rounds.begin(), rounds.end(), rng);

    for (qsizetype round = 0; round < rounds.size(); ++round) {
        const FaultCase& c = *rounds[round];
        const int arg = std::uniform_int_distribution<int>(c.argFrom, c.argTo)(rng);
        const QByteArray& code = kCodes[rng() % std::size(kCodes)];
        const QString where = QStringLiteral("round %1, %2 %3 on code %4")
                                  .arg(round)
                                  .arg(sim::faultName(c.kind))
                                  .arg(arg)
                                  .arg(quint8(code[0]));
        f.bus.faults().once({{c.kind, arg}});
        QSignalSpy written(&f.bus, &sim::SimulatorBus::replyWritten);
        QElapsedTimer clock;
        clock.start();
        f.send(code);
        const qint64 took = clock.elapsed();

        int expected = c.result;
        if (expected == kDependsOnDigits)
            expected = hasLetterDigit(f.lastReply) ? link::ResultBadFrame : link::ResultOk;
        QVERIFY2(f.last.resultCode == expected,
                 qPrintable(where + QStringLiteral(": got %1").arg(f.last.resultCode)));
        if (expected == link::ResultOk) QCOMPARE(f.last.reply, f.lastReply);
        if (expected != link::ResultOk && expected != link::ResultBadFrame)
            QVERIFY2(f.last.reply.isEmpty(), qPrintable(where));
        QVERIFY2(took < 2 * kTimeoutMs + kTimeoutMs / 2,
                 qPrintable(where + QStringLiteral(": %1 ms").arg(took)));
        // A late reply lands between this transaction and the next one.
        if (c.lateBytes) QTRY_COMPARE_WITH_TIMEOUT(written.count(), 1, 2000);

        // The next transaction is clean; its reply differs from the faulted one's, so a stale
        // byte taken for it would show.
        const QByteArray clean = code == kCodes[2] ? kCodes[0] : kCodes[2];
        f.send(clean);
        QVERIFY2(f.last.resultCode == link::ResultOk,
                 qPrintable(where + QStringLiteral(": next got %1").arg(f.last.resultCode)));
        QCOMPARE(f.last.reply, f.lastReply);
    }
    for (const FaultCase& c : kCases)
        QVERIFY(f.bus.faults().applied().value(c.kind) >= kRoundsPerCase);
    QCOMPARE(f.bus.counters().badCheck, 0);
}

void TestLinkFaults::bitFlips_data() {
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<int>("hiddenEnd");  // position of a byte 3 inside the payload that ends a
                                         // valid shorter frame, or -1
    auto reply = [](const QByteArray& payload) {
        return link::composeReply(SimLink::kAddress, payload);
    };
    QTest::newRow("probe o") << reply("o") << -1;
    QTest::newRow("code record") << reply("fKRVA01V1.07 00150") << -1;
    QTest::newRow("card event") << reply("b016ACB68E6") << -1;
    QByteArray raw("g");
    for (int b = 0; b < 16; ++b) raw += char(b);  // holds a byte 2 and a byte 3
    QTest::newRow("raw block") << reply(raw) << -1;
    // A payload that carries, after five bytes, the check digits and end byte of a reply of
    // length 8: clearing bit 2 of its length byte (12 -> 8) leaves a valid shorter frame.
    const QByteArray inner = link::composeReply(SimLink::kAddress, "oABCD");
    const QByteArray crafted = "oABCD" + inner.right(3) + "x";
    QTest::newRow("hidden frame end") << reply(crafted) << 4 + 5 + 2;
}

// Every single-bit flip of a valid reply is rejected with the code of the field it hits; in the
// payload or the check digits it is 2004, because the check is the XOR of every byte from the
// address to the payload's end: one flipped bit there changes the computed check in that one
// bit while the received digits stay, and a flipped digit no longer matches the unchanged
// check. Only a flip of the length byte moves the frame end; it is accepted only when the
// payload itself holds check digits and an end byte at the new end (the crafted row).
void TestLinkFaults::bitFlips() {
    QFETCH(QByteArray, frame);
    QFETCH(int, hiddenEnd);
    testsupport::LinkFixture f;
    f.timeoutMs = 60;
    int accepted = 0;
    for (qsizetype at = 0; at < frame.size(); ++at) {
        for (int bit = 0; bit < 8; ++bit) {
            QByteArray flipped = frame;
            flipped[at] = char(quint8(flipped[at]) ^ (1 << bit));
            f.peer->enqueue({Chunk{flipped}});
            const link::Outcome o = f.send("\x0A");
            const QString where = QStringLiteral("byte %1 bit %2: %3")
                                      .arg(at)
                                      .arg(bit)
                                      .arg(QString::fromLatin1(flipped.toHex(' ')));
            if (o.ok()) {
                // The one way through: the length byte now ends the frame at the hidden end.
                QVERIFY2(at == 3 && 3 + quint8(flipped[3]) == hiddenEnd, qPrintable(where));
                QCOMPARE(o.reply, frame.mid(4, hiddenEnd - 6));
                ++accepted;
                continue;
            }
            QVERIFY2(o.resultCode == expectedForFlip(frame, at, bit),
                     qPrintable(where + QStringLiteral(" gave %1").arg(o.resultCode)));
        }
    }
    QCOMPARE(accepted, hiddenEnd < 0 ? 0 : 1);
    QCOMPARE(f.peer->requests().size(), frame.size() * 8);
}

// A reply that came too late for its request can still sit in the driver when the next request
// is composed. Those bytes were received before the request and must go with RxBuffer, not be
// read during the next wait and judged as its reply.
void TestLinkFaults::staleBytesInTheDriverAreNotTheReply() {
    testsupport::LinkFixture f;
    f.peer->enqueueReply(150, "fKRVA01V1.07 00150", 20);

    const QByteArray late = link::composeReply(150, "o");
    QCOMPARE(::write(f.pty.masterFd(), late.constData(), size_t(late.size())), late.size());
    QVERIFY(bytesWaitingAt(f.pty.slavePath()));  // in the driver; no event has been served yet
    const link::Outcome o = f.send("\x1E");
    QCOMPARE(o.resultCode, int(link::ResultOk));
    QCOMPARE(o.reply, QByteArray("fKRVA01V1.07 00150"));
}

QTEST_GUILESS_MAIN(TestLinkFaults)
#include "tst_link_faults.moc"
