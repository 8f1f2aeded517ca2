// The terminals' clocks: the judgement of a read-clock reply and of a log record's terminal time
// in the installation's zone, by tables of fixed instants around real daylight-saving changes;
// then korvel-gateway keeping the clocks of korvel-sim terminals, as processes.
#include <QTest>
#include <QTimeZone>

#include "gateway/ClockJudge.h"
#include "gateway/ItemJson.h"
#include "gateway/Settings.h"
#include "protocol/RequestPlan.h"
#include "tests/gateway/GatewayFixture.h"
#include "tests/gateway/HttpClient.h"

using namespace korvel::gwtest;
using korvel::gateway::ClockAction;

namespace {

// The zone of the process tests: korvel-sim's local time is the gateway's installation time.
constexpr char kZone[] = "Europe/Berlin";

qint64 utcMs(int y, int mo, int d, int h, int mi, int s) {
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s), QTimeZone::utc()).toMSecsSinceEpoch();
}

QByteArray metricsOf(quint16 port) { return get(port, QStringLiteral("/metrics")).body; }

QByteArray series(const char* family, int address, const char* outcome = nullptr) {
    QByteArray s = QByteArray("korvel_gateway_") + family + "{bus=\"bus1\",address=\"" +
                   QByteArray::number(address) + '"';
    if (outcome) s += QByteArray(",outcome=\"") + outcome + '"';
    return s + '}';
}

}  // namespace

class TestGatewayClocks : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void judgement_data();
    void judgement();
    void clockTextRoundTrip();
    void wallTimeAcrossOffsetChange();
    void recordTime_data();
    void recordTime();
    void recordJsonFlagsSuspectTime();
    void timeZoneSetting_data();
    void timeZoneSetting();
    void keepsClocks_data();
    void keepsClocks();
    void readsAgainWhenTerminalComesBack();

private:
    bool startGateway(GatewayRun& gateway, const Sim& sim, const QStringList& extra);
    QTemporaryDir m_dir;
    quint16 m_port = 0;
};

void TestGatewayClocks::initTestCase() {
    QVERIFY(m_dir.isValid());
    // The simulator's clocks start at its local time, which must be the installation's.
    qputenv("TZ", kZone);
}

