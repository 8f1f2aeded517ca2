// The round-trip statistic in fixed memory: percentiles within half a bin of the exact nearest
// rank, Prometheus buckets exact at bin edges, nothing but zero for an empty one.
#include <QTest>
#include <algorithm>
#include <cmath>

#include "host/RoundTripHistogram.h"

using korvel::host::RoundTripHistogram;

class TestRoundTripHistogram : public QObject {
    Q_OBJECT
private slots:
    void percentilesWithinHalfABin_data();
    void percentilesWithinHalfABin();
    void bucketsExactAtEdges();
    void emptyAndCleared();
};

void TestRoundTripHistogram::percentilesWithinHalfABin_data() {
    QTest::addColumn<QList<qint64>>("samplesUs");
    QList<qint64> linear, skewed, one;
    for (qint64 ms = 1; ms <= 100; ++ms) linear << ms * 1000;
    // Mostly fast polls, a few slow answers and one time-out.
    for (int i = 0; i < 970; ++i) skewed << 80 + i % 7;
    for (int i = 0; i < 29; ++i) skewed << 4000 + i * 100;
    skewed << 1'000'000;
    one << 123;
    QTest::newRow("1..100 ms") << linear;
    QTest::newRow("skewed") << skewed;
    QTest::newRow("one sample") << one;
}

void TestRoundTripHistogram::percentilesWithinHalfABin() {
    QFETCH(QList<qint64>, samplesUs);
    RoundTripHistogram h;
    for (const qint64 us : samplesUs) h.add(us);
    QList<qint64> sorted = samplesUs;
    std::sort(sorted.begin(), sorted.end());
    QCOMPARE(h.count(), quint64(sorted.size()));
    double sum = 0;
    for (const qint64 us : sorted) sum += double(us) / 1000.0;
    QCOMPARE(h.sumMs(), sum);
    for (const double p : {1.0, 50.0, 95.0, 99.0, 100.0}) {
        const qsizetype rank = qMax<qsizetype>(1, qsizetype(std::ceil(p / 100 * sorted.size())));
        const double exact = double(sorted[rank - 1]) / 1000.0;
        const double got = h.percentileMs(p);
        QVERIFY2(std::abs(got - exact) <= exact * 0.006,
                 qPrintable(QStringLiteral("p%1: %2 against %3").arg(p).arg(got).arg(exact)));
    }
}

// A bucket bound placed on a bin edge counts exactly the round trips at or under it, so the bins
// can be a Prometheus histogram's; a bound between edges is taken down to the edge below.
void TestRoundTripHistogram::bucketsExactAtEdges() {
    RoundTripHistogram h;
    QList<qint64> samples;
    for (qint64 us = 1; us <= 2'000'000; us = us * 11 / 10 + 1) samples << us;
    for (const qint64 us : samples) h.add(us);
    for (const double wanted : {0.1, 1.0, 2.5, 10.0, 50.0, 250.0, 1000.0}) {
        const double le = RoundTripHistogram::edgeAtMostMs(wanted);
        QVERIFY(le <= wanted && le >= wanted * 0.99);
        const quint64 exact = quint64(std::count_if(samples.cbegin(), samples.cend(),
                                                    [&](qint64 us) { return us < le * 1000; }));
        QCOMPARE(h.countAtMost(le), exact);
        QCOMPARE(h.countAtMost(wanted), exact);
    }
    QCOMPARE(h.countAtMost(1e9), quint64(samples.size()));
}

void TestRoundTripHistogram::emptyAndCleared() {
    RoundTripHistogram h;
    QCOMPARE(h.percentileMs(50), 0.0);
    h.add(500);
    h.add(-3);  // a clock step back counts as 0, not as a huge unsigned value
    QCOMPARE(h.count(), quint64(2));
    QCOMPARE(h.sumMs(), 0.5);
    h.clear();
    QCOMPARE(h.count(), quint64(0));
    QCOMPARE(h.countAtMost(1e9), quint64(0));
    QCOMPARE(h.percentileMs(99), 0.0);
}

QTEST_APPLESS_MAIN(TestRoundTripHistogram)
#include "tst_round_trip_histogram.moc"
