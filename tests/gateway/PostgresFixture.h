#pragma once

#include <libpq-fe.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include "tests/gateway/GatewayFixture.h"

// A throw-away PostgreSQL 15 for the gateway's tests: its own cluster in a folder, on a free
// loopback port, its socket in that folder, password (scram) authentication. Run as the
// unprivileged user postgres when the test runs as root (the server refuses root).
namespace korvel::gwtest {

class Postgres {
public:
    static QString binDir() { return QStringLiteral("/usr/lib/postgresql/15/bin"); }
    static bool available() {
        return QFileInfo(binDir() + QStringLiteral("/initdb")).isExecutable() &&
               QFileInfo(binDir() + QStringLiteral("/postgres")).isExecutable();
    }

    // Makes the cluster in dir/pg: superuser `korvel` and role `gateway` (owner of the database
    // `korvel`), with passwords. False with *why.
    bool init(const QString& dir, QString* why) {
        m_root = dir + QStringLiteral("/pg");
        m_port = freePort();
        if (!QDir().mkpath(m_root)) return fail(why, "cannot make " + m_root);
        if (::getuid() == 0) {
            const passwd* pw = ::getpwnam("postgres");
            if (!pw) return fail(why, "running as root and there is no user postgres");
            // The server's user reaches its folder through the test's.
            ::chmod(QFile::encodeName(dir).constData(), 0711);
            if (::chown(QFile::encodeName(m_root).constData(), pw->pw_uid, pw->pw_gid) != 0)
                return fail(why, "cannot hand " + m_root + " to postgres");
        }
        const QString pwfile = m_root + QStringLiteral("/superuser.pw");
        if (!writeFile(pwfile, superPassword() + "\n")) return fail(why, "cannot write " + pwfile);
        if (::getuid() == 0) {
            const passwd* pw = ::getpwnam("postgres");
            if (::chown(QFile::encodeName(pwfile).constData(), pw->pw_uid, pw->pw_gid) != 0)
                return fail(why, "cannot hand the password file to postgres");
        }
        QProcess initdb;
        const QStringList args{binDir() + QStringLiteral("/initdb"),
                               "-D",
                               dataDir(),
                               "-U",
                               "korvel",
                               "--pwfile=" + pwfile,
                               "--auth=scram-sha-256",
                               "--no-locale",
                               "-E",
                               "UTF8",
                               "--no-sync"};
        initdb.start(asServerUser().first(), asServerUser().mid(1) + args);
        if (!initdb.waitForFinished(120000) || initdb.exitCode() != 0)
            return fail(why, "initdb: " + QString::fromLocal8Bit(initdb.readAllStandardError()));
        QFile::remove(pwfile);
        if (!start()) return fail(why, "the server did not start: " + QString::fromUtf8(log()));
        QString error;
        if (!exec("postgres", "CREATE ROLE gateway LOGIN PASSWORD '" + gatewayPassword() + "'",
                  &error) ||
            !exec("postgres", "CREATE DATABASE korvel OWNER gateway", &error))
            return fail(why, error);
        return true;
    }

    // Starts the server (again) on the same port; waits until it takes connections.
    bool start() {
        const QStringList args{binDir() + QStringLiteral("/postgres"),
                               "-D",
                               dataDir(),
                               "-p",
                               QString::number(m_port),
                               "-k",
                               m_root,
                               "-c",
                               "listen_addresses=127.0.0.1",
                               "-c",
                               m_fsync ? "fsync=on" : "fsync=off"};
        m_server = std::make_unique<Child>();
        if (!m_server->start(asServerUser().first(), asServerUser().mid(1) + args)) return false;
        return QTest::qWaitFor(
                   [this] {
                       if (!m_server->running()) return true;
                       PGconn* c = connect("postgres");
                       const bool ok = PQstatus(c) == CONNECTION_OK;
                       PQfinish(c);
                       return ok;
                   },
                   30000) &&
               m_server->running();
    }
    // A fast shutdown: clients are disconnected, the server ends.
    void stop() {
        if (!m_server) return;
        m_server->kill(SIGINT);
        m_server->waitForEnd(30000);
    }
    ~Postgres() { stop(); }
    void setFsync(bool on) { m_fsync = on; }

    quint16 port() const { return m_port; }
    // What the gateway is given: no password in it.
    QString conninfo(const QString& db = QStringLiteral("korvel")) const {
        return QStringLiteral("host=127.0.0.1 port=%1 dbname=%2 user=gateway").arg(m_port).arg(db);
    }
    static QByteArray gatewayPassword() { return "gw-Secret-7406"; }
    QByteArray log() { return m_server ? m_server->err() + m_server->out() : QByteArray(); }

