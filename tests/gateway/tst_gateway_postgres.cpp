#include <QDate>
#include <QRegularExpression>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTest>

#include "gateway/PostgresSchema.h"
#include "protocol/RequestPlan.h"
#include "tests/gateway/PostgresFixture.h"

using namespace korvel::gwtest;
using korvel::gateway::PostgresSchema;

namespace {

bool writeFile(const QString& name, const QByteArray& bytes, int mode = 0600) {
    QFile f(name);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size()) return false;
    f.close();
    return ::chmod(QFile::encodeName(name).constData(), mode_t(mode)) == 0;
}

// The fenced ```sql blocks of docs/gateway.md, in order.
QStringList documentedQueries() {
    QFile f(qEnvironmentVariable("KORVEL_SOURCE_DIR") + QStringLiteral("/docs/gateway.md"));
    if (!f.open(QIODevice::ReadOnly)) return {};
    static const QRegularExpression block(QStringLiteral("```sql\\n(.*?)```"),
                                          QRegularExpression::DotMatchesEverythingOption);
    QStringList queries;
    auto it = block.globalMatch(QString::fromUtf8(f.readAll()));
    while (it.hasNext()) queries << it.next().captured(1).trimmed();
    return queries;
}

}  // namespace

// The central store against a real PostgreSQL 15: several gateways in one database, kills, an
// outage of the database, every item there exactly once; what is refused and why.
class TestGatewayPostgres : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void refusedPasswords_data();
    void refusedPasswords();
    void passwordNotFromEnvironment();
    void loginRefusedThenLetIn();
    void newerSchemaRefused();
    void severalStartAtOnce();
    void databaseLaterThanGateway();
    void twoGatewaysKillAndOutage();
    void wipedStoreKeepsItsNewItems();
    void turkishTextDecoded();
    void repeatedInsertsAreHarmless();
    void backlogByCopy();
    void frozenServerDoesNotHoldTheStop();
    void besideTheBroker();
    void clockSuspectOnAnOlderTable();

private:
    QStringList gatewayArgs(const QString& name, const Sim& sim, const QString& data,
                            const QString& db = QStringLiteral("korvel")) const;
    // korvel_items of one gateway: seq|bus|address|kind|record hex|record_text|body|store_id.
    QList<QStringList> rowsOf(const QString& gateway);
    int countOf(const QString& gateway);
    void checkAgainstStore(const QString& name, const QString& data, int total,
                           QMap<int, QStringList>* logs);
    void checkDocumentedQueries();

    QTemporaryDir m_dir;
    Postgres m_pg;
    QString m_passwordFile;
};

void TestGatewayPostgres::initTestCase() {
    if (!Postgres::available())
        QSKIP(
            "PostgreSQL 15's server programs are not installed (apt-get install postgresql-15): "
            "the central store's tests need a real server");
    QVERIFY(m_dir.isValid());
    QString why;
    QVERIFY2(m_pg.init(m_dir.path(), &why), qPrintable(why));
    m_passwordFile = m_dir.path() + QStringLiteral("/db.password");
    QVERIFY(writeFile(m_passwordFile, Postgres::gatewayPassword() + "\n"));
}

QStringList TestGatewayPostgres::gatewayArgs(const QString& name, const Sim& sim,
                                             const QString& data, const QString& db) const {
    return {"-p",
            sim.name(),
            "--addresses",
            "150,151",
            "--interval",
            "10",
            "--data",
            data,
            "--name",
            name,
            "--postgres",
            m_pg.conninfo(db),
            "--postgres-password-file",
            m_passwordFile};
}

QList<QStringList> TestGatewayPostgres::rowsOf(const QString& gateway) {
    return m_pg
        .query("korvel",
               "SELECT seq, bus, address, kind, upper(encode(record, 'hex')), record_text, body, "
               "store_id FROM korvel_items WHERE gateway = $1 ORDER BY store_id, seq",
               {gateway})
        .value_or(QList<QStringList>{});
}

int TestGatewayPostgres::countOf(const QString& gateway) {
    const auto rows =
        m_pg.query("korvel", "SELECT count(*) FROM korvel_items WHERE gateway = $1", {gateway});
    return rows && !rows->isEmpty() ? rows->first().first().toInt() : -1;
}

void TestGatewayPostgres::refusedPasswords_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("config");  // the [gateway] group's extra line, or none
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("words");
    QTest::newRow("key and value") << QStringList{"--postgres", "host=127.0.0.1 password=Sekrit1"}
                                   << QByteArray() << 64 << "--postgres: holds a password";
    QTest::newRow("in the URL") << QStringList{"--postgres", "postgresql://gw:Sekrit1@127.0.0.1/k"}
                                << QByteArray() << 64 << "--postgres: holds a password";
    QTest::newRow("unreadable, may hold one")
        << QStringList{"--postgres", "postgresql://gw:Sek%zzrit1@127.0.0.1/k"} << QByteArray() << 64
        << "not repeated";
    QTest::newRow("in the config")
        << QStringList{} << QByteArray("postgres = dbname=k password='Sekrit1'\n") << 65
        << ":3: postgres: holds a password";
    QTest::newRow("password file missing")
        << QStringList{"--postgres", "host=127.0.0.1 dbname=k", "--postgres-password-file",
                       "/nonexistent/db.password"}
        << QByteArray() << 65 << "/nonexistent/db.password";
}

