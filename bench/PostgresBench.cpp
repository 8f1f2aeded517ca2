/*
 * Builds a throw-away PostgreSQL cluster, runs korvel-gateway against a simulator while that
 * server is still down so the gateway holds a backlog, then starts the server and measures how
 * fast the backlog reaches korvel_items. The steps run in a fixed order: initdb, pick a port,
 * start the simulator and gateway, drain the simulator's logs, and only then start postgres and
 * create the gateway's database. value() opens a fresh libpq connection for each statement and
 * serves both as a readiness probe and as a query tool. The gateway's rate is compared with a COPY
 * loader's rate in a second database on the same server, and both go to the Report.
 */
#include "bench/PostgresBench.h"

#include <libpq-fe.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <cstdio>
#include <memory>

#include "bench/EventLoop.h"
#include "bench/SimProcess.h"
#include "gateway/PostgresSchema.h"

namespace korvel::bench {

namespace {

// The simulator is told to produce this many logs, and run() waits until korvel_items holds at
// least this many rows before it reads the rate.
constexpr int kRecords = 3000;
const QString kBin = QStringLiteral("/usr/lib/postgresql/15/bin");

// The server refuses root: as root it runs as the user postgres.
QStringList asServerUser() {
    // Returns a command prefix: callers start first() with mid(1) followed by the real command. As
    // non-root that runs the binary under env, unchanged; as root, setpriv switches uid, gid and
    // groups to postgres before exec.
    if (::getuid() != 0) return {QStringLiteral("env")};
    return {QStringLiteral("setpriv"), "--reuid=postgres", "--regid=postgres", "--init-groups",
            "--"};
}

// Returns false so that callers can write `return fail(...)`.
bool fail(const QString& why) {
    std::fprintf(stderr, "korvel-bench: postgres: %s\n", why.toUtf8().constData());
    return false;
}

// One statement's first value, or empty.
QString value(quint16 port, const char* sql, const char* db = "korvel") {
    // Each call connects and disconnects on its own. The result is empty unless the statement
    // yields a non-null first value, which lets waitFor loops poll with it.
    const QByteArray p = QByteArray::number(port);
    const char* keys[] = {"host", "port", "dbname", "user", nullptr};
    const char* values[] = {"127.0.0.1", p.constData(), db, "korvel", nullptr};
    PGconn* c = PQconnectdbParams(keys, values, 0);
    QString v;
    PGresult* r = PQexec(c, sql);
    if (PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) > 0 && !PQgetisnull(r, 0, 0))
        v = QString::fromUtf8(PQgetvalue(r, 0, 0));
    PQclear(r);
    PQfinish(c);
    return v;
}

// A child stopped by its pid.
struct Child {
    // The destructor sends SIGINT, so every early return in run() also shuts the child down.
    // stop() escalates to SIGKILL after 30 s and then waits 5 s more.
    QProcess p;
    ~Child() { stop(SIGINT); }
    void stop(int number) {
        if (p.state() == QProcess::NotRunning) return;
        ::kill(pid_t(p.processId()), number);
        if (!p.waitForFinished(30000)) {
            ::kill(pid_t(p.processId()), SIGKILL);
            p.waitForFinished(5000);
        }
    }
};

// Rows per second into korvel_items of `db`, from the start of the session that wrote them (its
// connection and the schema included) to the last row's arrival (the rows' clock_timestamp()).
double rowsPerSecond(quint16 port, const char* db, const char* application, int rows) {
    // The interval runs from the latest backend_start with that application name to the newest
    // inserted timestamp. For example, 3000 rows over 0.5 s gives 6000 rows/s.
    const QByteArray sql = QByteArrayLiteral(
                               "SELECT extract(epoch FROM (SELECT max(inserted) FROM korvel_items) "
                               "- (SELECT max(backend_start) FROM pg_stat_activity WHERE "
                               "application_name = '") +
                           application + "'))";
    // An empty or zero interval is clamped to 1e-6 s, so the division never divides by zero.
    return rows / std::max(value(port, sql.constData(), db).toDouble(), 1e-6);
}

// The reference: a small libpq client that loads `rows` rows of korvel_items' shape into a fresh
// database with the gateway's schema, by COPY into a staging table and one INSERT ... SELECT ...
// ON CONFLICT DO NOTHING per 5000 rows, each a transaction. It stays connected until its rate is
// read. Empty when a statement failed.
std::unique_ptr<PGconn, void (*)(PGconn*)> loadReference(quint16 port, int rows) {
    // With kRecords at 3000, the outer loop runs once and the whole load is one transaction.
    constexpr int kChunk = 5000;
    value(port, "CREATE DATABASE reference", "postgres");
    const QByteArray p = QByteArray::number(port);
    const char* keys[] = {"host", "port", "dbname", "user", "application_name", nullptr};
    const char* values[] = {"127.0.0.1", p.constData(), "reference",
                            "korvel",    "reference",   nullptr};
    // PQfinish is the deleter, so every early return closes the connection.
    std::unique_ptr<PGconn, void (*)(PGconn*)> c(PQconnectdbParams(keys, values, 0), PQfinish);
    const auto ok = [&](const char* sql) {
        PGresult* r = PQexec(c.get(), sql);
        const bool done = PQresultStatus(r) == PGRES_COMMAND_OK;
        PQclear(r);
        return done;
    };
    // staging is ON COMMIT DELETE ROWS, so each chunk's transaction starts with an empty staging
    // table.
    if (gateway::PostgresSchema::prepare(c.get(), QDeadlineTimer(60000), nullptr).outcome !=
            gateway::PostgresSchema::Outcome::Ready ||
        !ok("CREATE TEMP TABLE staging(seq bigint, bus text, address integer, kind text, received "
            "timestamptz, record bytea, record_text text, body text, clock_suspect text) ON "
            "COMMIT DELETE ROWS"))
        return {nullptr, PQfinish};
    const QByteArray received = "2026-05-01T08:00:00.000Z";
    for (int first = 1; first <= rows; first += kChunk) {
        QByteArray data;
        // The loop is bounded by both the chunk end and `rows`. For rows=3000 and first=1, seq
        // runs from 1 to 3000.
        for (int seq = first; seq < first + kChunk && seq <= rows; ++seq) {
            // The sequence number is zero-padded to 8 digits, so seq 42 ends the record in
            // "00000042".
            const QByteArray record =
                "202605010800000" + QByteArray::number(seq).rightJustified(8, '0');
            // COPY text format: tab-separated columns, \N for NULL. The doubled backslash is
            // COPY's escape, so the bytea column receives \x followed by the hex.
            data += QByteArray::number(seq) + "\tbus1\t150\tlog\t" + received + "\t\\\\x" +
                    record.toHex() + '\t' + record + "\t\\N\t\\N\n";
        }
        if (!ok("BEGIN")) return {nullptr, PQfinish};
        // The server must answer with PGRES_COPY_IN before any data may be sent.
        PGresult* r = PQexec(c.get(), "COPY staging FROM STDIN");
        const bool copying = PQresultStatus(r) == PGRES_COPY_IN;
        PQclear(r);
        if (!copying || PQputCopyData(c.get(), data.constData(), int(data.size())) != 1 ||
            PQputCopyEnd(c.get(), nullptr) != 1)
            return {nullptr, PQfinish};
        // After PQputCopyEnd, the first result carries the COPY's outcome. The loop below reads
        // results until none remain, so the next PQexec is accepted.
        r = PQgetResult(c.get());
        const bool copied = PQresultStatus(r) == PGRES_COMMAND_OK;
        PQclear(r);
        while ((r = PQgetResult(c.get()))) PQclear(r);
        // The gateway name 'b' matches the --name given to korvel-gateway.
        if (!copied ||
            !ok("INSERT INTO korvel_items(gateway, store_id, seq, bus, address, kind, received, "
                "record, record_text, body, clock_suspect) SELECT 'b', "
                "'6f1c3d1e-8d4b-4c41-9a3e-0c1f2b3a4d5e', * FROM staging ORDER BY seq ON CONFLICT "
                "DO NOTHING") ||
            !ok("COMMIT"))
            return {nullptr, PQfinish};
    }
    // The connection stays open so that its backend_start is still in pg_stat_activity when
    // rowsPerSecond reads it.
    return c;
}

}  // namespace

