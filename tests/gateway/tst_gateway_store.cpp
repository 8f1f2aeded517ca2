#include <sys/stat.h>

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <QTimeZone>

#include "gateway/Store.h"
#include "tests/gateway/GatewayFixture.h"

using namespace korvel::gateway;
using namespace korvel::gwtest;

namespace {

StoredItem item(const QString& bus, int address, ItemKind kind, const QByteArray& record,
                qint64 timeMs = 1000) {
    return {0, timeMs, bus, address, kind, record, {}, -1};
}

// The permission bits of a file or folder in octal ("0600"), or "absent".
QString modeOf(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) return QStringLiteral("absent");
    return QString::number(st.st_mode & 07777, 8).rightJustified(4, u'0');
}

// A config of `buses` buses whose ports do not exist: the gateway runs and each bus opens the
// store, then says "port lost".
QString missingPortsConfig(const QTemporaryDir& dir, int buses) {
    QByteArray config = "[gateway]\nname = four\n";
    for (int b = 1; b <= buses; ++b)
        config += "[bus" + QByteArray::number(b) + "]\nport = " + dir.path().toUtf8() +
                  "/no-such-tty" + QByteArray::number(b) + "\naddresses = 150\n";
    QFile f(dir.filePath("buses.ini"));
    if (!f.open(QIODevice::WriteOnly) || f.write(config) != config.size()) return {};
    return f.fileName();
}

}  // namespace

// The local store, export reading it while it is open for writing, and the program's own
// errors and its store-only run.
class TestGatewayStore : public QObject {
    Q_OBJECT
private slots:
    void seqAndOutbox();
    void marksByRuns_data();
    void marksByRuns();
    void exportWhileOpen();
    void exportErrors_data();
    void exportErrors();
    void badConfig();
    void storeOnlyRun();
    void busesOpenTogether();
    void privateFiles_data();
    void privateFiles();
    void widerStoreTightenedOnce();
};

// One seq across connections; pending per sink in seq order; marked sent; all of it durable.
void TestGatewayStore::seqAndOutbox() {
    QTemporaryDir dir;
    Store a, b;
    QVERIFY2(a.open(dir.path()), qPrintable(a.error()));
    QVERIFY2(b.open(dir.path()), qPrintable(b.error()));
    const QStringList sinks{"mqtt", "other"};
    QCOMPARE(a.add(item("n", 150, ItemKind::Log, "r1"), sinks), 1);
    QCOMPARE(b.add(item("s", 160, ItemKind::Card, "c1"), sinks), 2);
    QCOMPARE(a.add(item("n", 150, ItemKind::Log, "r2"), sinks), 3);
    QCOMPARE(b.add(item("s", 160, ItemKind::Log, "r3"), {}), 4);  // no sink: stored only
    QList<StoredItem> pending = a.pending("mqtt", 0, 10);
    QCOMPARE(pending.size(), 3);
    QCOMPARE(pending[1].record, QByteArray("c1"));
    QCOMPARE(pending[1].kind, ItemKind::Card);
    QCOMPARE(a.pending("mqtt", 1, 1).first().seq, 2);
    QVERIFY(b.markSent("mqtt", {1, 3}));
    pending = a.pending("mqtt", 0, 10);
    QCOMPARE(pending.size(), 1);
    QCOMPARE(pending[0].seq, 2);
    QCOMPARE(a.pendingCount("other"), 3);
    QCOMPARE(a.lastItem("n", 150, ItemKind::Log).value_or(StoredItem{}).record, QByteArray("r2"));
    QVERIFY(!a.lastItem("n", 151, ItemKind::Log));
    a.close();
    b.close();
    // Another open finds it all.
    Store c;
    QVERIFY(c.open(dir.path(), false));
    QCOMPARE(c.pendingCount("mqtt"), 1);
    QCOMPARE(c.add(item("n", 150, ItemKind::Log, "r4"), sinks), 5);
    const QList<StoredItem> all = c.items(0, 0, 100);
    QCOMPARE(all.size(), 5);
    QCOMPARE(all[0].state, QStringLiteral("mqtt=sent other=pending"));
    QCOMPARE(all[3].state, QString());
}

