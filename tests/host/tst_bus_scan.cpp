// The bus scan on a real pty: terminals of the simulator found with their round trips, a
// garbling address retried once and flagged, a stop honoured after the probe in flight.
#include <QTest>

#include "host/BusScan.h"
#include "tests/support/LinkFixture.h"

using namespace korvel;
using namespace korvel::host;
using testsupport::LinkFixture;
using testsupport::SimLink;

class TestBusScan : public QObject {
    Q_OBJECT
private slots:
    void findsSimulatorTerminals();
    void garbledAddressIsRetriedAndFlagged();
    void stopEndsAfterProbeInFlight();
};

// Three terminals among 46 addresses at two speeds (a pty ignores the speed, so each answers at
// both): every one found with a round trip, progress after each probe, nothing else answers.
void TestBusScan::findsSimulatorTerminals() {
    SimLink f;
    QVERIFY(f.opened);
    QVERIFY(f.bus.addTerminal(151));
    QVERIFY(f.bus.addTerminal(190));
    ScanOptions options;
    for (int a = 145; a <= 190; ++a) options.addresses << a;
    options.bauds = {115200, 9600};
    options.timeoutMs = 20;
    BusScan scan(*f.port, *f.link, options);
    QList<ScanProgress> progress;
    scan.setProgress([&](const ScanProgress& p) { progress << p; });
    const ScanReport r = scan.run();

    QCOMPARE(r.found, 3);
    QCOMPARE(r.majorityBaud, 115200);
    QVERIFY(r.warnings.isEmpty());
    QCOMPARE(r.probes, 92);
    QVERIFY(!r.interrupted);
    QStringList seen;
    for (const FoundTerminal& t : r.entries) {
        seen << QStringLiteral("%1@%2").arg(t.address).arg(t.baud);
        QCOMPARE(t.verdict, korvel::protocol::Verdict::Accepted);
        QVERIFY(t.rttMs > 0 && t.rttMs < options.timeoutMs);
    }
    QCOMPARE(seen, QStringList({"150@115200", "150@9600", "151@115200", "151@9600", "190@115200",
                                "190@9600"}));
    QVERIFY(r.rttMinMs > 0 && r.rttMinMs <= r.rttMedianMs && r.rttMedianMs <= r.rttMaxMs);
    QCOMPARE(progress.size(), 92);
    QCOMPARE(progress.last().done, 92);
    QCOMPARE(progress.last().total, 92);
    QCOMPARE(progress[45].found, 3);  // the last address at the first speed
    QCOMPARE(progress[45].baud, 115200);
    QCOMPARE(f.terminal->counters().requestsByCode.value(10), 2);
}

// Two terminals at one address answer over each other: the peer garbles every reply from 152.
// The address is asked twice and reported as a likely duplicate; 150 and 151 are found.
void TestBusScan::garbledAddressIsRetriedAndFlagged() {
    LinkFixture f;
    f.peer->setResponder([](const link::ReceivedRequest& r) -> QList<testsupport::Chunk> {
        if (r.address == 150 || r.address == 151)
            return {testsupport::Chunk{link::composeReply(r.address, "o")}};
        if (r.address != 152) return {};
        QByteArray clash = link::composeReply(152, "o");
        clash[4] = char(0x8F);  // two senders at once: the check digits no longer match
        return {testsupport::Chunk{clash}};
    });
    ScanOptions options;
    options.addresses = {149, 150, 151, 152, 153};
    options.bauds = {115200};
    options.timeoutMs = 50;
    options.restoreSettings = QStringLiteral("115200,N,8,1");
    BusScan scan(*f.port, *f.link, options);
    const ScanReport r = scan.run();

    QCOMPARE(r.found, 2);
    QCOMPARE(r.probes, 6);
    int to152 = 0;
    for (const link::ReceivedRequest& q : f.peer->requests()) to152 += q.address == 152;
    QCOMPARE(to152, 2);
    QCOMPARE(r.warnings.size(), 1);
    QCOMPARE(r.warnings[0].kind, WarningKind::DuplicateAddress);
    QCOMPARE(r.warnings[0].address, 152);
    QVERIFY(r.warnings[0].text.contains(QStringLiteral("152")));
    const FoundTerminal garbled = r.entries[2];
    QCOMPARE(garbled.address, 152);
    QCOMPARE(garbled.verdict, korvel::protocol::Verdict::LinkFailure);
    QVERIFY(garbled.garbled);
    QCOMPARE(garbled.corruptAttempts, 2);
}

void TestBusScan::stopEndsAfterProbeInFlight() {
    SimLink f;
    ScanOptions options;
    options.timeoutMs = 5;
    BusScan scan(*f.port, *f.link, options);
    scan.setProgress([&](const ScanProgress& p) {
        if (p.done == 7) scan.stop();
    });
    const ScanReport r = scan.run();
    QVERIFY(r.interrupted);
    QCOMPARE(scan.probes().size(), 7);
    QCOMPARE(r.probes, 7);
    QCOMPARE(f.bus.counters().frames, 7);
}

QTEST_GUILESS_MAIN(TestBusScan)
#include "tst_bus_scan.moc"
