// The pure parts of the scan: address and speed lists, and the report built from probe results.
#include <QTest>

#include "host/AddressList.h"
#include "host/ScanReport.h"

using namespace korvel::host;
using korvel::protocol::Verdict;

// Checks the address and speed parsers and the scan report builder in data-driven rows, with no
// port or terminal involved. Each parser row pairs a text with the list it must yield, and an
// empty list means the text is refused. Each report row feeds hand-made probe results to
// buildScanReport and compares the found count, the majority speed and the warnings as short keys.
// scanReport also checks that the probe total is the sum of attempts, that only answered or
// garbled probes become entries, and that entries are ordered by address.
Q_DECLARE_METATYPE(QList<ProbeResult>)

namespace {

// An accepted, ungarbled probe with one attempt and the given round trip, so it counts as a clean
// terminal.
ProbeResult answers(int address, int baud, double rtt = 1.0) {
    return {address, baud, Verdict::Accepted, false, 1000, 1, 0, rtt};
}
// A garbled link failure with two attempts, `times` of them corrupt, and a zero round trip, which
// rttFigures shows is left out of the statistics.
ProbeResult corrupt(int address, int baud, int times) {
    return {address, baud, Verdict::LinkFailure, true, 2004, 2, times, 0};
}

// "KIND@ADDRESS/BAUD" for each warning, in order.
QStringList warningKeys(const ScanReport& r) {
    QStringList out;
    for (const ScanWarning& w : r.warnings) {
        // Every kind other than duplicate and minority is shown as "garbled".
        const char* kind = w.kind == WarningKind::DuplicateAddress ? "duplicate"
                           : w.kind == WarningKind::MinoritySpeed  ? "minority"
                                                                   : "garbled";
        out << QStringLiteral("%1@%2/%3").arg(QLatin1String(kind)).arg(w.address).arg(w.baud);
        // An extra "unnamed" key makes any row fail whose warning text does not name its address.
        if (!w.text.contains(QString::number(w.address))) out << QStringLiteral("unnamed");
    }
    return out;
}

}  // namespace

class TestJobTables : public QObject {
    Q_OBJECT
private slots:
    void addressList_data();
    void addressList();
    void baudList_data();
    void baudList();
    void scanReport_data();
    void scanReport();
    void rttFigures();
};

void TestJobTables::addressList_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QList<int>>("expected");  // empty: refused
    QTest::newRow("one") << "150" << QList<int>{150};
    // The result is sorted and repeats are dropped, whatever the input order.
    QTest::newRow("list, unordered, repeated") << "151,150,151" << QList<int>{150, 151};
    QTest::newRow("range") << "5-8" << QList<int>{5, 6, 7, 8};
    QTest::newRow("range and single, blanks") << " 253-254 , 9" << QList<int>{9, 253, 254};
    QTest::newRow("whole bus") << "5-254" << [] {
        QList<int> all;
        for (int a = 5; a <= 254; ++a) all << a;
        return all;
    }();
    // Accepted addresses run from 5 to 254: 4 lies below that range and 255 is the host address.
    QTest::newRow("below 5") << "4" << QList<int>{};
    QTest::newRow("host address") << "255" << QList<int>{};
    QTest::newRow("backwards") << "20-10" << QList<int>{};
    QTest::newRow("empty") << "" << QList<int>{};
    QTest::newRow("empty item") << "150,,151" << QList<int>{};
    QTest::newRow("letters") << "15O" << QList<int>{};
    QTest::newRow("sign") << "+150" << QList<int>{};
    QTest::newRow("open range") << "150-" << QList<int>{};
    // A number too large for an int is refused rather than wrapped into range.
    QTest::newRow("huge") << "99999999999" << QList<int>{};
}

void TestJobTables::addressList() {
    QFETCH(QString, text);
    QFETCH(QList<int>, expected);
    QString error;
    QCOMPARE(parseAddressList(text, &error), expected);
    // Error text is set exactly when the parse refuses, and left empty on success.
    QCOMPARE(error.isEmpty(), !expected.isEmpty());
}

void TestJobTables::baudList_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QList<int>>("expected");
    QTest::newRow("all") << "all" << QList<int>{9600, 19200, 38400, 57600, 115200};
    // Unlike addresses, speeds keep their given order, so probing follows it; repeats are still
    // dropped.
    QTest::newRow("two, order kept") << "115200,9600" << QList<int>{115200, 9600};
    QTest::newRow("repeat") << "9600,9600" << QList<int>{9600};
    QTest::newRow("not a terminal speed") << "4800" << QList<int>{};
    QTest::newRow("garbage") << "fast" << QList<int>{};
    QTest::newRow("empty") << "" << QList<int>{};
}

void TestJobTables::baudList() {
    QFETCH(QString, text);
    QFETCH(QList<int>, expected);
    QString error;
    QCOMPARE(parseBaudList(text, &error), expected);
    QCOMPARE(error.isEmpty(), !expected.isEmpty());
}

