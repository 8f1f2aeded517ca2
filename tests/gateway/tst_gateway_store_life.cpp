// The store under years of unattended running: a disk that fills up and is freed again, one
// gateway per store, a log record delivered twice, retention keeping the file's size bounded, and
// the write-ahead log moved into the file while the gateway runs.
#include <signal.h>

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTest>

#include "gateway/Store.h"
#include "tests/gateway/GatewayFixture.h"

using namespace korvel::gateway;
using namespace korvel::gwtest;

namespace {

constexpr qint64 kDayMs = 24LL * 3600 * 1000;

struct Answer {
    int status = 0;
    QByteArray body;
};

Answer get(quint16 port, const QString& path) {
    QNetworkAccessManager manager;
    QNetworkReply* reply = manager.get(
        QNetworkRequest(QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(path))));
    QSignalSpy done(reply, &QNetworkReply::finished);
    if (!reply->isFinished()) done.wait(10000);
    Answer a{reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->readAll()};
    delete reply;
    return a;
}

// The value of the sample `series` in a metrics text, or -1 when it is missing.
double sample(const QByteArray& text, const QByteArray& series) {
    for (const QByteArray& line : text.split('\n'))
        if (line.startsWith(series + ' ')) return line.mid(series.size() + 1).toDouble();
    return -1;
}

// The mount of a tmpfs in a user and mount namespace of the gateway's own: a real file system
// that fills up, made without privileges. Its data folder is the tmpfs, holding a filler file
// the test deletes to free space.
const char* kTmpfsScript =
    "mount -t tmpfs -o size=$2,mode=0700 tmpfs \"$1\" && head -c $3 /dev/zero > \"$1/filler\" && "
    "shift 3 && exec \"$@\"";

bool tmpfsAllowed(const QString& dir) {
    if (tool("unshare").isEmpty() || tool("nsenter").isEmpty()) return false;
    QProcess p;
    p.start(tool("unshare"),
            {"-Urm", "sh", "-c", "mount -t tmpfs -o size=64k tmpfs \"$1\"", "sh", dir});
    return p.waitForFinished(10000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// The log records of a store, as export gives them; with `pid`, export runs in the namespaces of
// that process (SQLite resolves /proc/PID/root to this namespace's root, so the path alone would
// not reach the tmpfs).
QStringList logRecords(const QString& data, qint64 pid = 0) {
    const QStringList args{"export", "--data", data, "--format", "json"};
    QProcess p;
    if (pid)
        p.start(tool("nsenter"), QStringList{"-t", QString::number(pid), "-U", "-m",
                                             "--preserve-credentials", binary("korvel-gateway")} +
                                     args);
    else
        p.start(binary("korvel-gateway"), args);
    p.waitForFinished(30000);
    QStringList records;
    for (const QByteArray& line : p.readAllStandardOutput().split('\n')) {
        const QJsonObject o = QJsonDocument::fromJson(line).object();
        if (o["kind"].toString() == QLatin1String("log")) records << o["record"].toString();
    }
    return records;
}

int logsLeft(Sim& sim, int address) {
    const QByteArray state = sim.control("@" + QByteArray::number(address) + " state");
    const qsizetype at = state.indexOf(" logs=");
    return at < 0 ? -1 : state.mid(at + 6, state.indexOf(' ', at + 6) - at - 6).toInt();
}

// A config of one bus whose port does not exist: the gateway runs and reports "no such device".
QString missingPortConfig(const QTemporaryDir& dir) {
    const QByteArray config = "[gateway]\nname = life\n[bus1]\nport = " + dir.path().toUtf8() +
                              "/no-such-tty\naddresses = 150\n";
    QFile f(dir.filePath("bus.ini"));
    if (!f.open(QIODevice::WriteOnly) || f.write(config) != config.size()) return {};
    return f.fileName();
}

// A store as an earlier version made it: without the terminal's sequence digits.
bool earlierStore(const QString& data, const QByteArray& record) {
    if (!QDir().mkpath(data)) return false;
    bool ok = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), "earlier");
        db.setDatabaseName(Store::fileName(data));
        QSqlQuery q(db);
        ok = db.open() &&
             q.exec(
                 "CREATE TABLE items(seq INTEGER PRIMARY KEY AUTOINCREMENT, time_ms INTEGER "
                 "NOT NULL, bus TEXT NOT NULL, address INTEGER NOT NULL, kind TEXT NOT NULL, "
                 "record BLOB NOT NULL)") &&
             q.exec(
                 "CREATE TABLE outbox(sink TEXT NOT NULL, seq INTEGER NOT NULL, state TEXT "
                 "NOT NULL, PRIMARY KEY(sink, seq))") &&
             q.prepare(
                 "INSERT INTO items(time_ms, bus, address, kind, record) VALUES (?, "
                 "'bus1', 150, 'log', ?)");
        q.addBindValue(QDateTime::currentMSecsSinceEpoch());
        q.addBindValue(record);
        ok = ok && q.exec();
        db.close();
    }
    QSqlDatabase::removeDatabase("earlier");
    return ok;
}

}  // namespace