// 3000 log records taken and stored while the database is down; once it is up, the records per
// second from the start of the gateway's session to the last row's arrival, against a COPY
// client's in the same server.
bool PostgresBench::run(Report& report) {
    // A missing install is recorded as a note and the run still counts as passed.
    if (!QFileInfo(kBin + QStringLiteral("/initdb")).isExecutable()) {
        report.note("gateway: PostgreSQL 15 is not installed; no gateway_pg_rate");
        return true;
    }
    QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/korvel-bench-pg-XXXXXX"));
    const QString root = dir.path() + QStringLiteral("/pg");
    QDir().mkpath(root);
    // As root, the temp directory is made traversable (0711) and the cluster root is handed to
    // postgres, since setpriv runs initdb and the server as that user.
    if (::getuid() == 0) {
        const passwd* pw = ::getpwnam("postgres");
        if (!pw) return fail(QStringLiteral("running as root and there is no user postgres"));
        ::chmod(QFile::encodeName(dir.path()).constData(), 0711);
        if (::chown(QFile::encodeName(root).constData(), pw->pw_uid, pw->pw_gid) != 0)
            return fail(QStringLiteral("cannot hand ") + root + QStringLiteral(" to postgres"));
    }
    QProcess initdb;
    initdb.start(
        asServerUser().first(),
        asServerUser().mid(1) + QStringList{kBin + "/initdb", "-D", root + "/data", "-U", "korvel",
                                            "--auth=trust", "--no-locale", "-E", "UTF8"});
    if (!initdb.waitForFinished(120000) || initdb.exitCode() != 0)
        return fail(QStringLiteral("initdb: ") +
                    QString::fromLocal8Bit(initdb.readAllStandardError()));
    // Binding port 0 lets the system pick a free port; the probe is closed so that postgres can
    // take the same number later.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();

    SimProcess sim;
    std::string error;
    if (!sim.start(m_setup.simProgram(), {"--address", "150"}, &error))
        return fail(QString::fromStdString(error));
    // The gateway's conninfo points at a server that is not running yet; --interval 0 and a data
    // directory in the temp tree let it take and keep records meanwhile.
    Child gateway;
    gateway.p.start(QString::fromStdString(m_setup.binDir) + QStringLiteral("/korvel-gateway"),
                    {"-p", QString::fromStdString(sim.path()), "--addresses", "150", "--interval",
                     "0", "--data", dir.path() + "/data", "--name", "b", "--postgres",
                     QStringLiteral("host=127.0.0.1 port=%1 dbname=korvel user=korvel").arg(port)});
    if (!gateway.p.waitForStarted(5000))
        return fail(QStringLiteral("korvel-gateway did not start"));
    // " logs=0 " in the state line means the simulator has no logs left, that is, the gateway took
    // them all while the database was down.
    sim.control("logs " + std::to_string(kRecords));
    if (!waitFor(
            [&] {
                const std::vector<std::string> s = sim.control("state");
                return !s.empty() && s[0].find(" logs=0 ") != std::string::npos;
            },
            120000))
        return fail(QStringLiteral("the records were not taken"));

    Child server;
    server.p.start(asServerUser().first(),
                   asServerUser().mid(1) + QStringList{kBin + "/postgres", "-D", root + "/data",
                                                       "-p", QString::number(port), "-k", root,
                                                       "-c", "listen_addresses=127.0.0.1"});
    // The server is ready once SELECT 1 on the postgres database returns a value.
    if (!waitFor([&] { return !value(port, "SELECT 1", "postgres").isEmpty(); }, 30000))
        return fail(QStringLiteral("the server did not start"));
    // The database the gateway's conninfo names; it connects within a second of it.
    value(port, "CREATE DATABASE korvel", "postgres");
    if (!waitFor(
            [&] { return value(port, "SELECT count(*) FROM korvel_items").toInt() >= kRecords; },
            120000))
        return fail(QStringLiteral("the backlog did not arrive"));
    const double rate = rowsPerSecond(port, "korvel", "korvel-gateway", kRecords);
    const auto reference = loadReference(port, kRecords);
    if (!reference) return fail(QStringLiteral("the reference load failed"));
    const double referenceRate = rowsPerSecond(port, "reference", "reference", kRecords);
    // The target is a ratio of at least 0.8: 4000/s against 5000/s is exactly 0.8 and counts as
    // met.
    const double ratio = rate / referenceRate;
    const std::string section = "gateway: backlog after a database outage";
    report.row(section, "records/s into PostgreSQL", rate, "1/s");
    report.row(section, "records/s a libpq client loads by COPY (same rows, same server)",
               referenceRate, "1/s");
    report.row(section, "gateway / COPY client", ratio, "x", ">= 0.8", ratio >= 0.8);
    report.result("gateway_pg_rate", rate);
    report.result("gateway_pg_vs_copy", ratio);
    // Both children are stopped explicitly here; their destructors then find them not running.
    gateway.stop(SIGTERM);
    server.stop(SIGINT);
    return true;
}

}  // namespace korvel::bench