// A password on the command line or in the config stops the gateway before anything runs, and
// the message never repeats it.
void TestGatewayPostgres::refusedPasswords() {
    QFETCH(QStringList, args);
    QFETCH(QByteArray, config);
    QFETCH(int, status);
    QFETCH(QString, words);
    QTemporaryDir dir;
    QStringList all{"-p", "/dev/null", "--addresses", "150", "--data", dir.path() + "/data"};
    if (!config.isEmpty()) {
        const QString file = dir.path() + "/gateway.ini";
        QVERIFY(writeFile(file, "[gateway]\nname = r1\n" + config));
        all << "--config" << file;
    }
    GatewayRun gateway;
    QVERIFY(gateway.start(all + args));
    QVERIFY(gateway.waitForEnd(10000));
    QCOMPARE(gateway.exitCode(), status);
    const QString err = QString::fromUtf8(gateway.err());
    QVERIFY2(err.contains(words), qPrintable(err));
    if (!words.contains(QStringLiteral("Sekrit1")))
        QVERIFY2(!err.contains(QStringLiteral("Sekrit1")), qPrintable(err));
}

// PGPASSWORD is not a way in: with no password file the server asks and gets none, the bus goes
// on and the items wait.
void TestGatewayPostgres::passwordNotFromEnvironment() {
    QTemporaryDir dir;
    Sim sim;
    QVERIFY(sim.start({"--address", "150", "--address", "151"}));
    qputenv("PGPASSWORD", Postgres::gatewayPassword());
    qputenv("PGPASSFILE", QFile::encodeName(dir.path() + "/none"));
    GatewayRun gateway;
    const bool started =
        gateway.start({"-p", sim.name(), "--addresses", "150,151", "--data", dir.path() + "/data",
                       "--name", "env1", "--postgres", m_pg.conninfo()});
    qunsetenv("PGPASSWORD");
    qunsetenv("PGPASSFILE");
    QVERIFY(started);
    const QByteArray wanted = "database wants a password for user gateway and none was given: ";
    QTRY_VERIFY_WITH_TIMEOUT(gateway.err().contains(wanted), 15000);
    QVERIFY2(gateway.err().contains("no password supplied"), gateway.err().constData());
    QCOMPARE(sim.control("@150 logs 3").trimmed(), QByteArray("ok"));
    QTRY_COMPARE_WITH_TIMEOUT(exported(dir.path() + "/data").size(), 3, 10000);
    gateway.kill(SIGTERM);
    QVERIFY(gateway.waitForEnd(15000));
    QCOMPARE(gateway.exitCode(), 0);
    QCOMPARE(gateway.err().count(wanted), 1);
    QVERIFY2(!gateway.err().contains("database lost: "), gateway.err().constData());
    // Nothing reached the database: not even the tables were made.
    const auto tables = m_pg.query("korvel", "SELECT to_regclass('korvel_items') IS NULL");
    QVERIFY(tables);
    QCOMPARE(tables->value(0), QStringList{"t"});
}

