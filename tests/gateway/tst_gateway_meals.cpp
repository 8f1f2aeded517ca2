// Meal lists: the plan of a list against the entries read from a terminal, by a table of cases
// and in its text and JSON; then korvel-gateway keeping the meal lists of korvel-sim terminals, as
// processes, its work read from the audit trail and the simulator's entries.
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QTest>

#include "gateway/ListAudit.h"
#include "gateway/MealPlan.h"
#include "protocol/TableImport.h"
#include "tests/gateway/GatewayFixture.h"

using namespace korvel::gateway;
using namespace korvel::gwtest;

namespace {

const QByteArray kHeader = "type,day,meal,on,times,entitlement\n";

korvel::protocol::ImportPlan readMeals(const QByteArray& rows) {
    return korvel::protocol::planImportOnce(QStringLiteral("meals.csv"), kHeader + rows,
                                            QStringLiteral("write-meal"));
}

// What a terminal holds, from "KEY=DATA" words.
QHash<QString, QByteArray> heldOf(const QStringList& entries) {
    QHash<QString, QByteArray> held;
    for (const QString& e : entries)
        held.insert(e.section(u'=', 0, 0), e.section(u'=', 1).toLatin1());
    return held;
}

// Saved as editors save, a new file renamed over the old: one change seen.
bool writeFile(const QString& path, const QByteArray& bytes) {
    QSaveFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size() && f.commit();
}

// The simulator's entries of a terminal as "TT/DD/MM=ONTIMESEN".
QStringList simMeals(Sim& sim, int address) {
    QStringList out;
    const QByteArray answer = sim.control("@" + QByteArray::number(address) + " meals");
    for (const QByteArray& line : answer.split('\n')) {
        if (!line.startsWith("type=")) continue;
        QHash<QByteArray, QByteArray> f;
        for (const QByteArray& word : line.split(' '))
            f.insert(word.left(word.indexOf('=')), word.mid(word.indexOf('=') + 1));
        out << QString::fromLatin1(f["type"] + '/' + f["day"] + '/' + f["meal"] + '=' + f["on"] +
                                   f["times"] + f["entitlement"]);
    }
    return out;
}

}  // namespace

class TestGatewayMeals : public QObject {
    Q_OBJECT
private slots:
    void plan_data();
    void plan();
    void planRenderings();
    void writesOnlyWhatDiffers();
    void refusalAndFailure();

private:
    bool start(Sim& sim, GatewayRun& gateway, const QByteArray& list);
    // The audit rows of the meal list, as "ADDRESS OP ENTRY OUTCOME", oldest first.
    QStringList audit(const QString& op = {});
    QTemporaryDir m_dir;
    QString m_data;
    QString m_list;
};

// Source rows against what the terminal read back -> the entries written ("KEY:LINE:reason"),
// how many are unchanged, and the rows left out.
void TestGatewayMeals::plan_data() {
    QTest::addColumn<QByteArray>("rows");
    QTest::addColumn<QStringList>("held");
    QTest::addColumn<QStringList>("writes");
    QTest::addColumn<int>("unchanged");
    QTest::addColumn<QStringList>("leftOut");
    const QByteArray two = "01,01,01,01,11001400,02\n01,01,02,01,17002000,01\n";
    QTest::newRow("same") << two
                          << QStringList{"01/01/01=011100140002", "01/01/02=011700200001"}
                          << QStringList{} << 2 << QStringList{};
    QTest::newRow("differing times")
        << two << QStringList{"01/01/01=011100143002", "01/01/02=011700200001"}
        << QStringList{"01/01/01:2:differs"} << 1 << QStringList{};
    QTest::newRow("differing on")
        << two << QStringList{"01/01/01=011100140002", "01/01/02=001700200001"}
        << QStringList{"01/01/02:3:differs"} << 1 << QStringList{};
    QTest::newRow("an entry the terminal lacks")
        << two << QStringList{"01/01/02=011700200001"} << QStringList{"01/01/01:2:lacking"} << 1
        << QStringList{};
    QTest::newRow("data that is no entry")
        << two << QStringList{"01/01/01=0111", "01/01/02=011700200001"}
        << QStringList{"01/01/01:2:unreadable"} << 1 << QStringList{};
    QTest::newRow("a bad row left out and named")
        << QByteArray("01,01,01,01,11001400,02\n01,01,0x,01,17002000,01\n")
        << QStringList{} << QStringList{"01/01/01:2:lacking"} << 0
        << QStringList{"meals.csv:3: column \"meal\": \"0x\" must be 2 digits"};
    QTest::newRow("entries the source does not name are left alone")
        << QByteArray("01,01,01,01,11001400,02\n")
        << QStringList{"01/01/01=011100140002", "05/07/05=001100140002"} << QStringList{} << 1
        << QStringList{};
}

