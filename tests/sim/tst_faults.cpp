/*
 * Checks how FaultPlan turns the reply "a" from address 150 into wire chunks for each fault kind.
 * For each kind it checks the bytes, the wait before each chunk and the verdict the console's
 * reply validator reaches on them. render takes the address, the reply text and a fault list, and
 * returns WireChunk pieces that the helpers flatten into bytes and delays; applied() counts the
 * kinds it used. Random kinds are checked over many seeds. The queue of one-shot fault lists
 * filled by once() and drained by take() is checked for order and clearing, and seeded
 * probabilities are checked for repeatability.
 */
#include <QTest>

#include "link/codec/FrameCodec.h"
#include "link/codec/ReplyValidator.h"
#include "sim/Faults.h"

using namespace korvel::sim;
namespace kl = korvel::link;

// Registers the fault list type so QTest data columns can carry it.
Q_DECLARE_METATYPE(QList<Fault>)

namespace {
// The reply "a" from 150: check value 0E, so the low digit is a letter.
const QByteArray kFrame = QByteArray::fromHex("0296FF0461304503");

// Concatenates every chunk's bytes in order and drops the timing, so a row can compare the whole
// wire at once.
QByteArray joined(const QList<WireChunk>& chunks) {
    QByteArray out;
    for (const auto& c : chunks) out += c.bytes;
    return out;
}
// One delay per chunk in chunk order; no chunks gives an empty list, which is what the silence row
// expects.
QList<int> delays(const QList<WireChunk>& chunks) {
    QList<int> out;
    for (const auto& c : chunks) out << c.delayMs;
    return out;
}
// What the console's reply validator makes of the bytes: a result code, or 0 when it would
// still wait (a time-out in the end).
int verdict(const QByteArray& rx) {
    // Validates against the expected address 150; a verdict that is not final maps to 0, the same
    // value the truncated row expects.
    const auto v = kl::validateReply(rx, 150);
    return v.final ? v.resultCode : 0;
}
}  // namespace

// Fault rendering: the bytes on the wire for each kind, and what the console makes of them.
class TestFaults : public QObject {
    Q_OBJECT
private slots:
    void fixedKinds_data();
    void fixedKinds();
    void noiseKinds_data();
    void noiseKinds();
    void kindsCombine();
    void onceFaultsAreUsedInOrder();
    void probabilitiesRepeatWithTheSeed();
};

void TestFaults::fixedKinds_data() {
    QTest::addColumn<QList<Fault>>("faults");
    QTest::addColumn<QByteArray>("wire");
    QTest::addColumn<QList<int>>("gaps");
    QTest::addColumn<int>("result");
    // With no faults the clean reply goes out as a single chunk with no wait and validates as OK.
    QTest::newRow("none") << QList<Fault>{} << kFrame << QList<int>{0} << int(kl::ResultOk);
    // Silence renders no chunks at all, so both wire and gaps are empty and the verdict check
    // below is skipped.
    QTest::newRow("silence") << QList<Fault>{{FaultKind::Silence}} << QByteArray() << QList<int>{}
                             << 0;
    QTest::newRow("delay") << QList<Fault>{{FaultKind::Delay, 300}} << kFrame << QList<int>{300}
                           << int(kl::ResultOk);
    QTest::newRow("bad check") << QList<Fault>{{FaultKind::BadCheck}}
                               << QByteArray::fromHex("0296FF0461314503") << QList<int>{0}
                               << int(kl::ResultBadFrame);
    QTest::newRow("lower-case digits")
        << QList<Fault>{{FaultKind::LowerCase}} << QByteArray::fromHex("0296FF0461306503")
        << QList<int>{0} << int(kl::ResultBadFrame);
    // The expected bytes come from composeReply for 151 rather than a literal, so the row follows
    // the codec's own check computation.
    QTest::newRow("wrong address")
        << QList<Fault>{{FaultKind::WrongAddress}} << kl::composeReply(151, "a") << QList<int>{0}
        << int(kl::ResultWrongAddress);
    QTest::newRow("swapped address")
        << QList<Fault>{{FaultKind::SwapAddress}} << QByteArray::fromHex("02FF960461304503")
        << QList<int>{0} << int(kl::ResultWrongAddress);
    // A cut-off frame never gives a final verdict, so the expected result is 0.
    QTest::newRow("truncated") << QList<Fault>{{FaultKind::Truncate}}
                               << QByteArray::fromHex("0296FF046130") << QList<int>{0} << 0;
    // Both copies arrive in one chunk, and the validator's verdict on the first frame is OK.
    QTest::newRow("two frames") << QList<Fault>{{FaultKind::Double}} << kFrame + kFrame
                                << QList<int>{0} << int(kl::ResultOk);
    // Split leaves the bytes unchanged but makes three chunks: the first goes at once and the
    // other two each follow after 40 ms.
    QTest::newRow("split") << QList<Fault>{{FaultKind::Split, 40}} << kFrame
                           << QList<int>{0, 40, 40} << int(kl::ResultOk);
}

void TestFaults::fixedKinds() {
    QFETCH(QList<Fault>, faults);
    QFETCH(QByteArray, wire);
    QFETCH(QList<int>, gaps);
    QFETCH(int, result);
    FaultPlan plan;
    const auto chunks = plan.render(150, "a", faults);
    // Hex with separators makes a failure show exactly which byte differs.
    QCOMPARE(joined(chunks).toHex(' '), wire.toHex(' '));
    QCOMPARE(delays(chunks), gaps);
    // Skipped when nothing was written, because there is nothing for the validator to judge.
    if (!wire.isEmpty()) QCOMPARE(verdict(wire), result);
    // A single render must use each listed kind exactly once.
    for (const Fault& f : faults) QCOMPARE(plan.applied().value(f.kind), 1);
}