class TestGatewayStoreLife : public QObject {
    Q_OBJECT
private slots:
    void fullDiskKeepsRunning();
    void secondGatewayRefused();
    void startNotPossibleNow_data();
    void startNotPossibleNow();
    void repeatedRecord_data();
    void repeatedRecord();
    void retentionBoundsTheStore();
    void checkpointedWhileRunning();
};

// The store fills up: the gateway keeps running and answering cards, acknowledges no log record
// it could not store, says so once, in /healthz and the metrics; space freed, it stores and
// acknowledges the rest, every record once.
void TestGatewayStoreLife::fullDiskKeepsRunning() {
    QTemporaryDir dir;
    const QString data = dir.filePath("data");
    QVERIFY(QDir().mkpath(data));
    if (!tmpfsAllowed(data))
        QSKIP(
            "unshare -Urm cannot mount a tmpfs here (user namespaces not allowed): the full "
            "store's test needs a real small file system");
    Sim sim;
    QVERIFY(sim.start({"--address", "150"}));
    constexpr int kLogs = 80;
    QCOMPARE(sim.control("logs " + QByteArray::number(kLogs)).trimmed(), QByteArray("ok"));
    const quint16 http = freePort();
    Child gateway;
    QVERIFY(gateway.start(tool("unshare"), {"-Urm", "sh", "-c", kTmpfsScript, "sh", data, "2m",
                                            "1600k", binary("korvel-gateway"), "-p", sim.name(),
                                            "--addresses", "150", "--data", data, "--name", "full",
                                            "--http", QStringLiteral("127.0.0.1:%1").arg(http)}));
    QTRY_VERIFY2_WITH_TIMEOUT(
        gateway.err().contains("the store cannot write") || !gateway.running(),
        gateway.err().constData(), 30000);
    QVERIFY2(gateway.running(), gateway.err().constData());
    const qint64 pid = gateway.process()->processId();
    const QString inside = QStringLiteral("/proc/%1/root%2").arg(pid).arg(data);
    QVERIFY2(QFileInfo::exists(inside + "/filler"), qPrintable(inside));

    // Some records stored, the rest still with the terminal; none acknowledged unstored.
    QTRY_COMPARE_WITH_TIMEOUT(get(http, "/healthz").status, 503, 10000);
    QVERIFY(get(http, "/healthz").body.contains("store: cannot write"));
    const int left = logsLeft(sim, 150);
    const QStringList before = logRecords(data, pid);
    QVERIFY2(before.size() > 0 && left > 0, qPrintable(QString::number(left)));
    QVERIFY(countsUp(before, 1, int(before.size())));
    QVERIFY(before.size() + left >= kLogs);  // every record gone from the terminal is stored
    const QByteArray metrics = get(http, "/metrics").body;
    QCOMPARE(sample(metrics, "korvel_gateway_store_writable"), 0.0);
    QVERIFY(sample(metrics, "korvel_gateway_items_not_stored_total{kind=\"log\"}") >= 1);
    const QJsonObject store =
        QJsonDocument::fromJson(get(http, "/api/status").body)["store"].toObject();
    QCOMPARE(store["writable"].toBool(true), false);
    QVERIFY(store["fault"].toString().contains("full"));

    // A card is answered all the same.
    QCOMPARE(sim.control("card 6ACB68E6").trimmed(), QByteArray("ok"));
    QTRY_VERIFY_WITH_TIMEOUT(sim.control("counters").contains(" answers=1 "), 10000);
    QCOMPARE(sim.control("remove").trimmed(), QByteArray("ok"));
    QVERIFY(gateway.running());

    // Space freed: the rest stored and acknowledged, each record once; healthy again.
    QVERIFY(QFile::remove(inside + "/filler"));
    QTRY_COMPARE_WITH_TIMEOUT(logsLeft(sim, 150), 0, 60000);
    QTRY_COMPARE_WITH_TIMEOUT(get(http, "/healthz").status, 200, 10000);
    QCOMPARE(sample(get(http, "/metrics").body, "korvel_gateway_store_writable"), 1.0);
    const QStringList after = logRecords(data, pid);
    QCOMPARE(after.size(), kLogs + 1);  // and the card's own log record
    QVERIFY(countsUp(after.first(kLogs), 1, kLogs));
    QVERIFY(after.last().endsWith("6ACB68E6"));
    QCOMPARE(gateway.err().count("the store cannot write"), 1);
    QCOMPARE(gateway.err().count("the store writes again"), 1);
    gateway.kill(SIGTERM);
    QVERIFY(gateway.waitForEnd(10000));
    QCOMPARE(gateway.exitCode(), 0);
}