void TestGatewayMeals::plan() {
    QFETCH(QByteArray, rows);
    QFETCH(QStringList, held);
    QFETCH(QStringList, writes);
    QFETCH(int, unchanged);
    QFETCH(QStringList, leftOut);
    const TerminalMealPlan p = planTerminalMeals("hall", 150, readMeals(rows), heldOf(held));
    QStringList got;
    const char* reasons[] = {"lacking", "differs", "unreadable"};
    for (const MealStep& s : p.steps)
        got << QStringLiteral("%1:%2:%3").arg(s.key).arg(s.line).arg(reasons[int(s.reason)]);
    QCOMPARE(got, writes);
    QCOMPARE(p.unchanged, unchanged);
    QCOMPARE(p.leftOut, leftOut);
}

void TestGatewayMeals::planRenderings() {
    const TerminalMealPlan p =
        planTerminalMeals("hall", 151,
                          readMeals("01,01,01,01,11001400,02\n01,02,01,00,11001400,02\n"
                                    "01,03,01,01,11001400,02\n01,04,xx,01,11001400,02\n"),
                          heldOf({"01/01/01=011100140002", "01/02/01=011100140002"}));
    QCOMPARE(mealPlanText(p, "meals.csv"),
             QStringLiteral(
                 "hall 151: write 01/02/01 001100140002 (meals.csv:3; it holds 011100140002)\n"
                 "hall 151: write 01/03/01 011100140002 (meals.csv:4; the terminal lacks it)\n"
                 "hall 151: left out: meals.csv:5: column \"meal\": \"xx\" must be 2 digits\n"
                 "hall 151: 2 to write (1 lacking, 1 differing, 0 unreadable), 1 unchanged, 1 "
                 "left out\n"));
    const QList<QByteArray> lines = mealPlanJson(p).trimmed().split('\n');
    QCOMPARE(lines.size(), 3);
    const QJsonObject first = QJsonDocument::fromJson(lines[0]).object();
    QCOMPARE(first["entry"].toString(), "01/02/01");
    QCOMPARE(first["data"].toString(), "001100140002");
    QCOMPARE(first["held"].toString(), "011100140002");
    QCOMPARE(first["reason"].toString(), "differs");
    QCOMPARE(first["line"].toInt(), 3);
    QCOMPARE(first["address"].toInt(), 151);
    QCOMPARE(QJsonDocument::fromJson(lines[1]).object()["reason"].toString(), "lacking");
    const QJsonObject summary = QJsonDocument::fromJson(lines[2]).object()["summary"].toObject();
    QCOMPARE(summary["write"].toInt(), 2);
    QCOMPARE(summary["differs"].toInt(), 1);
    QCOMPARE(summary["lacking"].toInt(), 1);
    QCOMPARE(summary["unchanged"].toInt(), 1);
    QCOMPARE(summary["left_out"].toInt(), 1);
}

bool TestGatewayMeals::start(Sim& sim, GatewayRun& gateway, const QByteArray& list) {
    if (!m_dir.isValid() || !sim.start({"--address", "150", "--address", "151"})) return false;
    static int run = 0;
    const QString folder = m_dir.filePath(QString::number(++run));
    QDir().mkpath(folder);
    m_data = folder + "/data";
    m_list = folder + "/meals.csv";
    // 150 holds three entries already, 151 none.
    const QString pre = folder + "/pre.csv";
    if (!writeFile(pre, kHeader + "01,01,01,01,11001400,02\n01,01,02,01,17002000,01\n"
                                  "02,01,01,01,07000900,01\n"))
        return false;
    QProcess korvel;
    korvel.start(binary("korvel"), {"-p", sim.name(), "-a", "150", "import-meals", pre});
    if (!korvel.waitForFinished(30000) || korvel.exitCode() != 0) return false;
    const QString config = folder + "/gateway.ini";
    if (!writeFile(m_list, kHeader + list) ||
        !writeFile(config, "[gateway]\ndata = " + m_data.toUtf8() + "\n[hall]\nport = " +
                               sim.name().toUtf8() + "\naddresses = 150,151\ninterval = 10\n"
                               "meals = " + m_list.toUtf8() + "\n"))
        return false;
    return gateway.start({"--config", config});
}

QStringList TestGatewayMeals::audit(const QString& op) {
    ListAudit reader;
    if (!reader.openReadOnly(m_data)) return {"cannot read the audit trail: " + reader.error()};
    QStringList out;
    for (const AuditRow& r : reader.rows(0, 0, 100000))
        if (op.isEmpty() || r.op == op)
            out << QStringLiteral("%1 %2 %3 %4").arg(r.address).arg(r.op, r.entry, r.outcome);
    return out;
}