// Marks given in any order, with repeats and gaps, mark exactly those seqs of that sink: items
// 1..12 pending for two sinks, a third sink's item 13 between them and 14.
void TestGatewayStore::marksByRuns_data() {
    QTest::addColumn<QList<qint64>>("marks");
    QTest::addColumn<QList<qint64>>("pending");
    const QList<qint64> all{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 14};
    QTest::newRow("one") << QList<qint64>{5}
                         << QList<qint64>{1, 2, 3, 4, 6, 7, 8, 9, 10, 11, 12, 14};
    QTest::newRow("one run") << QList<qint64>{1, 2, 3, 4} << all.mid(4);
    QTest::newRow("runs with gaps")
        << QList<qint64>{2, 3, 6, 7, 8, 12} << QList<qint64>{1, 4, 5, 9, 10, 11, 14};
    QTest::newRow("out of order, repeated")
        << QList<qint64>{8, 3, 2, 8, 4, 3} << QList<qint64>{1, 5, 6, 7, 9, 10, 11, 12, 14};
    QTest::newRow("across another sink's item") << QList<qint64>{12, 13, 14} << all.first(11);
    QTest::newRow("unknown seqs") << QList<qint64>{0, 99, 100} << all;
}

void TestGatewayStore::marksByRuns() {
    QFETCH(QList<qint64>, marks);
    QFETCH(QList<qint64>, pending);
    QTemporaryDir dir;
    Store store;
    QVERIFY(store.open(dir.path()));
    for (int i = 1; i <= 14; ++i)
        QCOMPARE(store.add(item("n", 150, ItemKind::Log, "r"),
                           i == 13 ? QStringList{"third"} : QStringList{"mqtt", "other"}),
                 i);
    QVERIFY2(store.markSent("mqtt", marks), qPrintable(store.error()));
    QList<qint64> left;
    for (const StoredItem& i : store.pending("mqtt", 0, 100)) left << i.seq;
    QCOMPARE(left, pending);
    QCOMPARE(store.pendingCount("other"), 13);
    QCOMPARE(store.pendingCount("third"), 1);
}

// export reads the store while another connection holds it open, by seq and by time.
void TestGatewayStore::exportWhileOpen() {
    QTemporaryDir dir;
    Store store;
    QVERIFY(store.open(dir.path()));
    const qint64 t0 =
        QDateTime(QDate(2026, 5, 1), QTime(12, 0), QTimeZone::utc()).toMSecsSinceEpoch();
    for (int i = 1; i <= 5; ++i)
        QCOMPARE(store.add(item("n", 150, ItemKind::Log, "rec,\"" + QByteArray::number(i),
                                t0 + i * 60000),
                           {"mqtt"}),
                 i);
    QVERIFY(store.markSent("mqtt", {1}));
    Run csv = runGateway({"export", "--data", dir.path(), "--since", "4"});
    QCOMPARE(csv.code, 0);
    QCOMPARE(
        csv.out,
        QByteArray(
            "seq,received,bus,address,kind,record,record_hex,sinks\r\n"
            "4,2026-05-01T12:04:00.000Z,n,150,log,\"rec,\"\"4\",7265632C2234,mqtt=pending\r\n"
            "5,2026-05-01T12:05:00.000Z,n,150,log,\"rec,\"\"5\",7265632C2235,mqtt=pending\r\n"));
    Run json = runGateway({"export", "--data", dir.path(), "--since", "2026-05-01T14:02:00+02:00",
                           "--format", "json"});
    QCOMPARE(json.code, 0);
    const QList<QByteArray> rows = json.out.trimmed().split('\n');
    QCOMPARE(rows.size(), 4);
    QCOMPARE(QJsonDocument::fromJson(rows[0])["seq"].toInteger(), 2);
    QCOMPARE(QJsonDocument::fromJson(rows[0])["record"].toString(), QStringLiteral("rec,\"2"));
    Run all = runGateway({"export", "--data", dir.path(), "--format", "json"});
    QCOMPARE(all.out.count('\n'), 5);
    QVERIFY(all.out.startsWith(
        R"({"address":150,"bus":"n","kind":"log","received":"2026-05-01T12:01:00.000Z")"));
    QVERIFY(all.out.contains(R"("sinks":"mqtt=sent")"));
}