// Host instant (UTC), zone, the terminal's reply, threshold -> drift and what is done.
// Europe/Berlin goes from 02:00 CET to 03:00 CEST at 2026-03-29 01:00 UTC and back from
// 03:00 CEST to 02:00 CET at 2026-10-25 01:00 UTC; Europe/Istanbul keeps +03 all year.
void TestGatewayClocks::judgement_data() {
    QTest::addColumn<qint64>("hostMs");
    QTest::addColumn<QString>("zone");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("threshold");
    QTest::addColumn<bool>("readable");
    QTest::addColumn<qint64>("drift");
    QTest::addColumn<bool>("correct");
    QTest::addColumn<QString>("reason");
    const auto row = [](const char* name, qint64 host, const char* zone, const char* text,
                        int threshold, bool readable, qint64 drift, bool correct,
                        const char* reason) {
        QTest::newRow(name) << host << QString::fromLatin1(zone) << QByteArray(text) << threshold
                            << readable << drift << correct << QString::fromLatin1(reason);
    };
    row("on time", utcMs(2026, 5, 4, 8, 0, 0), kZone, "10000001040526", 30, true, 0, false, "");
    row("5 min slow", utcMs(2026, 5, 4, 8, 0, 0), kZone, "09550001040526", 30, true, -300, true,
        "drift");
    row("at the threshold", utcMs(2026, 5, 4, 8, 0, 0), kZone, "10003001040526", 30, true, 30,
        false, "");
    row("one past it", utcMs(2026, 5, 4, 8, 0, 0), kZone, "10003101040526", 30, true, 31, true,
        "drift");
    row("correcting off", utcMs(2026, 5, 4, 8, 0, 0), kZone, "09550001040526", 0, true, -300, false,
        "");
    row("before spring change", utcMs(2026, 3, 29, 0, 59, 0), kZone, "01590007290326", 30, true, 0,
        false, "");
    row("after spring change, not followed", utcMs(2026, 3, 29, 1, 1, 0), kZone, "02010007290326",
        30, true, -3600, true, "drift");
    row("after spring change, set", utcMs(2026, 3, 29, 1, 1, 0), kZone, "03010007290326", 30, true,
        0, false, "");
    row("after autumn change, not followed", utcMs(2026, 10, 25, 1, 1, 0), kZone, "03010007251026",
        30, true, 3600, true, "drift");
    row("repeated hour, first pass", utcMs(2026, 10, 25, 0, 30, 0), kZone, "02300007251026", 30,
        true, 0, false, "");
    row("repeated hour, second pass", utcMs(2026, 10, 25, 1, 30, 0), kZone, "02300007251026", 30,
        true, 0, false, "");
    row("no change in Istanbul", utcMs(2026, 3, 29, 1, 1, 0), "Europe/Istanbul", "04010007290326",
        30, true, 0, false, "");
    row("leap day", utcMs(2028, 2, 28, 23, 0, 30), kZone, "00003002290228", 30, true, 0, false, "");
    row("a day ahead past a leap day", utcMs(2028, 2, 28, 23, 0, 30), kZone, "00003003010328", 30,
        true, 86400, true, "drift");
    row("ahead into a new year", utcMs(2026, 12, 31, 22, 59, 50), kZone, "00001005010127", 30, true,
        20, false, "");
    row("ahead into a new year, tight", utcMs(2026, 12, 31, 22, 59, 50), kZone, "00001005010127",
        10, true, 20, true, "drift");
    row("29 February of a common year", utcMs(2027, 3, 1, 11, 0, 0), kZone, "12000001290227", 30,
        false, 0, true, "unreadable");
    row("unreadable, correcting off", utcMs(2027, 3, 1, 11, 0, 0), kZone, "12000001290227", 0,
        false, 0, false, "");
    row("second 60", utcMs(2026, 5, 4, 8, 0, 0), kZone, "10006001040526", 30, false, 0, true,
        "unreadable");
    row("short", utcMs(2026, 5, 4, 8, 0, 0), kZone, "100000010405", 30, false, 0, true,
        "unreadable");
    row("wrong weekday", utcMs(2026, 5, 4, 8, 0, 0), kZone, "10000003040526", 30, true, 0, true,
        "weekday");
}

void TestGatewayClocks::judgement() {
    QFETCH(qint64, hostMs);
    QFETCH(QString, zone);
    QFETCH(QByteArray, text);
    QFETCH(int, threshold);
    QFETCH(bool, readable);
    QFETCH(qint64, drift);
    QFETCH(bool, correct);
    QFETCH(QString, reason);
    const QTimeZone tz(zone.toLatin1());
    QVERIFY(tz.isValid());
    const korvel::gateway::ClockJudgement j =
        korvel::gateway::judgeClock(hostMs, tz, text, threshold);
    QCOMPARE(j.readable, readable);
    QCOMPARE(j.driftS, drift);
    QCOMPARE(j.action == ClockAction::Correct, correct);
    QCOMPARE(j.reason, reason);
}

// What the gateway writes is what it then judges right: the installation's wall time on either
// side of both changes of the year.
void TestGatewayClocks::clockTextRoundTrip() {
    const QTimeZone zone(kZone);
    for (const qint64 ms : {utcMs(2026, 3, 29, 0, 59, 59), utcMs(2026, 3, 29, 1, 0, 0),
                            utcMs(2026, 10, 25, 0, 59, 59), utcMs(2026, 10, 25, 1, 0, 0),
                            utcMs(2028, 2, 29, 12, 0, 0)}) {
        const QByteArray text =
            korvel::protocol::clockText(QDateTime::fromMSecsSinceEpoch(ms, zone));
        const auto j = korvel::gateway::judgeClock(ms, zone, text, 1);
        QVERIFY2(j.readable && j.driftS == 0 && j.action == ClockAction::Keep, text.constData());
    }
}