// A second gateway on a store in use says who holds it and stops with 75; a holder killed
// with SIGKILL leaves a lock the next start takes over.
void TestGatewayStoreLife::secondGatewayRefused() {
    QTemporaryDir dir;
    const QString config = missingPortConfig(dir);
    const QString data = dir.filePath("data");
    GatewayRun first;
    QVERIFY(first.start({"--config", config, "--data", data}));
    QTRY_VERIFY2_WITH_TIMEOUT(first.err().contains("no such device") || !first.running(),
                              first.err().constData(), 10000);
    QVERIFY2(first.running(), first.err().constData());
    const Run second = runGateway({"--config", config, "--data", data});
    QCOMPARE(second.code, 75);
    const QByteArray pid = QByteArray::number(first.process()->processId());
    QVERIFY2(second.err.contains("the store is in use by korvel-gateway (pid " + pid + " on "),
             second.err.constData());
    first.kill(SIGKILL);
    GatewayRun third;
    QVERIFY(third.start({"--config", config, "--data", data}));
    QTRY_VERIFY2_WITH_TIMEOUT(third.err().contains("no such device") || !third.running(),
                              third.err().constData(), 10000);
    QVERIFY2(third.running(), third.err().constData());
    third.kill(SIGTERM);
    QVERIFY(third.waitForEnd(10000));
    QCOMPARE(third.exitCode(), 0);
}

void TestGatewayStoreLife::startNotPossibleNow_data() {
    QTest::addColumn<bool>("httpTaken");  // the HTTP port held by another listener
    QTest::addColumn<QString>("data");    // empty: a fresh folder
    QTest::addColumn<QString>("message");
    QTest::newRow("HTTP address in use") << true << QString() << "http: cannot listen on";
    QTest::newRow("store folder cannot be made") << false << "/proc/korvel-gateway-test/data"
                                                 << "the folder cannot be made";
}

// What keeps the gateway from starting now but may mend by itself ends it with 75, a status
// the service's unit restarts after (64 and 65 it does not).
void TestGatewayStoreLife::startNotPossibleNow() {
    QFETCH(bool, httpTaken);
    QFETCH(QString, data);
    QFETCH(QString, message);
    QTemporaryDir dir;
    QTcpServer taken;
    QVERIFY(taken.listen(QHostAddress::LocalHost, 0));
    const quint16 http = httpTaken ? taken.serverPort() : freePort();
    const Run r = runGateway({"--config", missingPortConfig(dir), "--data",
                              data.isEmpty() ? dir.filePath("data") : data, "--http",
                              QStringLiteral("127.0.0.1:%1").arg(http)});
    QCOMPARE(r.code, 75);
    QVERIFY2(r.err.contains(message.toUtf8()), r.err.constData());
}