void TestGatewayStore::exportErrors_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("words");
    QTest::newRow("no data") << QStringList{"export"} << 64 << "--data";
    QTest::newRow("bad format") << QStringList{"export", "--data", "/tmp", "--format", "xml"} << 64
                                << "xml";
    QTest::newRow("bad since") << QStringList{"export", "--data", "/tmp", "--since", "soon"} << 64
                               << "soon";
    QTest::newRow("no store") << QStringList{"export", "--data", "/nonexistent/korvel"} << 65
                              << "no store";
}

void TestGatewayStore::exportErrors() {
    QFETCH(QStringList, args);
    QFETCH(int, code);
    QFETCH(QString, words);
    const Run r = runGateway(args);
    QCOMPARE(r.code, code);
    QVERIFY2(r.err.contains(words.toUtf8()), r.err.constData());
    QVERIFY(r.out.isEmpty());
}

// A bad config file: its name and line, exit 65, nothing started.
void TestGatewayStore::badConfig() {
    QTemporaryDir dir;
    const QString path = dir.path() + "/bad.ini";
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("[gateway]\ndata = /tmp/x\n\n[bus1]\nport = /dev/null\nspeed = 9601\n");
    f.close();
    Run r = runGateway({"--config", path});
    QCOMPARE(r.code, 65);
    QVERIFY2(r.err.contains((path + ":6: speed").toUtf8()), r.err.constData());
    r = runGateway({"--config", dir.path() + "/missing.ini"});
    QCOMPARE(r.code, 65);
    r = runGateway({"-p", "/dev/null", "--data", dir.path()});
    QCOMPARE(r.code, 64);
    QVERIFY2(r.err.contains("--addresses"), r.err.constData());
}

// Without a broker the gateway stores; SIGTERM ends it with everything stored, exit 0.
void TestGatewayStore::storeOnlyRun() {
    QTemporaryDir dir;
    Sim sim;
    QVERIFY(sim.start({"--address", "150"}));
    QCOMPARE(sim.control("logs 30").trimmed(), QByteArray("ok"));
    GatewayRun gateway;
    QVERIFY(gateway.start({"-p", sim.name(), "--addresses", "150", "--interval", "0", "--data",
                           dir.path() + "/data", "--name", "solo"}));
    // The terminal's log memory empties: every record acknowledged after it was stored.
    QTRY_VERIFY_WITH_TIMEOUT(sim.control("state").contains(" logs=0 "), 20000);
    gateway.kill(SIGTERM);
    QVERIFY(gateway.waitForEnd(10000));
    QCOMPARE(gateway.exitCode(), 0);
    const Run r = runGateway({"export", "--data", dir.path() + "/data", "--format", "json"});
    const QList<QByteArray> rows = r.out.trimmed().split('\n');
    QCOMPARE(rows.size(), 30);
    for (int i = 0; i < 30; ++i) {
        const QJsonObject o = QJsonDocument::fromJson(rows[i]).object();
        QCOMPARE(o["seq"].toInteger(), i + 1);
        QVERIFY2(o["record"].toString().endsWith(
                     QString::number(i + 1, 16).toUpper().rightJustified(8, u'0')),
                 rows[i].constData());
        QCOMPARE(o["sinks"].toString(), QString());
    }
}