    // Runs one statement as the superuser; with params $1.. as text. The rows as text (NULL as
    // a null QString), or nullopt with *error.
    std::optional<QList<QStringList>> query(const QString& db, const QString& sql,
                                            const QStringList& params = {},
                                            QString* error = nullptr) {
        PGconn* c = connect(db);
        std::optional<QList<QStringList>> rows;
        QList<QByteArray> bytes;
        std::vector<const char*> values;
        for (const QString& p : params) bytes << p.toUtf8();
        for (const QByteArray& b : bytes) values.push_back(b.constData());
        // Without parameters, several statements in one go.
        PGresult* r = values.empty() ? PQexec(c, sql.toUtf8().constData())
                                     : PQexecParams(c, sql.toUtf8().constData(), int(values.size()),
                                                    nullptr, values.data(), nullptr, nullptr, 0);
        const ExecStatusType status = PQresultStatus(r);
        if (status == PGRES_TUPLES_OK || status == PGRES_COMMAND_OK) {
            rows.emplace();
            for (int i = 0; i < PQntuples(r); ++i) {
                QStringList row;
                for (int j = 0; j < PQnfields(r); ++j)
                    row << (PQgetisnull(r, i, j) ? QString()
                                                 : QString::fromUtf8(PQgetvalue(r, i, j)));
                *rows << row;
            }
        } else if (error) {
            *error = QString::fromUtf8(PQerrorMessage(c)).trimmed();
        }
        PQclear(r);
        PQfinish(c);
        return rows;
    }
    bool exec(const QString& db, const QString& sql, QString* error = nullptr) {
        return query(db, sql, {}, error).has_value();
    }

    // Runs `script` through psql as a user would (`psql -v ON_ERROR_STOP=1 -f -`), as the
    // superuser, its password in psql's environment. Rows unaligned without headers, fields
    // apart by the unit separator (0x1f); false with *error (psql's complaint) on any error.
    bool psql(const QString& db, const QByteArray& script, QList<QStringList>* rows,
              QString* error) const {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("PGPASSWORD"), QString::fromLatin1(superPassword()));
        env.insert(QStringLiteral("PGCONNECT_TIMEOUT"), QStringLiteral("5"));
        p.setProcessEnvironment(env);
        p.start(binDir() + QStringLiteral("/psql"),
                {"-X", "-q", "-A", "-t", "-F", QString(QChar(0x1f)), "-v", "ON_ERROR_STOP=1", "-h",
                 "127.0.0.1", "-p", QString::number(m_port), "-U", "korvel", "-d", db, "-f", "-"});
        p.write(script);
        p.closeWriteChannel();
        if (!p.waitForFinished(60000)) {
            p.kill();
            p.waitForFinished();
            return fail(error, QStringLiteral("psql did not finish"));
        }
        const QString err = QString::fromUtf8(p.readAllStandardError()).trimmed();
        if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0 || !err.isEmpty())
            return fail(error, QStringLiteral("psql: status %1: %2").arg(p.exitCode()).arg(err));
        rows->clear();
        for (const QString& line :
             QString::fromUtf8(p.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts))
            *rows << line.split(QChar(0x1f));
        return true;
    }

    // A session of the superuser's, kept open by the caller (who finishes it).
    PGconn* connect(const QString& db) const {
        const QByteArray port = QByteArray::number(m_port), name = db.toUtf8(),
                         password = superPassword();
        const char* keys[] = {"host", "port", "dbname", "user", "password", "connect_timeout",
                              nullptr};
        const char* values[] = {"127.0.0.1", port.constData(),     name.constData(),
                                "korvel",    password.constData(), "5",
                                nullptr};
        return PQconnectdbParams(keys, values, 0);
    }

private:
    QString dataDir() const { return m_root + QStringLiteral("/data"); }
    static QByteArray superPassword() { return "su-Secret-5512"; }
    static QStringList asServerUser() {
        if (::getuid() != 0) return {QStringLiteral("env")};
        return {tool("setpriv"), "--reuid=postgres", "--regid=postgres", "--init-groups", "--"};
    }
    static bool writeFile(const QString& name, const QByteArray& bytes) {
        QFile f(name);
        return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
    }
    static bool fail(QString* why, const QString& text) {
        *why = text;
        return false;
    }
    std::unique_ptr<Child> m_server;
    QString m_root;
    quint16 m_port = 0;
    bool m_fsync = false;
};

}  // namespace korvel::gwtest
