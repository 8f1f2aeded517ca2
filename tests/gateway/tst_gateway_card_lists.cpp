// Card lists kept by a running korvel-gateway on korvel-sim terminals over a pseudo-terminal:
// a list of 10000 cards loaded, a change of 1 % applied as exactly its writes and deletes, the
// plan printed before agreeing with the audit trail after, a terminal emptied behind the
// gateway's back found and loaded again, a group of terminals keeping a list of its own.
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <tuple>

#include "gateway/CardLedger.h"
#include "gateway/ListAudit.h"
#include "tests/gateway/GatewayFixture.h"

using namespace korvel::gateway;
using korvel::gwtest::GatewayRun;
using korvel::gwtest::Sim;

namespace {

const QByteArray kHeader = "id,type,expiry,asn,name\n";
const QString kBus = QStringLiteral("hall");
constexpr int kAddress = 150;
constexpr int kLoadWaitMs = 300000;

QString idOf(int n) { return QString::number(n, 16).toUpper().rightJustified(8, u'0'); }

// A list of cards by id: the name of each.
using Cards = QMap<QString, QString>;

QByteArray csvOf(const Cards& cards) {
    QByteArray csv = kHeader;
    for (auto it = cards.cbegin(); it != cards.cend(); ++it)
        csv += it.key().toLatin1() + ",01,311230,ASN00001," + it.value().toLatin1() + '\n';
    return csv;
}

bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// The terminal's real list, from the simulator's `cards` control line.
Cards simCards(Sim& sim, int address = kAddress) {
    Cards cards;
    const QByteArray at = '@' + QByteArray::number(address);
    const QByteArray end = "terminal=" + QByteArray::number(address) + " cards=";
    // A long answer may come in pieces: the rest follows before the answer to the next line.
    QByteArray answer = sim.control(at + " cards");
    for (int i = 0; i < 100 && !answer.startsWith(end) && !answer.contains('\n' + end); ++i)
        answer += sim.control(at + " state");
    for (const QByteArray& line : answer.split('\n')) {
        if (!line.startsWith("id=")) continue;
        const QString text = QString::fromLatin1(line);
        cards.insert(text.section(u' ', 0, 0).mid(3), text.section(QStringLiteral(" name="), 1));
    }
    return cards;
}

QList<AuditRow> auditAfter(const QString& data, qint64 afterId) {
    ListAudit audit;
    if (!audit.openReadOnly(data)) return {};
    return audit.rows(afterId, 0, 1000000);
}

// The plan-cards lines of `config`, each cut before " at " (the time of a count).
QStringList planLines(const QString& config) {
    const korvel::gwtest::Run plan = korvel::gwtest::runGateway({"plan-cards", "--config", config});
    QStringList lines;
    if (plan.code != 0) return {QString::fromUtf8(plan.err)};
    for (const QString& line : QString::fromUtf8(plan.out).split(u'\n', Qt::SkipEmptyParts))
        lines << line.section(QStringLiteral(" at "), 0, 0);
    return lines;
}

// The rows of `op` and `outcome`.
qsizetype countOf(const QList<AuditRow>& rows, const QString& op, const QString& outcome) {
    return std::count_if(rows.cbegin(), rows.cend(), [&](const AuditRow& r) {
        return r.op == op && r.outcome == outcome;
    });
}

// Waits until the trail has a count row after `afterId` that ends an apply: one the ledger
// agrees with (the ledger then has `expected` cards).
bool awaitCount(const QString& data, qint64 afterId, int expected) {
    return QTest::qWaitFor(
        [&] {
            const QList<AuditRow> rows = auditAfter(data, afterId);
            return !rows.isEmpty() && rows.last().op == u"count" &&
                   rows.last().detail == QString::number(expected);
        },
        kLoadWaitMs);
}

}  // namespace

class TestGatewayCardLists : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void loadsThenFollowsChanges();
    void emptiedBehindItsBack();
    void refusedNotRetried();
    void failureStopsAndResumes();
    void portLostBetweenSlices();
    void groupKeepsItsOwnList();

