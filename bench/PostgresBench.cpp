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

namespace korvel::bench {

namespace {

constexpr int kRecords = 3000;
const QString kBin = QStringLiteral("/usr/lib/postgresql/15/bin");

// The server refuses root: as root it runs as the user postgres.
QStringList asServerUser() {
    if (::getuid() != 0) return {QStringLiteral("env")};
    return {QStringLiteral("setpriv"), "--reuid=postgres", "--regid=postgres", "--init-groups",
            "--"};
}

bool fail(const QString& why) {
    std::fprintf(stderr, "korvel-bench: postgres: %s\n", why.toUtf8().constData());
    return false;
}

// One statement's first value, or empty.
QString value(quint16 port, const char* sql, const char* db = "korvel") {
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

}  // namespace

// 3000 log records taken and stored while the database is down; once it is up, the records per
// second between the first and the last row's arrival (the rows' clock_timestamp()).
bool PostgresBench::run(Report& report) {
    if (!QFileInfo(kBin + QStringLiteral("/initdb")).isExecutable()) {
        report.note("gateway: PostgreSQL 15 is not installed; no gateway_pg_rate");
        return true;
    }
    QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/korvel-bench-pg-XXXXXX"));
    const QString root = dir.path() + QStringLiteral("/pg");
    QDir().mkpath(root);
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
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();

    SimProcess sim;
    std::string error;
    if (!sim.start(m_setup.simProgram(), {"--address", "150"}, &error))
        return fail(QString::fromStdString(error));
    Child gateway;
    gateway.p.start(QString::fromStdString(m_setup.binDir) + QStringLiteral("/korvel-gateway"),
                    {"-p", QString::fromStdString(sim.path()), "--addresses", "150", "--interval",
                     "0", "--data", dir.path() + "/data", "--name", "b", "--postgres",
                     QStringLiteral("host=127.0.0.1 port=%1 dbname=korvel user=korvel").arg(port)});
    if (!gateway.p.waitForStarted(5000))
        return fail(QStringLiteral("korvel-gateway did not start"));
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
    if (!waitFor([&] { return !value(port, "SELECT 1", "postgres").isEmpty(); }, 30000))
        return fail(QStringLiteral("the server did not start"));
    // The database the gateway's conninfo names; it connects within a second of it.
    value(port, "CREATE DATABASE korvel", "postgres");
    if (!waitFor(
            [&] { return value(port, "SELECT count(*) FROM korvel_items").toInt() >= kRecords; },
            120000))
        return fail(QStringLiteral("the backlog did not arrive"));
    const double seconds =
        value(port, "SELECT extract(epoch FROM max(inserted) - min(inserted)) FROM korvel_items")
            .toDouble();
    const double rate = kRecords / std::max(seconds, 1e-6);
    report.row("gateway: backlog after a database outage", "records/s into PostgreSQL", rate,
               "1/s");
    report.result("gateway_pg_rate", rate);
    gateway.stop(SIGTERM);
    server.stop(SIGINT);
    return true;
}

}  // namespace korvel::bench