void TestFaults::noiseKinds_data() {
    QTest::addColumn<int>("kind");
    QTest::newRow("noise") << int(FaultKind::Noise);
    QTest::newRow("noise with a start byte") << int(FaultKind::NoiseStart);
    QTest::newRow("trailing bytes") << int(FaultKind::Trailing);
}

// Random bytes differ by seed; what they must and must not hold is checked over many seeds.
void TestFaults::noiseKinds() {
    QFETCH(int, kind);
    const auto k = FaultKind(kind);
    // Seeds 1 to 3000 cover enough random byte patterns to catch a stray start byte.
    for (quint32 seed = 1; seed <= 3000; ++seed) {
        FaultPlan plan(seed);
        const QByteArray wire = joined(plan.render(150, "a", {{k}}));
        // Every noise kind adds at least one byte to the clean frame.
        QVERIFY(wire.size() > kFrame.size());
        // Trailing bytes follow the frame and hold no start byte, so the frame at the front is
        // still judged OK.
        if (k == FaultKind::Trailing) {
            QVERIFY(wire.startsWith(kFrame));
            QVERIFY(!wire.mid(kFrame.size()).contains('\x02'));
            QCOMPARE(verdict(wire), int(kl::ResultOk));
            continue;
        }
        // Both noise kinds put their random bytes in front of an untouched frame.
        QVERIFY(wire.endsWith(kFrame));
        const QByteArray noise = wire.left(wire.size() - kFrame.size());
        // Only NoiseStart may put a start byte into the noise, exactly one, and the expected
        // verdict then becomes WrongAddress instead of OK.
        QCOMPARE(noise.count('\x02'), k == FaultKind::NoiseStart ? 1 : 0);
        QCOMPARE(verdict(wire),
                 int(k == FaultKind::NoiseStart ? kl::ResultWrongAddress : kl::ResultOk));
    }
}

void TestFaults::kindsCombine() {
    FaultPlan plan;
    // Three kinds combine: the swap changes the bytes, the delay sets the first chunk's wait to
    // 100, and the split adds two 10 ms pieces, giving {100, 10, 10}.
    const auto chunks = plan.render(
        150, "a", {{FaultKind::SwapAddress}, {FaultKind::Delay, 100}, {FaultKind::Split, 10}});
    QCOMPARE(joined(chunks), QByteArray::fromHex("02FF960461304503"));
    QCOMPARE(delays(chunks), (QList<int>{100, 10, 10}));
    // Silence overrides a split even when it is listed after it: nothing is rendered.
    QVERIFY(plan.render(150, "a", {{FaultKind::Split, 10}, {FaultKind::Silence}}).isEmpty());
}

void TestFaults::onceFaultsAreUsedInOrder() {
    FaultPlan plan;
    // Each once() call queues one fault list, and take() hands them back first in, first out, then
    // returns empty lists.
    plan.once({{FaultKind::Silence}});
    plan.once({{FaultKind::Delay, 50}, {FaultKind::Noise}});
    QCOMPARE(plan.take(), (QList<Fault>{{FaultKind::Silence}}));
    QCOMPARE(plan.take(), (QList<Fault>{{FaultKind::Delay, 50}, {FaultKind::Noise}}));
    QCOMPARE(plan.take(), QList<Fault>{});
    plan.once({{FaultKind::Truncate}});
    // clear() drops lists that are still queued.
    plan.clear();
    QCOMPARE(plan.take(), QList<Fault>{});
}

void TestFaults::probabilitiesRepeatWithTheSeed() {
    // Each run builds a fresh plan from the given seed and draws 200 fault lists from the same two
    // probabilities.
    const auto run = [](quint32 seed) {
        FaultPlan plan(seed);
        plan.setProbability({FaultKind::Noise}, 0.3);
        plan.setProbability({FaultKind::Delay, 70}, 1.0);
        QList<QList<Fault>> out;
        for (int i = 0; i < 200; ++i) out << plan.take();
        return out;
    };
    const auto a = run(7);
    // The same seed must give the same 200 draws; another seed must give a different sequence.
    QCOMPARE(run(7), a);
    QVERIFY(run(8) != a);
    int noisy = 0;
    for (const auto& faults : a) {
        // A probability of 1.0 puts the delay fault into every draw.
        QVERIFY(faults.contains(Fault{FaultKind::Delay, 70}));
        noisy += faults.contains(Fault{FaultKind::Noise});
    }
    // At 0.3 over 200 draws about 60 noisy lists are expected; the 20 to 100 bounds allow for
    // random spread, and a failure prints the count.
    QVERIFY2(noisy > 20 && noisy < 100, qPrintable(QString::number(noisy)));

    FaultPlan plan;
    // Setting a probability again for the same fault replaces the old value, so 0.0 means it is
    // never drawn and take() returns nothing.
    plan.setProbability({FaultKind::Noise}, 1.0);
    plan.setProbability({FaultKind::Noise}, 0.0);
    QCOMPARE(plan.take(), QList<Fault>{});
}

// No application object is created; these tests call FaultPlan synchronously.
QTEST_APPLESS_MAIN(TestFaults)
#include "tst_faults.moc"