private:
    // `bus`: more lines of the bus's group.
    bool startGateway(const QString& checkS, const QString& addresses = QStringLiteral("150"),
                      const QString& bus = {});
    void stopGateway();
    // After an apply: the terminal holds what the source says, and its count equals the ledger.
    void checkHeld(const Cards& source);
    Sim& sim() { return *m_simHolder; }
    GatewayRun& gateway() { return *m_gatewayHolder; }

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<Sim> m_simHolder;
    std::unique_ptr<GatewayRun> m_gatewayHolder;  // anew for each test: its output its own
    QString m_data, m_list, m_config;
};

void TestGatewayCardLists::init() {
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_data = m_dir->filePath(QStringLiteral("data"));
    m_list = m_dir->filePath(QStringLiteral("hall.csv"));
    m_config = m_dir->filePath(QStringLiteral("gateway.ini"));
    m_gatewayHolder = std::make_unique<GatewayRun>();
    m_simHolder = std::make_unique<Sim>();
    QVERIFY(sim().start({"--address", "150"}));
}

void TestGatewayCardLists::cleanup() {
    stopGateway();
    m_gatewayHolder.reset();
    m_simHolder.reset();
}

bool TestGatewayCardLists::startGateway(const QString& checkS, const QString& addresses,
                                        const QString& bus) {
    const QByteArray ini = QStringLiteral("[gateway]\ndata = %1\ncards-check = %2\n[hall]\nport = "
                                          "%3\naddresses = %4\ninterval = 10\ncards = %5\n%6")
                               .arg(m_data, checkS, sim().name(), addresses, m_list, bus)
                               .toUtf8();
    return writeFile(m_config, ini) && gateway().start({"--config", m_config});
}

void TestGatewayCardLists::stopGateway() {
    if (!gateway().running()) return;
    gateway().kill(SIGTERM);
    gateway().waitForEnd();
}

void TestGatewayCardLists::checkHeld(const Cards& source) {
    QCOMPARE(simCards(sim()), source);
    CardLedger ledger;
    QVERIFY2(ledger.openReadOnly(m_data), qPrintable(ledger.error()));
    const auto counted = ledger.lastCount(kBus, kAddress);
    QVERIFY(counted);
    QCOMPARE(counted->count, int(ledger.cards(kBus, kAddress).size()));
    QCOMPARE(counted->count, int(source.size()));
}

// 10000 cards into an empty terminal: a write each, then a count. Then 1 % changed while the
// gateway is down: the plan printed then is what the next start applies, step for step, and
// nothing else is written. A list saved again unchanged writes nothing.
void TestGatewayCardLists::loadsThenFollowsChanges() {
    Cards source;
    for (int n = 1; n <= 10000; ++n) source.insert(idOf(n), QStringLiteral("Card %1").arg(n));
    QVERIFY(writeFile(m_list, csvOf(source)));
    QVERIFY(startGateway(QStringLiteral("0")));
    QVERIFY2(awaitCount(m_data, 0, 10000), gateway().err().constData());
    QList<AuditRow> rows = auditAfter(m_data, 0);
    QCOMPARE(countOf(rows, "write", "done"), 10000);
    QCOMPARE(countOf(rows, "delete", "done"), 0);
    QCOMPARE(countOf(rows, "write", "failed") + countOf(rows, "write", "refused"), 0);
    checkHeld(source);
    stopGateway();

    // 1 %: 40 removed, 40 renamed, 20 new (fewer than the removed: the terminal is full).
    for (int n = 1; n <= 40; ++n) source.remove(idOf(n * 7));
    for (int n = 1; n <= 40; ++n) source[idOf(5000 + n)] = QStringLiteral("Renamed %1").arg(n);
    for (int n = 1; n <= 20; ++n) source.insert(idOf(0x100000 + n), QStringLiteral("New %1").arg(n));
    QVERIFY(writeFile(m_list, csvOf(source)));
    const korvel::gwtest::Run plan =
        korvel::gwtest::runGateway({"plan-cards", "--config", m_config, "--json"});
    QCOMPARE(plan.code, 0);
    QStringList planned;  // "write ID LINE", "delete ID"
    for (const QByteArray& line : plan.out.split('\n')) {
        const QJsonObject o = QJsonDocument::fromJson(line).object();
        if (o.isEmpty() || o.contains(u"summary")) continue;
        planned << o[u"op"].toString() + u' ' + o[u"card"].toString() +
                       (o[u"op"].toString() == u"write" ? u' ' + QString::number(o[u"line"].toInt())
                                             : QString());
    }
    QCOMPARE(planned.size(), 100);

    const qint64 lastId = rows.last().id;
    QVERIFY(startGateway(QStringLiteral("0")));
    QVERIFY2(awaitCount(m_data, lastId, int(source.size())), gateway().err().constData());
    rows = auditAfter(m_data, lastId);
    QStringList done;
    for (const AuditRow& r : rows) {
        if (r.op == u"count") continue;
        QCOMPARE(r.outcome, QStringLiteral("done"));
        done << r.op + u' ' + r.entry +
                    (r.op == u"write" ? u' ' + r.source.section(u':', -1) : QString());
    }
    QCOMPARE(done, planned);
    // A count when it came online (it agreed), and one after the apply.
    QCOMPARE(countOf(rows, "count", "done"), 2);
    checkHeld(source);

    // Saved again as it is: read, planned, nothing to send; only the count.
    const qint64 beforeSave = rows.last().id;
    QVERIFY(writeFile(m_list, csvOf(source)));
    QVERIFY(awaitCount(m_data, beforeSave, int(source.size())));
    rows = auditAfter(m_data, beforeSave);
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows.first().op, QStringLiteral("count"));
    checkHeld(source);
}