// The wall time of an instant as the zone's own conversion gives it, at the milliseconds either
// side of both changes of the year, asked back to back within a second and alternating zones.
void TestGatewayClocks::wallTimeAcrossOffsetChange() {
    const QTimeZone berlin(kZone), istanbul("Europe/Istanbul");
    for (const qint64 change : {utcMs(2026, 3, 29, 1, 0, 0), utcMs(2026, 10, 25, 1, 0, 0)}) {
        for (const qint64 ms : {change - 1001, change - 2, change - 1, change, change + 1,
                                change + 999, change - 1}) {
            for (const QTimeZone& zone : {berlin, istanbul, berlin}) {
                const QDateTime local = QDateTime::fromMSecsSinceEpoch(ms, zone);
                QCOMPARE(korvel::gateway::wallTime(ms, zone),
                         QDateTime(local.date(), local.time(), QTimeZone::utc()));
            }
        }
    }
}

// A log record's terminal time against when it was received (2026-05-04 10:00 in Berlin).
void TestGatewayClocks::recordTime_data() {
    QTest::addColumn<QByteArray>("record");
    QTest::addColumn<QString>("suspect");
    QTest::newRow("on time") << QByteArray("100000010405260006ACB68E6") << QString();
    QTest::newRow("9 min ahead") << QByteArray("100900010405261006ACB68E6") << QString();
    QTest::newRow("11 min ahead") << QByteArray("101100010405260006ACB68E6") << "future";
    QTest::newRow("a year ahead") << QByteArray("100000010405270006ACB68E6") << "future";
    QTest::newRow("300 days old, a backlog")
        << QByteArray("100000040807250006ACB68E6") << QString();
    QTest::newRow("two years old") << QByteArray("100000070405240006ACB68E6") << "past";
    QTest::newRow("no date") << QByteArray("100000013002260006ACB68E6") << "unreadable";
    QTest::newRow("free text") << QByteArray("GATE 2 OPENED BY HAND") << QString();
    QTest::newRow("short digits") << QByteArray("1000000104") << QString();
}

void TestGatewayClocks::recordTime() {
    QFETCH(QByteArray, record);
    QFETCH(QString, suspect);
    const auto why =
        korvel::gateway::recordClockSuspect(record, utcMs(2026, 5, 4, 8, 0, 0), QTimeZone(kZone));
    QCOMPARE(why.value_or(QString()), suspect);
}

// The record's JSON says it on MQTT and /live, null when the time is plausible; the record is
// there all the same.
void TestGatewayClocks::recordJsonFlagsSuspectTime() {
    using namespace korvel::gateway;
    setInstallationZone(QTimeZone(kZone));
    const qint64 at = utcMs(2026, 5, 4, 8, 0, 0);
    const StoredItem future{9, at, "bus1", 150, ItemKind::Log, "101100010405260006ACB68E6", {}};
    const StoredItem plausible{10, at, "bus1", 150, ItemKind::Log, "100000010405260006ACB68E6", {}};
    for (const ItemView view : {ItemView::Mqtt, ItemView::Live}) {
        const QJsonObject flagged = itemObject(future, view, "gw");
        QCOMPARE(flagged["clock_suspect"].toString(), QStringLiteral("future"));
        QCOMPARE(flagged["record"].toString(), QStringLiteral("101100010405260006ACB68E6"));
        const QJsonObject fine = itemObject(plausible, view, "gw");
        QVERIFY(fine.contains("clock_suspect") && fine["clock_suspect"].isNull());
    }
}

// The zone by its IANA name, refused at the start when the system does not know it.
void TestGatewayClocks::timeZoneSetting_data() {
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("ok");
    QTest::newRow("Berlin") << "Europe/Berlin" << true;
    QTest::newRow("UTC") << "UTC" << true;
    QTest::newRow("unknown") << "Mars/Olympus" << false;
    QTest::newRow("an offset") << "+02:00 and more" << false;
    QTest::newRow("empty") << "" << false;
}