// A password the server refuses: said once, in words, naming the user and never the password;
// tried again less and less often; /healthz 503 meanwhile, as the refusal will not mend by
// itself. Once the role takes that password the next try gets in, said once, and /healthz is 200.
void TestGatewayPostgres::loginRefusedThenLetIn() {
    QString error;
    QVERIFY2(m_pg.exec("postgres", "CREATE ROLE latecomer LOGIN PASSWORD 'not-the-one-in-the-file'",
                       &error),
             qPrintable(error));
    QVERIFY2(m_pg.exec("postgres", "CREATE DATABASE refusing OWNER latecomer", &error),
             qPrintable(error));
    const QByteArray password = "Wr0ng-But-Soon-Right";
    const QString file = m_dir.path() + QStringLiteral("/latecomer.password");
    QVERIFY(writeFile(file, password + "\n"));
    QTemporaryDir dir;
    Sim sim;
    QVERIFY(sim.start({"--address", "150", "--address", "151"}));
    const quint16 http = freePort();
    GatewayRun gateway;
    QVERIFY(gateway.start(
        {"-p", sim.name(), "--addresses", "150,151", "--data", dir.path() + "/data", "--name",
         "lc1", "--http", QStringLiteral("127.0.0.1:%1").arg(http), "--postgres",
         QStringLiteral("host=127.0.0.1 port=%1 dbname=refusing user=latecomer").arg(m_pg.port()),
         "--postgres-password-file", file}));
    const QByteArray refused = "database refused the login of user latecomer: ";
    QTRY_VERIFY2_WITH_TIMEOUT(gateway.err().contains(refused), gateway.err().constData(), 15000);
    QVERIFY2(gateway.err().contains(R"(password authentication failed for user "latecomer")"),
             gateway.err().constData());
    QTRY_VERIFY2_WITH_TIMEOUT(httpGet(http, "/healthz").body.contains("postgres: " + refused),
                              httpGet(http, "/healthz").body.constData(), 10000);
    QCOMPARE(httpGet(http, "/healthz").status, 503);
    QCOMPARE(sim.control("@150 logs 3").trimmed(), QByteArray("ok"));
    QTRY_COMPARE_WITH_TIMEOUT(exported(dir.path() + "/data").size(), 3, 10000);

    QVERIFY2(m_pg.exec("postgres", "ALTER ROLE latecomer PASSWORD '" + password + "'", &error),
             qPrintable(error));
    QTRY_VERIFY2_WITH_TIMEOUT(gateway.err().contains("database back"), gateway.err().constData(),
                              40000);
    QTRY_COMPARE_WITH_TIMEOUT(m_pg.query("refusing", "SELECT count(*) FROM korvel_items")
                                  .value_or(QList<QStringList>{})
                                  .value(0)
                                  .value(0),
                              QStringLiteral("3"), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(httpGet(http, "/healthz").status, 200, 10000);
    gateway.kill(SIGTERM);
    QVERIFY(gateway.waitForEnd(15000));
    QCOMPARE(gateway.exitCode(), 0);
    QCOMPARE(gateway.err().count(refused), 1);
    QCOMPARE(gateway.err().count("database back"), 1);
    QVERIFY2(!gateway.err().contains("database lost"), gateway.err().constData());
    QVERIFY2(!gateway.err().contains(password), gateway.err().constData());
}

// A database made by a newer gateway is left alone, with a clear message; the bus goes on and
// the items wait in the store.
void TestGatewayPostgres::newerSchemaRefused() {
    const int kNewer = PostgresSchema::kVersion + 1;
    QString error;
    QVERIFY2(m_pg.exec("postgres", "CREATE DATABASE newer OWNER gateway", &error),
             qPrintable(error));
    QVERIFY2(m_pg.exec("newer",
                       "SET ROLE gateway; CREATE TABLE korvel_schema(version integer NOT NULL); "
                       "INSERT INTO korvel_schema VALUES (" +
                           QString::number(kNewer) + ")",
                       &error),
             qPrintable(error));
    QTemporaryDir dir;
    Sim sim;
    QVERIFY(sim.start({"--address", "150", "--address", "151"}));
    GatewayRun gateway;
    QVERIFY(gateway.start(gatewayArgs("n1", sim, dir.path() + "/data", "newer")));
    QTRY_VERIFY_WITH_TIMEOUT(gateway.err().contains("database refused: "), 15000);
    QVERIFY2(gateway.err().contains(QStringLiteral("its schema is version %1, newer than this "
                                                   "korvel-gateway knows (%2); upgrade "
                                                   "korvel-gateway")
                                        .arg(kNewer)
                                        .arg(PostgresSchema::kVersion)
                                        .toUtf8()),
             gateway.err().constData());
    QCOMPARE(sim.control("@151 logs 4").trimmed(), QByteArray("ok"));
    QTRY_COMPARE_WITH_TIMEOUT(exported(dir.path() + "/data").size(), 4, 10000);
    for (const QJsonObject& o : exported(dir.path() + "/data"))
        QCOMPARE(o["sinks"].toString(), QStringLiteral("postgres=pending"));
    gateway.kill(SIGTERM);
    QVERIFY(gateway.waitForEnd(15000));
    QCOMPARE(gateway.exitCode(), 0);
    QCOMPARE(gateway.err().count("database refused: "), 1);
    const auto left = m_pg.query("newer",
                                 "SELECT (SELECT max(version) FROM korvel_schema), "
                                 "to_regclass('korvel_items') IS NULL");
    QVERIFY(left);
    QCOMPARE(left->value(0), (QStringList{QString::number(kNewer), "t"}));
}

// Gateways started at once on an empty database take turns at making the schema: each
// connects, none is refused, and the version is written once.
void TestGatewayPostgres::severalStartAtOnce() {
    QString error;
    QVERIFY2(m_pg.exec("postgres", "CREATE DATABASE together OWNER gateway", &error),
             qPrintable(error));
    QTemporaryDir dir;
    std::vector<std::unique_ptr<GatewayRun>> gateways;
    for (int i = 0; i < 4; ++i) {
        gateways.push_back(std::make_unique<GatewayRun>());
        // A serial server that is not there: the bus waits for it, the database sink does not.
        QVERIFY(gateways.back()->start(
            {"-p", "tcp://127.0.0.1:9", "--addresses", "150", "--data",
             dir.path() + QStringLiteral("/%1").arg(i), "--name", QStringLiteral("s%1").arg(i),
             "--postgres", m_pg.conninfo("together"), "--postgres-password-file", m_passwordFile}));
    }
    for (auto& g : gateways) {
        QTRY_VERIFY_WITH_TIMEOUT(g->err().contains("database"), 15000);
        QVERIFY2(g->err().contains("database: connected"), g->err().constData());
        QVERIFY2(!g->err().contains("database refused") && !g->err().contains("database lost"),
                 g->err().constData());
        g->kill(SIGTERM);
        QVERIFY(g->waitForEnd(15000));
        QCOMPARE(g->exitCode(), 0);
    }
    const auto versions = m_pg.query("together", "SELECT version FROM korvel_schema");
    QVERIFY(versions);
    QCOMPARE(*versions, QList<QStringList>{QStringList{QString::number(PostgresSchema::kVersion)}});
}

// A database that is not there at the start: the gateway says so once, stores, and delivers
// what waited as soon as the database is made.
void TestGatewayPostgres::databaseLaterThanGateway() {
    QTemporaryDir dir;
    Sim sim;
    QVERIFY(sim.start({"--address", "150", "--address", "151"}));
    GatewayRun gateway;
    QVERIFY(gateway.start(gatewayArgs("l1", sim, dir.path() + "/data", "later")));
    QTRY_VERIFY_WITH_TIMEOUT(gateway.err().contains("database lost: "), 15000);
    QVERIFY2(gateway.err().contains("\"later\" does not exist"), gateway.err().constData());
    QCOMPARE(sim.control("@150 logs 30").trimmed(), QByteArray("ok"));
    QTRY_COMPARE_WITH_TIMEOUT(exported(dir.path() + "/data").size(), 30, 10000);
    QString error;
    QVERIFY2(m_pg.exec("postgres", "CREATE DATABASE later OWNER gateway", &error),
             qPrintable(error));
    QTRY_VERIFY_WITH_TIMEOUT(gateway.err().contains("database back"), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(m_pg.query("later", "SELECT count(*) FROM korvel_items")
                                  .value_or(QList<QStringList>{})
                                  .value(0)
                                  .value(0),
                              QStringLiteral("30"), 10000);
    gateway.kill(SIGTERM);
    QVERIFY(gateway.waitForEnd(15000));
    QCOMPARE(gateway.exitCode(), 0);
    QCOMPARE(gateway.err().count("database lost: "), 1);
}

// Two gateways share one database, one by its password file and one by libpq's PGPASSFILE; one
// is SIGKILLed and started again, then the database stops for 30 s while records keep coming.
// At the end every item of both local stores is in the database exactly once, and both
// documented queries run on it.
void TestGatewayPostgres::twoGatewaysKillAndOutage() {
    QTemporaryDir dir;
    const QString dataA = dir.path() + "/a", dataB = dir.path() + "/b";
    const QString passfile = dir.path() + "/pgpass";
    QVERIFY(writeFile(passfile,
                      QStringLiteral("127.0.0.1:%1:korvel:gateway:").arg(m_pg.port()).toUtf8() +
                          Postgres::gatewayPassword() + "\n"));
    Sim simA, simB;
    QVERIFY(simA.start({"--address", "150", "--address", "151"}));
    QVERIFY(simB.start({"--address", "150", "--address", "151"}));
    QStringList argsB = gatewayArgs("gb", simB, dataB);
    argsB.removeLast();  // --postgres-password-file: this one reads PGPASSFILE
    argsB.removeLast();
    GatewayRun a;
    auto b = std::make_unique<GatewayRun>();
    QVERIFY(a.start(gatewayArgs("ga", simA, dataA)));
    qputenv("PGPASSFILE", QFile::encodeName(passfile));
    QVERIFY(b->start(argsB));
    QTRY_VERIFY_WITH_TIMEOUT(
        a.err().contains("database: connected") && b->err().contains("database: connected"), 15000);

    QCOMPARE(simA.control("@150 logs 100").trimmed(), QByteArray("ok"));
    QCOMPARE(simA.control("@151 logs 100").trimmed(), QByteArray("ok"));
    QCOMPARE(simA.control("@150 card 0A0B0C0D").trimmed(), QByteArray("ok"));
    QCOMPARE(simA.control("@151 key 4151").trimmed(), QByteArray("ok"));
    QCOMPARE(simB.control("@150 logs 200").trimmed(), QByteArray("ok"));
    // gb is killed while its records are being taken and copied, and started again.
    QTRY_VERIFY2_WITH_TIMEOUT(countOf("gb") >= 20, b->err().constData(), 20000);
    b->kill(SIGKILL);
    b = std::make_unique<GatewayRun>();
    QVERIFY(b->start(argsB));
    QTRY_VERIFY_WITH_TIMEOUT(simB.control("@150 state").contains(" logs=0 "), 30000);

    m_pg.stop();
    QTRY_VERIFY_WITH_TIMEOUT(a.err().contains("database lost: "), 5000);
    // The buses go on: each batch is taken from the terminals while the database is away.
    const int batches = feedLogsFor({{&simA, 151}, {&simB, 151}}, 30000);
    QVERIFY(batches > 0);
    QTRY_VERIFY_WITH_TIMEOUT(b->err().contains("database lost: "), 5000);
    QVERIFY(m_pg.start());
    QCOMPARE(simB.control("@150 card 0A0B0C0E").trimmed(), QByteArray("ok"));

    // 100 + 100 + 10 per batch logs, a card with its log record and a keypad code on ga;
    // 200 + 10 per batch logs and a card with its log record on gb.
    const int totalA = 200 + 10 * batches + 3, totalB = 200 + 10 * batches + 2;
    QTRY_VERIFY_WITH_TIMEOUT(countOf("ga") >= totalA && countOf("gb") >= totalB, 30000);
    QTRY_VERIFY_WITH_TIMEOUT(
        a.err().contains("database back") && b->err().contains("database back"), 5000);
    for (GatewayRun* g : {&a, b.get()}) {
        g->kill(SIGTERM);
        QVERIFY(g->waitForEnd(15000));
        QCOMPARE(g->exitCode(), 0);
        QCOMPARE(g->err().count("database lost: "), 1);
        QCOMPARE(g->err().count("database back"), 1);
    }
    qunsetenv("PGPASSFILE");
    QVERIFY2(!a.err().contains(Postgres::gatewayPassword()), a.err().constData());

    // The database against each local store: the same items, each exactly once; the log
    // records per terminal as the simulators made them.
    QMap<int, QStringList> logs;
    checkAgainstStore("ga", dataA, totalA, &logs);
    if (QTest::currentTestFailed()) return;
    QVERIFY(countsUp(logs[150], 1, 100));
    QVERIFY(countsUp(logs[151], 1, 100 + 10 * batches));
    checkAgainstStore("gb", dataB, totalB, &logs);
    if (QTest::currentTestFailed()) return;
    QVERIFY(countsUp(logs[150], 1, 200));
    QVERIFY(countsUp(logs[151], 1, 10 * batches));
    checkDocumentedQueries();
}

void TestGatewayPostgres::checkAgainstStore(const QString& name, const QString& data, int total,
                                            QMap<int, QStringList>* logs) {
    const QList<QJsonObject> local = exported(data);
    const QList<QStringList> rows = rowsOf(name);
    QCOMPARE(local.size(), total);
    QCOMPARE(rows.size(), total);
    QSet<QString> storeIds;
    logs->clear();
    for (qsizetype i = 0; i < rows.size(); ++i) {
        const QJsonObject& o = local[i];
        const QStringList& r = rows[i];
        QCOMPARE(o["sinks"].toString(), QStringLiteral("postgres=sent"));
        QCOMPARE(r[0], QString::number(o["seq"].toInteger()));
        QCOMPARE(r[1], QStringLiteral("bus1"));
        QCOMPARE(r[2], QString::number(o["address"].toInt()));
        QCOMPARE(r[3], o["kind"].toString());
        QCOMPARE(r[4], o["record_hex"].toString());
        QCOMPARE(r[5], o["record"].toString());
        QCOMPARE(r[6].isNull(), r[3] == QLatin1String("log"));
        if (!r[6].isNull()) QCOMPARE(r[6], o["record"].toString());
        // The log records "logs N" made; a card's own log record holds its id.
        if (r[3] == QLatin1String("log") && !r[5].contains(QStringLiteral("0A0B0C0")))
            (*logs)[r[2].toInt()] << r[5];
        storeIds.insert(r[7]);
    }
    QCOMPARE(storeIds.size(), 1);  // a gateway killed and started again keeps its identity
}

// The documented queries run through psql exactly as docs/gateway.md writes them: the last
// event of every terminal on the rows as they are; then a day's records of one terminal, once
// ga's rows were moved to the documented gateway and day (hall-a, 2026-05-01) by whole days.
void TestGatewayPostgres::checkDocumentedQueries() {
    const QStringList queries = documentedQueries();
    QCOMPARE(queries.size(), 2);
    QString error;
    QList<QStringList> last;
    QVERIFY2(m_pg.psql("korvel", queries[1].toUtf8(), &last, &error), qPrintable(error));
    QStringList summary;
    for (const QStringList& row : last) summary << row.mid(0, 3).join(u'/') + u' ' + row.value(5);
    QCOMPARE(summary,
             (QStringList{"ga/bus1/150 0A0B0C0D", "ga/bus1/151 4151", "gb/bus1/150 0A0B0C0E"}));

    QVERIFY2(m_pg.exec("korvel",
                       "UPDATE korvel_items SET gateway = 'hall-a', received = received - "
                       "(current_date - date '2026-05-01') * interval '1 day' WHERE gateway = 'ga'",
                       &error),
             qPrintable(error));
    QList<QStringList> day;
    QVERIFY2(m_pg.psql("korvel", queries[0].toUtf8(), &day, &error), qPrintable(error));
    QCOMPARE(day.size(), 102);  // 100 logs, the card and its log record
    int cards = 0;
    for (qsizetype i = 0; i < day.size(); ++i) {
        const QStringList& row = day[i];  // received, kind, body, record_text
        QCOMPARE(row.size(), 4);
        QVERIFY2(row[0].startsWith(QStringLiteral("2026-05-01 ")), qPrintable(row.join(u' ')));
        if (i > 0) QVERIFY2(day[i - 1][0] <= row[0], qPrintable(row.join(u' ')));
        if (row[1] == QLatin1String("card")) {
            ++cards;
            QCOMPARE(row[2], QStringLiteral("0A0B0C0D"));
        } else {
            QCOMPARE(row[1], QStringLiteral("log"));
            QCOMPARE(row[2], QString());
        }
    }
    QCOMPARE(cards, 1);
}

// A store wiped and made again starts its seqs at 1 under a new identity: its new items reach
// the database beside the old ones instead of being taken for repeats.
void TestGatewayPostgres::wipedStoreKeepsItsNewItems() {
    QTemporaryDir dir;
    Sim sim;
    QVERIFY(sim.start({"--address", "150", "--address", "151"}));
    const QString data = dir.path() + "/data";
    for (int run = 1; run <= 2; ++run) {
        GatewayRun gateway;
        QVERIFY(gateway.start(gatewayArgs("w1", sim, data)));
        QCOMPARE(sim.control("@150 logs 5").trimmed(), QByteArray("ok"));
        QTRY_COMPARE_WITH_TIMEOUT(countOf("w1"), 5 * run, 15000);
        gateway.kill(SIGTERM);
        QVERIFY(gateway.waitForEnd(15000));
        QCOMPARE(gateway.exitCode(), 0);
        QVERIFY(QDir(data).removeRecursively());
    }
    const auto rows =
        m_pg.query("korvel",
                   "SELECT count(DISTINCT store_id), min(seq), max(seq) FROM korvel_items WHERE "
                   "gateway = 'w1'");
    QVERIFY(rows);
    QCOMPARE(rows->value(0), (QStringList{"2", "1", "5"}));
}

// The terminal's bytes are Windows-1254: the row keeps them as they came and their text as
// UTF-8, for events in the body too.
void TestGatewayPostgres::turkishTextDecoded() {
    QTemporaryDir dir;
    Sim sim;
    QVERIFY(sim.start({"--address", "150", "--address", "151"}));
    GatewayRun gateway;
    QVERIFY(gateway.start(gatewayArgs("tr1", sim, dir.path() + "/data")));
    QCOMPARE(sim.control("@150 log ÇAĞRI ŞİŞLİ ığüö").trimmed(), QByteArray("ok"));
    QCOMPARE(sim.control("@151 key 1907").trimmed(), QByteArray("ok"));
    QTRY_COMPARE_WITH_TIMEOUT(countOf("tr1"), 2, 15000);
    gateway.kill(SIGTERM);
    QVERIFY(gateway.waitForEnd(15000));
    const auto rows = m_pg.query("korvel",
                                 "SELECT kind, upper(encode(record, 'hex')), record_text, body "
                                 "FROM korvel_items WHERE gateway = 'tr1' ORDER BY address");
    QVERIFY(rows);
    QCOMPARE(rows->value(0), (QStringList{"log", "C741D0524920DEDDDE4CDD20FDF0FCF6",
                                          QStringLiteral("ÇAĞRI ŞİŞLİ ığüö"), QString()}));
    QCOMPARE(rows->value(1), (QStringList{"keypad", "31393037", "1907", "1907"}));
}

// A crash between the database's commit and the local store's mark leaves items pending that
// are already in the database: they go again at the next start, meet the unique key, and are
// marked sent; nothing doubles and nothing sticks.
void TestGatewayPostgres::repeatedInsertsAreHarmless() {
    QTemporaryDir dir;
    Sim sim;
    QVERIFY(sim.start({"--address", "150", "--address", "151"}));
    const QString data = dir.path() + "/data";
    {
        GatewayRun gateway;
        QVERIFY(gateway.start(gatewayArgs("r1", sim, data)));
        QCOMPARE(sim.control("@150 logs 40").trimmed(), QByteArray("ok"));
        QTRY_COMPARE_WITH_TIMEOUT(countOf("r1"), 40, 15000);
        gateway.kill(SIGTERM);
        QVERIFY(gateway.waitForEnd(15000));
    }
    {
        // The state such a crash leaves: the last 25 copied but still pending.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), "crash");
        db.setDatabaseName(data + "/korvel.db");
        QVERIFY(db.open());
        QSqlQuery q(db);
        QVERIFY(
            q.exec("UPDATE outbox SET state = 'pending' WHERE sink = 'postgres' AND seq > "
                   "(SELECT max(seq) - 25 FROM outbox)"));
        QCOMPARE(q.numRowsAffected(), 25);
    }
    QSqlDatabase::removeDatabase("crash");
    GatewayRun gateway;
    QVERIFY(gateway.start(gatewayArgs("r1", sim, data)));
    QTRY_VERIFY_WITH_TIMEOUT(exported(data).last()["sinks"] == QLatin1String("postgres=sent"),
                             15000);
    QCOMPARE(sim.control("@151 logs 5").trimmed(), QByteArray("ok"));
    QTRY_COMPARE_WITH_TIMEOUT(countOf("r1"), 45, 15000);
    gateway.kill(SIGTERM);
    QVERIFY(gateway.waitForEnd(15000));
    QVERIFY2(!gateway.err().contains("database refused"), gateway.err().constData());
    for (const QJsonObject& o : exported(data))
        QCOMPARE(o["sinks"].toString(), QStringLiteral("postgres=sent"));
}

// A backlog goes by COPY, in one transaction: held up between its copy and its insert (a lock
// on the table), the database stops; the transaction is rolled back and done again once the
// database is back. Every item is there once, in seq order, awkward text as it was. Then a
// repeat after a crash (its last 1200 items still pending locally) doubles nothing.
void TestGatewayPostgres::backlogByCopy() {
    QTemporaryDir dir;
    Sim sim;
    QVERIFY(sim.start({"--address", "150", "--address", "151"}));
    const QString data = dir.path() + "/data";
    auto gateway = std::make_unique<GatewayRun>();
    QVERIFY(gateway->start(gatewayArgs("cp1", sim, data)));
    QTRY_VERIFY_WITH_TIMEOUT(gateway->err().contains("database: connected"), 15000);
    // The gateway kept out while the backlog builds up: its login refused, its session ended.
    struct LetIn {
        Postgres& pg;
        ~LetIn() { pg.exec("postgres", "ALTER ROLE gateway LOGIN"); }
    } letIn{m_pg};
    QVERIFY(m_pg.exec("postgres", "ALTER ROLE gateway NOLOGIN"));
    QVERIFY(m_pg.exec("postgres", "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE "
                                  "usename = 'gateway'"));
    QTRY_VERIFY_WITH_TIMEOUT(gateway->err().contains("database lost: "), 10000);
    QCOMPARE(sim.control("@151 log C:\\yol\\ ÇAĞRI ığ").trimmed(), QByteArray("ok"));
    QCOMPARE(sim.control("@150 logs 1500").trimmed(), QByteArray("ok"));
    QTRY_VERIFY_WITH_TIMEOUT(sim.control("@150 state").contains(" logs=0 "), 120000);

    PGconn* holder = m_pg.connect("korvel");
    PGresult* locked = PQexec(holder, "BEGIN; LOCK TABLE korvel_items IN SHARE MODE");
    QCOMPARE(PQresultStatus(locked), PGRES_COMMAND_OK);
    PQclear(locked);
    QVERIFY(m_pg.exec("postgres", "ALTER ROLE gateway LOGIN"));
    const auto waiting = [this] {
        return m_pg
            .query("korvel",
                   "SELECT count(*) FROM pg_stat_activity WHERE usename = 'gateway' AND "
                   "wait_event_type = 'Lock' AND query LIKE 'INSERT INTO korvel_items%korvel_staging%'")
            .value_or(QList<QStringList>{})
            .value(0)
            .value(0);
    };
    QTRY_COMPARE_WITH_TIMEOUT(waiting(), QStringLiteral("1"), 60000);
    m_pg.stop();
    PQfinish(holder);
    QCOMPARE(countOf("cp1"), -1);  // the server is down
    QVERIFY(m_pg.start());
    QTRY_VERIFY_WITH_TIMEOUT(exported(data).last()["sinks"] == QLatin1String("postgres=sent"),
                             60000);
    gateway->kill(SIGTERM);
    QVERIFY(gateway->waitForEnd(15000));
    QCOMPARE(gateway->exitCode(), 0);

    QMap<int, QStringList> logs;
    checkAgainstStore("cp1", data, 1501, &logs);
    if (QTest::currentTestFailed()) return;
    QVERIFY(countsUp(logs[150], 1, 1500));
    QCOMPARE(logs[151], QStringList{QStringLiteral("C:\\yol\\ ÇAĞRI ığ")});
    const auto order = [this] {
        return m_pg
            .query("korvel",
                   "SELECT count(DISTINCT xmin::text), count(*) FILTER (WHERE id < prev) FROM "
                   "(SELECT xmin, id, lag(id) OVER (ORDER BY store_id, seq) AS prev FROM "
                   "korvel_items WHERE gateway = 'cp1') AS rows")
            .value_or(QList<QStringList>{})
            .value(0);
    };
    // One transaction (a copy, not three batches), the ids rising with the seqs.
    QCOMPARE(order(), (QStringList{"1", "0"}));

    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), "copied");
        db.setDatabaseName(data + "/korvel.db");
        QVERIFY(db.open());
        QSqlQuery q(db);
        QVERIFY(
            q.exec("UPDATE outbox SET state = 'pending' WHERE sink = 'postgres' AND seq > "
                   "(SELECT max(seq) - 1200 FROM outbox)"));
        QCOMPARE(q.numRowsAffected(), 1200);
    }
    QSqlDatabase::removeDatabase("copied");
    gateway = std::make_unique<GatewayRun>();
    QVERIFY(gateway->start(gatewayArgs("cp1", sim, data)));
    QTRY_VERIFY_WITH_TIMEOUT(exported(data).last()["sinks"] == QLatin1String("postgres=sent"),
                             30000);
    gateway->kill(SIGTERM);
    QVERIFY(gateway->waitForEnd(15000));
    QVERIFY2(!gateway->err().contains("database refused"), gateway->err().constData());
    checkAgainstStore("cp1", data, 1501, &logs);
    if (QTest::currentTestFailed()) return;
    QCOMPARE(order(), (QStringList{"1", "0"}));
}