// A terminal emptied behind the gateway's back is found by the scheduled count and loaded again;
// the ledger and the count agree again afterwards.
void TestGatewayCardLists::emptiedBehindItsBack() {
    Cards source;
    for (int n = 1; n <= 50; ++n) source.insert(idOf(n), QStringLiteral("Card %1").arg(n));
    QVERIFY(writeFile(m_list, csvOf(source)));
    QVERIFY(startGateway(QStringLiteral("1")));
    QVERIFY2(awaitCount(m_data, 0, 50), gateway().err().constData());
    checkHeld(source);
    const qint64 loaded = auditAfter(m_data, 0).last().id;
    QVERIFY(sim().control("@150 clear-cards").startsWith("ok"));
    QVERIFY(QTest::qWaitFor([&] { return countOf(auditAfter(m_data, loaded), "write", "done") == 50; },
                            60000));
    QVERIFY(awaitCount(m_data, loaded, 50));
    const QList<AuditRow> rows = auditAfter(m_data, loaded);
    const auto zero = std::find_if(rows.cbegin(), rows.cend(), [](const AuditRow& r) {
        return r.op == u"count" && r.detail == u"0";
    });
    QVERIFY(zero != rows.cend());
    QCOMPARE(countOf(rows, "delete-all", "done"), 0);  // nothing unknown: no erase
    checkHeld(source);
    QVERIFY(gateway().err().contains("reloading"));
}

// A terminal whose list takes 3 cards, given 5: the fourth and fifth are refused, each an audit
// row, and tried again only at the next apply (the list saved again), not before.
void TestGatewayCardLists::refusedNotRetried() {
    QVERIFY(sim().control("@150 card-capacity 3").startsWith("ok"));
    Cards source;
    for (int n = 1; n <= 5; ++n) source.insert(idOf(n), QStringLiteral("Card %1").arg(n));
    QVERIFY(writeFile(m_list, csvOf(source)));
    QVERIFY(startGateway(QStringLiteral("0")));
    QVERIFY2(awaitCount(m_data, 0, 3), gateway().err().constData());
    QList<AuditRow> rows = auditAfter(m_data, 0);
    QStringList seen;
    for (const AuditRow& r : rows) seen << r.op + u' ' + r.entry + u' ' + r.outcome;
    const QStringList once{"write 00000001 done",    "write 00000002 done",
                           "write 00000003 done",    "write 00000004 refused",
                           "write 00000005 refused", "count  done"};
    QCOMPARE(seen.mid(seen.size() - 6), once);
    const qint64 applied = rows.last().id;

    QVERIFY(writeFile(m_list, csvOf(source)));
    QVERIFY(awaitCount(m_data, applied, 3));
    seen.clear();
    for (const AuditRow& r : auditAfter(m_data, applied))
        seen << r.op + u' ' + r.entry + u' ' + r.outcome;
    // Nothing in between: the next apply tries the two again, and only them.
    QCOMPARE(seen, (QStringList{"write 00000004 refused", "write 00000005 refused",
                                "count  done"}));
    QCOMPARE(simCards(sim()).size(), 3);
}