// Four buses open the store of a fresh folder at the same moment, each in its thread: none of
// them may find it locked (SQLite does not wait for the lock that switching to WAL takes).
void TestGatewayStore::busesOpenTogether() {
    QTemporaryDir dir;
    const QString config = missingPortsConfig(dir, 4);
    QVERIFY(!config.isEmpty());
    for (int run = 0; run < 40; ++run) {
        GatewayRun gateway;
        QVERIFY(gateway.start(
            {"--config", config, "--data", dir.filePath(QStringLiteral("data%1").arg(run))}));
        // Each bus reports its missing port once it has its store: all four running.
        QTRY_VERIFY2_WITH_TIMEOUT(
            gateway.err().count(": no such device; trying again") == 4 || !gateway.running(),
            gateway.err().constData(), 10000);
        QVERIFY2(gateway.running(), gateway.err().constData());
        gateway.kill(SIGTERM);
        QVERIFY(gateway.waitForEnd(10000));
        QCOMPARE(gateway.exitCode(), 0);
    }
}

void TestGatewayStore::privateFiles_data() {
    QTest::addColumn<int>("mask");  // the umask the store is made under
    QTest::addColumn<int>("left");  // the mode its files are given before it is opened again
    QTest::newRow("made under umask 000") << 0000 << 0;
    QTest::newRow("made under umask 022") << 0022 << 0;
    QTest::newRow("left 0644 by an older run") << 0022 << 0644;
    QTest::newRow("left 0660 by an older run") << 0022 << 0660;
    QTest::newRow("left 0604 by an older run") << 0022 << 0604;
    QTest::newRow("already 0600") << 0022 << 0600;
}

// The store's folder is 0700 and its files (the database, -wal and -shm) 0600 whatever the
// umask; files left wider are narrowed when the store is opened again.
void TestGatewayStore::privateFiles() {
    QFETCH(int, mask);
    QFETCH(int, left);
    QTemporaryDir dir;
    const QString data = dir.filePath("data");
    const QString db = Store::fileName(data);
    const mode_t before = ::umask(mode_t(mask));
    Store a, b;
    const bool opened = a.open(data) && a.add(item("n", 150, ItemKind::Log, "r1"), {"mqtt"}) == 1;
    ::umask(before);
    QVERIFY2(opened, qPrintable(a.error()));
    if (left != 0) {
        for (const char* suffix : {"", "-wal", "-shm"})
            QVERIFY(::chmod(QFile::encodeName(db + suffix).constData(), mode_t(left)) == 0);
        QVERIFY2(b.open(data), qPrintable(b.error()));
        QCOMPARE(b.add(item("n", 150, ItemKind::Log, "r2"), {"mqtt"}), 2);
    }
    QCOMPARE(modeOf(data), QStringLiteral("0700"));
    for (const char* suffix : {"", "-wal", "-shm"})
        QCOMPARE(modeOf(db + suffix), QStringLiteral("0600"));
}

// The gateway started on a store an older run left 0644 narrows it and says so once, although
// each of its buses opens the store.
void TestGatewayStore::widerStoreTightenedOnce() {
    QTemporaryDir dir;
    const QString data = dir.filePath("data");
    {
        Store s;
        QVERIFY2(s.open(data), qPrintable(s.error()));
        QCOMPARE(s.add(item("n", 150, ItemKind::Log, "r1"), {}), 1);
    }
    const QByteArray db = QFile::encodeName(Store::fileName(data));
    QVERIFY(::chmod(db.constData(), 0644) == 0);
    const QString config = missingPortsConfig(dir, 3);
    QVERIFY(!config.isEmpty());
    GatewayRun gateway;
    QVERIFY(gateway.start({"--config", config, "--data", data}));
    QTRY_VERIFY2_WITH_TIMEOUT(
        gateway.err().count(": no such device; trying again") == 3 || !gateway.running(),
        gateway.err().constData(), 10000);
    QCOMPARE(gateway.err().count(db + ": the store was open to others (mode 0644): its files "
                                      "made 0600\n"),
             1);
    for (const char* suffix : {"", "-wal", "-shm"})
        QCOMPARE(modeOf(QFile::decodeName(db + suffix)), QStringLiteral("0600"));
    gateway.kill(SIGTERM);
    QVERIFY(gateway.waitForEnd(10000));
    QCOMPARE(gateway.exitCode(), 0);
}

QTEST_GUILESS_MAIN(TestGatewayStore)
#include "tst_gateway_store.moc"