// A server that stops answering in the middle of an insert (its process frozen) holds neither
// the bus nor a clean stop; what it did not confirm goes again at the next start, once.
void TestGatewayPostgres::frozenServerDoesNotHoldTheStop() {
    QTemporaryDir dir;
    Sim sim;
    QVERIFY(sim.start({"--address", "150", "--address", "151"}));
    const QString data = dir.path() + "/data";
    auto gateway = std::make_unique<GatewayRun>();
    QVERIFY(gateway->start(gatewayArgs("f1", sim, data)));
    QTRY_VERIFY_WITH_TIMEOUT(gateway->err().contains("database: connected"), 15000);
    const auto backends = m_pg.query(
        "korvel", "SELECT pid FROM pg_stat_activity WHERE application_name = 'korvel-gateway'");
    QVERIFY(backends);
    QCOMPARE(backends->size(), 1);
    const pid_t backend = pid_t(backends->first().first().toInt());
    QCOMPARE(::kill(backend, SIGSTOP), 0);
    struct Thaw {
        pid_t pid;
        ~Thaw() { ::kill(pid, SIGCONT); }
    } thaw{backend};

    QCOMPARE(sim.control("@150 logs 10").trimmed(), QByteArray("ok"));
    QTRY_VERIFY_WITH_TIMEOUT(sim.control("@150 state").contains(" logs=0 "), 10000);
    gateway->kill(SIGTERM);
    QVERIFY2(gateway->waitForEnd(10000), "the stop waits for a frozen server");
    QCOMPARE(gateway->exitCode(), 0);
    const QList<QJsonObject> rows = exported(data);
    QCOMPARE(rows.size(), 10);
    for (const QJsonObject& o : rows)
        QCOMPARE(o["sinks"].toString(), QStringLiteral("postgres=pending"));

    ::kill(backend, SIGCONT);
    gateway = std::make_unique<GatewayRun>();
    QVERIFY(gateway->start(gatewayArgs("f1", sim, data)));
    QTRY_VERIFY_WITH_TIMEOUT(exported(data).last()["sinks"] == QLatin1String("postgres=sent"),
                             15000);
    QCOMPARE(countOf("f1"), 10);
    gateway->kill(SIGTERM);
    QVERIFY(gateway->waitForEnd(15000));
}