// The terminal stops answering in the middle of 10000 writes: the write without an answer is a
// "failed" row and the apply stops; once the terminal answers again the apply goes on where it
// stopped (no card written twice but the one whose answer was lost, no reload) and ends with a
// count equal to the ledger.
void TestGatewayCardLists::failureStopsAndResumes() {
    Cards source;
    for (int n = 1; n <= 10000; ++n) source.insert(idOf(n), QStringLiteral("Card %1").arg(n));
    QVERIFY(writeFile(m_list, csvOf(source)));
    QVERIFY(startGateway(QStringLiteral("0")));
    QVERIFY(QTest::qWaitFor(
        [&] { return countOf(auditAfter(m_data, 0), "write", "done") >= 2000; }, kLoadWaitMs));
    QVERIFY(sim().control("fault prob silence 1").startsWith("ok"));
    QVERIFY(QTest::qWaitFor(
        [&] { return countOf(auditAfter(m_data, 0), "write", "failed") >= 1; }, 60000));
    const qsizetype doneAtStop = countOf(auditAfter(m_data, 0), "write", "done");
    QVERIFY(doneAtStop < 10000);
    QVERIFY(sim().control("fault prob silence 0").startsWith("ok"));
    QVERIFY2(awaitCount(m_data, 0, 10000), gateway().err().constData());
    const QList<AuditRow> rows = auditAfter(m_data, 0);
    QCOMPARE(countOf(rows, "write", "done"), 10000);
    QVERIFY(countOf(rows, "write", "failed") >= 1);
    QCOMPARE(countOf(rows, "delete-all", "done"), 0);
    QVERIFY2(!gateway().err().contains("reloading"), gateway().err().constData());
    QVERIFY(gateway().err().contains("stopped"));
    checkHeld(source);
}

// The port goes while an apply waits for its next slice: the bus is between two slices, in a poll
// of a terminal that does not answer (151, no simulated terminal: its poll waits the whole
// time-out). No request failed, yet the trail says why the apply stopped: one "failed" row of the
// write that was next, naming the lost port; nothing was sent for it.
void TestGatewayCardLists::portLostBetweenSlices() {
    // A paced line: the apply lasts far longer than the moments this test waits for (unpaced, it
    // could end before the next poll of 151, and there would be nothing left to stop).
    m_simHolder = std::make_unique<Sim>();
    QVERIFY(sim().start({"--address", "150", "--pace", "--baud", "115200"}));
    Cards source;
    for (int n = 1; n <= 10000; ++n) source.insert(idOf(n), QStringLiteral("Card %1").arg(n));
    QVERIFY(writeFile(m_list, csvOf(source)));
    QVERIFY(startGateway(QStringLiteral("0"), QStringLiteral("150,151"),
                         QStringLiteral("timeout = 10000\n")));
    QVERIFY2(QTest::qWaitFor(
                 [&] { return countOf(auditAfter(m_data, 0), "write", "done") >= 1; }, 60000),
             gateway().err().constData());
    // The frames for no terminal the simulator has seen: one more is a poll of 151 just sent.
    const auto foreign = [this] {
        const QByteArray counters = sim().control("counters");
        const qsizetype at = counters.indexOf(" foreign=");
        return at < 0 ? -1 : counters.mid(at + 9).split(' ').first().toInt();
    };
    const int before = foreign();
    QVERIFY(before >= 0);
    QVERIFY(QTest::qWaitFor([&] { return foreign() > before; }, 30000));
    const qsizetype done = countOf(auditAfter(m_data, 0), "write", "done");
    QVERIFY2(done < 10000, "the apply ended before the port could go");
    QVERIFY(sim().stop());
    QVERIFY2(QTest::qWaitFor(
                 [&] { return countOf(auditAfter(m_data, 0), "write", "failed") >= 1; }, 30000),
             gateway().err().constData());
    const QList<AuditRow> rows = auditAfter(m_data, 0);
    QCOMPARE(countOf(rows, "write", "done"), done);
    const AuditRow& last = rows.last();
    QCOMPARE(last.address, kAddress);
    QCOMPARE(last.op, QStringLiteral("write"));
    QCOMPARE(last.outcome, QStringLiteral("failed"));
    QCOMPARE(last.entry, idOf(int(done) + 1));
    QCOMPARE(last.source, QStringLiteral("%1:%2").arg(m_list).arg(done + 2));
    QCOMPARE(last.detail, sim().name() + QStringLiteral(": the port is gone; nothing was sent"));
    QVERIFY(QTest::qWaitFor([&] { return gateway().err().contains("port-lost"); }, 10000));
    QVERIFY2(gateway().err().contains(
                 QStringLiteral("hall: 150: cards: stopped (write %1: port-lost)")
                     .arg(idOf(int(done) + 1))
                     .toUtf8()),
             gateway().err().constData());
    QCOMPARE(countOf(auditAfter(m_data, 0), "write", "failed"), 1);
}