// Of a list with entries 150 holds equal, differing and lacking, exactly those that differ or
// lack are written, and read back; an entry the list does not name stays. An unchanged list read
// again gives reads only; a change is applied without a restart.
void TestGatewayMeals::writesOnlyWhatDiffers() {
    Sim sim;
    GatewayRun gateway;
    QVERIFY(start(sim, gateway,
                  "01,01,01,01,11001400,02\n"    // 150 holds it so
                  "01,01,02,00,17002000,01\n"    // 150: another 'on'
                  "01,02,01,01,11301330,01\n"    // nobody holds it
                  "01,01,0x,01,11301330,01\n"));  // left out
    const QStringList expected{"01/01/01=011100140002", "01/01/02=001700200001",
                               "01/02/01=011130133001", "02/01/01=010700090001"};
    QTRY_COMPARE_WITH_TIMEOUT(simMeals(sim, 150), expected, 20000);
    QTRY_COMPARE_WITH_TIMEOUT(simMeals(sim, 151), expected.mid(0, 3), 20000);
    QTRY_COMPARE_WITH_TIMEOUT(audit("read").size(), 6 + 2 + 3, 10000);  // read, then read back
    QStringList writes = audit("write");
    writes.sort();
    QCOMPARE(writes, (QStringList{"150 write 01/01/02 done", "150 write 01/02/01 done",
                                  "151 write 01/01/01 done", "151 write 01/01/02 done",
                                  "151 write 01/02/01 done"}));
    QVERIFY(gateway.err().contains("meals.csv:5: column \"meal\""));

    // Saved again unchanged: read, nothing written.
    QFile file(m_list);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray list = file.readAll();
    file.close();
    QVERIFY(writeFile(m_list, list));
    QTRY_COMPARE_WITH_TIMEOUT(audit("read").size(), 11 + 6, 10000);
    QCOMPARE(audit("write").size(), 5);

    // One entry changed: written to both, without a restart.
    QVERIFY(writeFile(m_list, QByteArray(list).replace("01,02,01,01,11301330,01",
                                                       "01,02,01,01,11301345,01")));
    QTRY_COMPARE_WITH_TIMEOUT(audit("write").size(), 7, 10000);
    QVERIFY(audit("write").mid(5).contains("150 write 01/02/01 done"));
    QVERIFY(audit("write").mid(5).contains("151 write 01/02/01 done"));
    QTRY_VERIFY_WITH_TIMEOUT(simMeals(sim, 151).contains("01/02/01=011130134501"), 10000);
    QVERIFY(gateway.running());
}

// A write the terminal refuses is an audit row and waits for the next apply, the rest goes on; a
// write taken but not kept is said; no answer stops the apply, which resumes when the terminal
// is back, the entries already written not written again.
void TestGatewayMeals::refusalAndFailure() {
    Sim sim;
    GatewayRun gateway;
    QVERIFY(start(sim, gateway, "01,03,01,01,11001200,01\n"));
    QTRY_VERIFY_WITH_TIMEOUT(audit("write").contains("150 write 01/03/01 done"), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(audit("write").contains("151 write 01/03/01 done"), 20000);

    // 150 refuses meal writes: its entry stays, 151's is written.
    QCOMPARE(sim.control("@150 mealwrites refuse").trimmed(), QByteArray("ok"));
    QVERIFY(writeFile(m_list, kHeader + "01,01,01,01,12001400,02\n01,03,01,01,11001200,01\n"));
    QTRY_VERIFY_WITH_TIMEOUT(audit("write").contains("150 write 01/01/01 refused"), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(audit("write").contains("151 write 01/01/01 done"), 20000);
    QCOMPARE(simMeals(sim, 150).first(), "01/01/01=011100140002");  // as it was
    // Not tried again until the next apply.
    const int requests = sim.requests(150).value(34);
    QTest::qWait(1500);  // long enough for many poll cycles: nothing is tried meanwhile
    QCOMPARE(sim.requests(150).value(34), requests);
    QCOMPARE(sim.control("@150 mealwrites keep").trimmed(), QByteArray("ok"));

    // 151 takes a write and forgets it: said.
    QCOMPARE(sim.control("@151 mealwrites forget").trimmed(), QByteArray("ok"));
    QVERIFY(writeFile(m_list, kHeader + "01,03,01,01,11001300,01\n"));
    QTRY_VERIFY_WITH_TIMEOUT(gateway.err().contains("151: meals: 01/03/01: written but not kept"),
                             10000);
    QCOMPARE(sim.control("@151 mealwrites keep").trimmed(), QByteArray("ok"));

    // No answer: the apply stops, and resumes when the terminal answers again (well before
    // the resumption after kResumeMs).
    QCOMPARE(sim.control("fault prob silence 1").trimmed(), QByteArray("ok"));
    const int failedBefore = int(audit().filter(" failed").size());
    QVERIFY(writeFile(m_list, kHeader + "01,03,01,01,11001330,01\n01,04,01,01,11001330,01\n"));
    QTRY_VERIFY_WITH_TIMEOUT(audit().filter(" failed").size() > failedBefore, 20000);
    QTRY_VERIFY_WITH_TIMEOUT(gateway.err().contains("meals: stopped"), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(gateway.err().contains("hall: 150: lost"), 20000);
    QCOMPARE(sim.control("fault prob silence 0").trimmed(), QByteArray("ok"));
    QTRY_VERIFY_WITH_TIMEOUT(simMeals(sim, 150).contains("01/04/01=011100133001"), 30000);
    QTRY_VERIFY_WITH_TIMEOUT(simMeals(sim, 151).contains("01/04/01=011100133001"), 30000);
    QVERIFY(simMeals(sim, 151).contains("01/03/01=011100133001"));
}

QTEST_MAIN(TestGatewayMeals)
#include "tst_gateway_meals.moc"