void TestGatewayClocks::timeZoneSetting() {
    QFETCH(QString, value);
    QFETCH(bool, ok);
    const auto* setting = korvel::gateway::settingOfFlag(QStringLiteral("time-zone"));
    QVERIFY(setting);
    QCOMPARE(korvel::gateway::checkSetting(*setting, value).isEmpty(), ok);
    if (ok) return;
    const Run flag = runGateway({"-p", "/dev/null", "--addresses", "150", "--data",
                                 m_dir.filePath("tz"), "--time-zone", value});
    QCOMPARE(flag.code, 64);
    QVERIFY2(flag.err.contains("--time-zone") && flag.err.contains("time zone"),
             flag.err.constData());
    QFile file(m_dir.filePath("tz.ini"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("[gateway]\ntime-zone = " + value.toUtf8() + "\n[bus1]\nport = /dev/null\n" +
               "addresses = 150\n");
    file.close();
    const Run config = runGateway({"--config", file.fileName(), "--data", m_dir.filePath("tz")});
    QCOMPARE(config.code, 65);
    QVERIFY2(config.err.contains("tz.ini:2:"), config.err.constData());
}

bool TestGatewayClocks::startGateway(GatewayRun& gateway, const Sim& sim,
                                     const QStringList& extra) {
    m_port = freePort();
    const QStringList args =
        QStringList{
            "-p",          sim.name(), "--addresses", "150,151",
            "--interval",  "10",       "--data",      m_dir.filePath(QString::number(m_port)),
            "--time-zone", kZone,      "--http",      QStringLiteral("127.0.0.1:%1").arg(m_port)} +
        extra;
    if (!gateway.start(args)) return false;
    return QTest::qWaitFor([&] { return !gateway.running() || get(m_port, "/healthz").status; },
                           15000) &&
           gateway.running();
}

// Terminal 150 set off by the simulator before the gateway starts, 151 right; each clock read
// once a second. A clock off beyond the threshold is set once and read back right; one the
// terminal does not keep is reported once, however often it is found off again.
void TestGatewayClocks::keepsClocks_data() {
    QTest::addColumn<int>("offset");
    QTest::addColumn<QString>("threshold");
    QTest::addColumn<bool>("keeps");
    QTest::addColumn<QString>("state");
    QTest::addColumn<int>("drift");  // of 150 at the end, within 2 s
    QTest::addColumn<bool>("written");
    QTest::newRow("5 min slow: set") << -300 << "30" << true << "corrected" << 0 << true;
    QTest::newRow("5 min slow, correcting off") << -300 << "0" << true << "ok" << -300 << false;
    QTest::newRow("20 s fast: within") << 20 << "30" << true << "ok" << 20 << false;
    QTest::newRow("5 min slow, not kept") << -300 << "30" << false << "not-kept" << -300 << true;
}

void TestGatewayClocks::keepsClocks() {
    QFETCH(int, offset);
    QFETCH(QString, threshold);
    QFETCH(bool, keeps);
    QFETCH(QString, state);
    QFETCH(int, drift);
    QFETCH(bool, written);
    Sim sim;
    QVERIFY(sim.start({"--address", "150", "--address", "151"}));
    QCOMPARE(sim.control("@150 clock " + QByteArray::number(offset)).trimmed(), "ok");
    if (!keeps) QCOMPARE(sim.control("@150 clockkeep off").trimmed(), "ok");
    GatewayRun gateway;
    QVERIFY(startGateway(gateway, sim, {"--clock-check", "1", "--clock-threshold", threshold}));
    const auto clockOf = [this](int address) {
        return terminalOf(get(m_port, "/api/status").json(), "bus1", address)["clock"].toObject();
    };
    QTRY_COMPARE_WITH_TIMEOUT(clockOf(150)["state"].toString(), state, 15000);
    QTRY_COMPARE_WITH_TIMEOUT(clockOf(151)["state"].toString(), QStringLiteral("ok"), 15000);
    // Read again on the schedule: a right clock is not written, a not-kept one is corrected
    // again, and said once.
    QTRY_VERIFY_WITH_TIMEOUT(sim.requests(151).value(22) >= 3, 15000);
    const QByteArray outcome = keeps ? "kept" : "not-kept";
    if (written) {
        QTRY_VERIFY_WITH_TIMEOUT(sample(metricsOf(m_port), series("clock_corrections_total", 150,
                                                                  outcome)) >= (keeps ? 1 : 2),
                                 15000);
    }
    const QJsonObject c150 = clockOf(150);
    QVERIFY2(qAbs(c150["drift"].toInteger() - drift) <= 2,
             QJsonDocument(c150).toJson(QJsonDocument::Compact).constData());
    QVERIFY(qAbs(clockOf(151)["drift"].toInteger()) <= 2);
    const QByteArray text = metricsOf(m_port);
    QVERIFY(qAbs(sample(text, series("terminal_clock_drift_seconds", 150)) - drift) <= 2);
    QCOMPARE(sample(text, series("clock_corrections_total", 151, "kept")), 0.0);
    QCOMPARE(sample(text, series("clock_corrections_total", 150, "refused")), 0.0);
    // Found right at the read-back, a clock is not written again at the later reads.
    QCOMPARE(sample(text, series("clock_corrections_total", 150, "kept")),
             keeps && written ? 1.0 : 0.0);
    QCOMPARE(sim.requests(150).value(21) > 0, written);
    QCOMPARE(sim.requests(151).value(21), 0);
    gateway.kill(SIGTERM);
    QVERIFY(gateway.waitForEnd(15000));
    QCOMPARE(gateway.err().count("does not keep it"), keeps ? 0 : 1);
    const QByteArray simState = sim.control("@150 state");
    if (keeps && written) {
        // The terminal's clock itself is right now: its text is the installation's time.
        const QByteArray clock = simState.mid(simState.indexOf("clock=") + 6, 14);
        const auto j = korvel::gateway::judgeClock(QDateTime::currentMSecsSinceEpoch(),
                                                   QTimeZone(kZone), clock, 30);
        QVERIFY2(j.readable && qAbs(j.driftS) <= 2, simState.constData());
    }
}

// Without a schedule a clock is read when its terminal comes online: at the start, and again
// when it answers after it was lost, when a clock changed meanwhile is set.
void TestGatewayClocks::readsAgainWhenTerminalComesBack() {
    Sim sim;
    QVERIFY(sim.start({"--address", "150", "--address", "151"}));
    GatewayRun gateway;
    QVERIFY(startGateway(gateway, sim, {"--clock-check", "0"}));
    const auto stateOf = [this] {
        return terminalOf(get(m_port, "/api/status").json(), "bus1", 150)["clock"]
            .toObject()["state"]
            .toString();
    };
    QTRY_COMPARE_WITH_TIMEOUT(stateOf(), QStringLiteral("ok"), 15000);
    QCOMPARE(sim.requests(150).value(21), 0);
    QCOMPARE(sim.control("@150 clock 600").trimmed(), "ok");
    QCOMPARE(sim.control("fault prob silence 1").trimmed(), "ok");
    QTRY_COMPARE_WITH_TIMEOUT(sample(metricsOf(m_port), series("terminal_online", 150)), 0.0,
                              15000);
    QCOMPARE(sim.control("fault prob silence 0").trimmed(), "ok");
    QTRY_COMPARE_WITH_TIMEOUT(stateOf(), QStringLiteral("corrected"), 15000);
    QCOMPARE(sim.requests(150).value(21), 1);
    QCOMPARE(sample(metricsOf(m_port), series("clock_corrections_total", 150, "kept")), 1.0);
}

QTEST_GUILESS_MAIN(TestGatewayClocks)
#include "tst_gateway_clocks.moc"