// A bus of 150 and 151 with the bus's list, and 151 in a group [hall.staff] with a list of its
// own: plan-cards plans each terminal from its own list, the gateway loads each with its own
// (as the simulator holds them), and a plan after finds nothing to do.
void TestGatewayCardLists::groupKeepsItsOwnList() {
    m_simHolder = std::make_unique<Sim>();
    QVERIFY(sim().start({"--address", "150", "--address", "151"}));
    Cards hall, staff;
    for (int n = 1; n <= 5; ++n) hall.insert(idOf(n), QStringLiteral("Card %1").arg(n));
    for (int n = 1; n <= 3; ++n) staff.insert(idOf(0x100 + n), QStringLiteral("Staff %1").arg(n));
    const QString staffList = m_dir->filePath(QStringLiteral("staff.csv"));
    QVERIFY(writeFile(m_list, csvOf(hall)) && writeFile(staffList, csvOf(staff)));
    const QByteArray ini = QStringLiteral(
                               "[gateway]\ndata = %1\ncards-check = 0\n[hall]\nport = %2\n"
                               "addresses = 150,151\ninterval = 10\ncards = %3\n[hall.staff]\n"
                               "addresses = 151\ncards = %4\n")
                               .arg(m_data, sim().name(), m_list, staffList)
                               .toUtf8();
    QVERIFY(writeFile(m_config, ini));

    QStringList planned;
    for (const auto& [address, list, cards] :
         {std::tuple{150, m_list, hall}, std::tuple{151, staffList, staff}}) {
        int line = 2;
        for (const QString& id : cards.keys())
            planned
                << QStringLiteral("hall %1: add %2 (%3:%4)").arg(address).arg(id, list).arg(line++);
        planned << QStringLiteral(
                       "hall %1: %2 to add, 0 to update, 0 to delete, 0 unchanged; the "
                       "ledger has 0 cards")
                       .arg(address)
                       .arg(cards.size());
    }
    QCOMPARE(planLines(m_config), planned);

    QVERIFY(gateway().start({"--config", m_config}));
    const auto counted = [&](int address) {  // the terminal's last count, -1 before one
        CardLedger ledger;
        if (!ledger.openReadOnly(m_data)) return -1;
        const std::optional<CardCount> count = ledger.lastCount(kBus, address);
        return count ? count->count : -1;
    };
    QVERIFY2(QTest::qWaitFor([&] { return counted(150) == 5 && counted(151) == 3; }, kLoadWaitMs),
             gateway().err().constData());
    QCOMPARE(simCards(sim(), 150), hall);
    QCOMPARE(simCards(sim(), 151), staff);
    QCOMPARE(planLines(m_config),
             (QStringList{"hall 150: 0 to add, 0 to update, 0 to delete, 5 unchanged; the ledger "
                          "has 5 cards, the terminal counted 5",
                          "hall 151: 0 to add, 0 to update, 0 to delete, 3 unchanged; the ledger "
                          "has 3 cards, the terminal counted 3"}));
}

QTEST_GUILESS_MAIN(TestGatewayCardLists)
#include "tst_gateway_card_lists.moc"