// Both sinks at once: every item reaches the broker and the database, and a clean stop waits
// for both.
void TestGatewayPostgres::besideTheBroker() {
    if (!Broker::available()) QSKIP("mosquitto and mosquitto_sub are not installed");
    QTemporaryDir dir;
    Broker broker;
    QVERIFY(broker.start(dir.path()));
    Subscriber sub;
    QVERIFY(sub.start(broker.port()));
    Sim sim;
    QVERIFY(sim.start({"--address", "150", "--address", "151"}));
    const QString data = dir.path() + "/data";
    GatewayRun gateway;
    QVERIFY(gateway.start(gatewayArgs("m1", sim, data) + QStringList{"--mqtt", broker.url()}));
    QTRY_COMPARE_WITH_TIMEOUT(sub.last("korvel/m1/state"), QByteArray("online"), 10000);
    QCOMPARE(sim.control("@150 logs 20").trimmed(), QByteArray("ok"));
    QCOMPARE(sim.control("@151 card 0A0B0C0F").trimmed(), QByteArray("ok"));
    QTRY_COMPARE_WITH_TIMEOUT(countOf("m1"), 22, 15000);
    QTRY_COMPARE_WITH_TIMEOUT(sub.on("/log").size() + sub.on("/event").size(), 22, 15000);
    gateway.kill(SIGTERM);
    QVERIFY(gateway.waitForEnd(15000));
    QCOMPARE(gateway.exitCode(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(sub.last("korvel/m1/state"), QByteArray("offline"), 5000);
    for (const QJsonObject& o : exported(data)) {
        QStringList sinks = o["sinks"].toString().split(u' ');
        sinks.sort();
        QCOMPARE(sinks, (QStringList{"mqtt=sent", "postgres=sent"}));
    }
}

// A table of version 1, rows and all, gains the clock_suspect column at the start; a log record
// whose terminal time lies a year ahead is stored and flagged, a plausible one is not.
void TestGatewayPostgres::clockSuspectOnAnOlderTable() {
    QString error;
    QVERIFY2(m_pg.exec("postgres", "CREATE DATABASE older OWNER gateway", &error),
             qPrintable(error));
    QVERIFY2(m_pg.exec("older",
                       "SET ROLE gateway; "
                       "CREATE TABLE korvel_schema(version integer NOT NULL); "
                       "INSERT INTO korvel_schema VALUES (1); "
                       "CREATE TABLE korvel_items(id bigserial PRIMARY KEY, gateway text NOT NULL, "
                       "bus text NOT NULL, address integer NOT NULL, store_id uuid NOT NULL, "
                       "seq bigint NOT NULL, kind text NOT NULL, received timestamptz NOT NULL, "
                       "record bytea NOT NULL, record_text text NOT NULL, body text, "
                       "inserted timestamptz NOT NULL DEFAULT clock_timestamp(), "
                       "UNIQUE (gateway, bus, address, store_id, seq)); "
                       "INSERT INTO korvel_items(gateway, bus, address, store_id, seq, kind, "
                       "received, record, record_text) VALUES ('before', 'bus1', 150, "
                       "gen_random_uuid(), 1, 'log', now(), 'x', 'x')",
                       &error),
             qPrintable(error));
    QTemporaryDir dir;
    Sim sim;
    QVERIFY(sim.start({"--address", "150", "--address", "151"}));
    GatewayRun gateway;
    QVERIFY(gateway.start(gatewayArgs("cs1", sim, dir.path() + "/data", "older")));
    const QDateTime now = QDateTime::currentDateTime();
    QCOMPARE(sim.control("@150 log " + korvel::protocol::clockText(now.addYears(1)) + "06ACB68E6")
                 .trimmed(),
             QByteArray("ok"));
    QCOMPARE(sim.control("@151 log " + korvel::protocol::clockText(now) + "06ACB68E6").trimmed(),
             QByteArray("ok"));
    const auto rowsNow = [this] {
        return m_pg
            .query("older",
                   "SELECT gateway, address, coalesce(clock_suspect, '-') FROM korvel_items "
                   "ORDER BY gateway, address")
            .value_or(QList<QStringList>{});
    };
    QTRY_COMPARE_WITH_TIMEOUT(rowsNow().size(), 3, 15000);
    gateway.kill(SIGTERM);
    QVERIFY(gateway.waitForEnd(15000));
    QCOMPARE(rowsNow(), (QList<QStringList>{{"before", "150", "-"},
                                            {"cs1", "150", "future"},
                                            {"cs1", "151", "-"}}));
    const auto version = m_pg.query("older", "SELECT max(version) FROM korvel_schema");
    QVERIFY(version);
    QCOMPARE(version->value(0), QStringList{QString::number(PostgresSchema::kVersion)});
}

QTEST_GUILESS_MAIN(TestGatewayPostgres)
#include "tst_gateway_postgres.moc"