void TestGatewayStoreLife::repeatedRecord_data() {
    // What the store holds before the gateway starts: the last record of terminal 150 with the
    // terminal's sequence digits (-1: none stored, -2: stored by an earlier version, digits
    // unknown). The simulator's first record has the digits 00.
    QTest::addColumn<int>("storedDigits");
    QTest::addColumn<bool>("restart");  // the gateway restarted between two identical records
    QTest::addColumn<int>("copies");
    QTest::addColumn<bool>("said");  // the drop of a redelivery is logged
    QTest::newRow("redelivery: same text, same digits") << 0 << false << 1 << true;
    QTest::newRow("new record: same text, new digits") << 7 << false << 2 << false;
    QTest::newRow("earlier version's item: the text decides") << -2 << false << 1 << true;
    QTest::newRow("the same line again across a restart") << -1 << true << 2 << false;
}

// A record the terminal delivers again keeps its sequence digits and is stored once; a new record
// with the same text is stored again; a store of an earlier version opens with its items.
void TestGatewayStoreLife::repeatedRecord() {
    QFETCH(int, storedDigits);
    QFETCH(bool, restart);
    QFETCH(int, copies);
    QFETCH(bool, said);
    QTemporaryDir dir;
    const QString data = dir.filePath("data");
    const QByteArray text = "SAME RECORD";
    if (storedDigits == -2) {
        QVERIFY(earlierStore(data, text));
    } else if (storedDigits >= 0) {
        Store store;
        QVERIFY2(store.open(data), qPrintable(store.error()));
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        QVERIFY(store.add({0, now, "bus1", 150, ItemKind::Log, text, {}, storedDigits}, {}) > 0);
    }
    Sim sim;
    QVERIFY(sim.start({"--address", "150"}));
    QByteArray err;
    for (int run = 0; run < (restart ? 2 : 1); ++run) {
        GatewayRun gateway;
        QVERIFY(gateway.start({"-p", sim.name(), "--addresses", "150", "--data", data}));
        QCOMPARE(sim.control("log " + text).trimmed(), QByteArray("ok"));
        QTRY_COMPARE_WITH_TIMEOUT(logsLeft(sim, 150), 0, 20000);
        gateway.kill(SIGTERM);
        QVERIFY(gateway.waitForEnd(10000));
        QCOMPARE(gateway.exitCode(), 0);
        err += gateway.err();
    }
    QCOMPARE(logRecords(data).count(QString::fromLatin1(text)), copies);
    QCOMPARE(err.contains("bus1: 150: log record seq 00 again: already stored"), said);
}