void TestJobTables::scanReport_data() {
    QTest::addColumn<QList<ProbeResult>>("probes");
    QTest::addColumn<int>("found");
    QTest::addColumn<int>("majority");
    QTest::addColumn<QStringList>("warnings");
    // With no probes there is nothing to vote on, so the majority speed is 0.
    QTest::newRow("nothing answers") << QList<ProbeResult>{} << 0 << 0 << QStringList{};
    QTest::newRow("three at 115200")
        << QList<ProbeResult>{answers(150, 115200), answers(151, 115200), answers(200, 115200)} << 3
        << 115200 << QStringList{};
    // A refusal is still a reply, so 151 counts as found and takes part in the speed vote.
    QTest::newRow("refusal is a terminal")
        << QList<ProbeResult>{answers(150, 9600),
                              {151, 9600, Verdict::Refused, false, 1000, 1, 0, 2.0}}
        << 2 << 9600 << QStringList{};
    QTest::newRow("one at a minority speed")
        << QList<ProbeResult>{answers(150, 115200), answers(151, 115200), answers(152, 9600)} << 3
        << 115200 << QStringList{"minority@152/9600"};
    // Only a second corrupt attempt at the bus speed, where clean terminals answer, turns a
    // garbled address into a likely duplicate.
    QTest::newRow("duplicate: garbled twice where others answer")
        << QList<ProbeResult>{answers(150, 115200), corrupt(152, 115200, 2), answers(153, 115200)}
        << 2 << 115200 << QStringList{"duplicate@152/115200"};
    QTest::newRow("garbled once, then answers: noise, no warning")
        << QList<ProbeResult>{answers(150, 115200),
                              {151, 115200, Verdict::Accepted, false, 1000, 2, 1, 3}}
        << 2 << 115200 << QStringList{};
    QTest::newRow("garbled once then silent: garbled, no duplicate")
        << QList<ProbeResult>{answers(150, 115200),
                              {152, 115200, Verdict::LinkFailure, true, 2000, 2, 1, 0}}
        << 1 << 115200 << QStringList{"garbled@152/115200"};
    QTest::newRow("garbled at another speed: no duplicate")
        << QList<ProbeResult>{answers(150, 115200), answers(151, 115200), corrupt(150, 9600, 2)}
        << 2 << 115200 << QStringList{"garbled@150/9600"};
    QTest::newRow("garbled alone on the bus: no clean terminal to compare")
        << QList<ProbeResult>{corrupt(152, 115200, 2)} << 0 << 0
        << QStringList{"garbled@152/115200"};
    // One terminal at each speed ties 1 to 1; the higher speed, 57600, wins and 150 at 9600 is
    // flagged.
    QTest::newRow("tie between speeds: the faster is the bus")
        << QList<ProbeResult>{answers(150, 9600), answers(151, 57600)} << 2 << 57600
        << QStringList{"minority@150/9600"};
    // Every terminal answers at both speeds, so no speed is a minority.
    QTest::newRow("answers at every speed (a line that ignores speed): no warning")
        << QList<ProbeResult>{answers(150, 9600), answers(150, 115200), answers(151, 9600),
                              answers(151, 115200)}
        << 2 << 115200 << QStringList{};
    // A speed-blind line (a pty) carries 150 at both speeds: it counts at the program's speed.
    QTest::newRow("speed-blind terminal at the program's speed outvotes one at its own")
        << QList<ProbeResult>{answers(150, 9600), answers(150, 115200), answers(151, 9600),
                              corrupt(152, 9600, 2), corrupt(152, 115200, 2)}
        << 2 << 115200
        << QStringList{"garbled@152/9600", "duplicate@152/115200", "minority@151/9600"};
    // Neither of 150's speeds is 115200, so both count: 9600 holds 150 and 151 and 19200 only 150,
    // which makes 9600 the majority, and no warning follows.
    QTest::newRow("program's speed not among a terminal's: every speed counts")
        << QList<ProbeResult>{answers(150, 9600), answers(150, 19200), answers(151, 9600)} << 2
        << 9600 << QStringList{};
    // Brace-initialised rows leave the other fields at their defaults; these silent probes add
    // their attempts to the total but no entry.
    QTest::newRow("silent probes count, show nowhere")
        << QList<ProbeResult>{{5, 115200}, {6, 115200}, answers(150, 115200)} << 1 << 115200
        << QStringList{};
}

void TestJobTables::scanReport() {
    QFETCH(QList<ProbeResult>, probes);
    QFETCH(int, found);
    QFETCH(int, majority);
    QFETCH(QStringList, warnings);
    // Every row is judged as the program at its default speed judges it.
    const ScanReport r = buildScanReport(probes, 115200);
    QCOMPARE(r.found, found);
    QCOMPARE(r.majorityBaud, majority);
    QCOMPARE(warningKeys(r), warnings);
    int attempts = 0, nonSilent = 0;
    for (const ProbeResult& p : probes) {
        attempts += p.attempts;
        // An entry exists for each probe that got a reply or a garbled frame; silent probes have
        // none.
        nonSilent += answered(p.verdict) || p.garbled;
    }
    QCOMPARE(r.probes, attempts);
    QCOMPARE(r.entries.size(), nonSilent);
    // Non-decreasing, since one address may appear once for each speed.
    for (int i = 1; i < r.entries.size(); ++i)
        QVERIFY(r.entries[i - 1].address <= r.entries[i].address);
}

// Min, median and max over the valid replies only; a garbled probe adds no round trip.
void TestJobTables::rttFigures() {
    // The valid round trips 4, 1, 9 and 2 sort to 1, 2, 4, 9, so the median is (2 + 4) / 2 = 3;
    // counting the corrupt probe's 0 would pull the minimum to 0.
    const ScanReport r = buildScanReport({answers(150, 115200, 4.0), answers(151, 115200, 1.0),
                                          answers(152, 115200, 9.0), answers(153, 115200, 2.0),
                                          corrupt(160, 115200, 2)});
    QCOMPARE(r.rttMinMs, 1.0);
    QCOMPARE(r.rttMedianMs, 3.0);
    QCOMPARE(r.rttMaxMs, 9.0);
}

// Only pure functions are tested, so no application object is created.
QTEST_APPLESS_MAIN(TestJobTables)
#include "tst_job_tables.moc"