// A year of delivered items beyond the retention's 90 days is removed at the start, undelivered
// and recent ones kept; another year added and removed leaves the file no bigger than before.
void TestGatewayStoreLife::retentionBoundsTheStore() {
    QTemporaryDir dir;
    const QString config = missingPortConfig(dir);
    const QString data = dir.filePath("data");
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // A year of items, one a day, ending 100 days ago; every 5th never delivered; a week of
    // recent ones, delivered.
    auto fill = [&](int year, int* undelivered) {
        Store store;
        QVERIFY2(store.open(data, true, false), qPrintable(store.error()));
        QList<qint64> sent;
        for (int i = 0; i < 365; ++i) {
            const qint64 time = now - (100 + 365 * year) * kDayMs - qint64(i) * kDayMs;
            const QByteArray record = "old " + QByteArray::number(year) + ' ' +
                                      QByteArray::number(i) + ' ' + QByteArray(400, 'x');
            const qint64 seq = store.add({0, time, "bus1", 150, ItemKind::Log, record, {}, -1},
                                         {"mqtt", "postgres"});
            QVERIFY(seq > 0);
            if (i % 5 == 0)
                ++*undelivered;
            else
                sent << seq;
        }
        for (int i = 0; i < 70; ++i) {
            const qint64 seq = store.add(
                {0, now - qint64(i) * kDayMs / 10, "bus1", 150, ItemKind::Card, "recent", {}, -1},
                {"mqtt", "postgres"});
            QVERIFY(seq > 0);
            sent << seq;
        }
        QVERIFY(store.markSent("mqtt", sent));
        QVERIFY(store.markSent("postgres", sent));
    };
    auto run = [&](int removed) {
        const QByteArray said = "store: " + QByteArray::number(removed) +
                                " delivered item(s) older than 90 days removed";
        GatewayRun gateway;
        QVERIFY(gateway.start({"--config", config, "--data", data, "--retention-days", "90"}));
        QTRY_VERIFY2_WITH_TIMEOUT(
            gateway.err().contains("older than 90 days removed") || !gateway.running(),
            gateway.err().constData(), 60000);
        QVERIFY2(gateway.err().contains(said), gateway.err().constData());
        gateway.kill(SIGTERM);
        QVERIFY(gateway.waitForEnd(10000));
        QCOMPARE(gateway.exitCode(), 0);
    };
    int undelivered = 0;
    fill(0, &undelivered);
    run(365 - 73);
    if (QTest::currentTestFailed()) return;
    const qint64 afterFirst = QFileInfo(Store::fileName(data)).size();
    Store store;
    QVERIFY(store.open(data, false));
    QList<StoredItem> items = store.items(0, 0, 100000);
    QCOMPARE(items.size(), undelivered + 70);
    for (const StoredItem& item : items)
        QVERIFY2(item.kind == ItemKind::Card || (item.record.startsWith("old 0 ") &&
                                                 item.record.split(' ')[2].toInt() % 5 == 0),
                 item.record.constData());
    store.close();

    fill(1, &undelivered);
    const qint64 filled = QFileInfo(Store::fileName(data)).size();
    if (QTest::currentTestFailed()) return;
    run(365 - 73);
    if (QTest::currentTestFailed()) return;
    const qint64 afterSecond = QFileInfo(Store::fileName(data)).size();
    QVERIFY(store.open(data, false));
    items = store.items(0, 0, 100000);
    QCOMPARE(items.size(), undelivered + 140);
    QCOMPARE(store.pendingCount("mqtt"), undelivered);
    // The freed pages went back to the file system: 286 of the 578 items are kept, so the file is
    // well below its size with the second year in it; and it grew only with what is kept (twice
    // the items the first pass left), not with what was removed.
    QVERIFY2(afterSecond < filled * 6 / 10,
             qPrintable(QStringLiteral("%1 %2").arg(afterSecond).arg(filled)));
    QVERIFY2(afterSecond <= 2 * afterFirst,
             qPrintable(QStringLiteral("%1 %2").arg(afterSecond).arg(afterFirst)));
}

// A running gateway's commits never move the write-ahead log into the store's file themselves
// (a bus's commit of a card must not wait for that): its checkpoint thread does, within seconds.
// Were it missing, the file would not grow while the gateway runs and the log would grow for
// ever; here the records reach the file while the gateway still runs.
void TestGatewayStoreLife::checkpointedWhileRunning() {
    QTemporaryDir dir;
    const QString data = dir.filePath("data");
    Sim sim;
    QVERIFY(sim.start({"--address", "150"}));
    GatewayRun gateway;
    QVERIFY(gateway.start({"-p", sim.name(), "--addresses", "150", "--data", data}));
    QTRY_VERIFY2_WITH_TIMEOUT(QFileInfo::exists(Store::fileName(data) + "-wal"),
                              gateway.err().constData(), 10000);
    QTest::qWait(1500);  // the schema's pages reach the file
    const qint64 before = QFileInfo(Store::fileName(data)).size();
    QCOMPARE(sim.control("logs 2000").trimmed(), QByteArray("ok"));
    QTRY_VERIFY2_WITH_TIMEOUT(sim.control("state").contains(" logs=0 "),
                              gateway.err().constData(), 60000);
    // 2000 records of 23 bytes with their rows and index entries: far more than 64 KiB.
    QTRY_VERIFY2_WITH_TIMEOUT(QFileInfo(Store::fileName(data)).size() > before + 64 * 1024,
                              gateway.err().constData(), 10000);
    QVERIFY(gateway.running());
    gateway.kill(SIGTERM);
    QVERIFY(gateway.waitForEnd(10000));
    QCOMPARE(gateway.exitCode(), 0);
}

QTEST_GUILESS_MAIN(TestGatewayStoreLife)
#include "tst_gateway_store_life.moc"
