/*
 * Runs the outside services of the fleet run and reads figures from them. FleetChild starts a
 * program with its output appended to a log and stops it by signal. FleetBroker writes a mosquitto
 * configuration once and can then be restarted on the same port and persistence directory.
 * FleetDatabase makes a PostgreSQL cluster with initdb, starts and stops it through pg_ctl and
 * queries it with libpq. Free helpers pick a loopback port, fetch an HTTP page, sum Prometheus
 * samples and read a process's CPU time and resident memory from /proc.
 */
#include "bench/FleetServices.h"

#include <libpq-fe.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>

#include "bench/EventLoop.h"

namespace korvel::bench {

namespace {

const QString kPgBin = QStringLiteral("/usr/lib/postgresql/15/bin");
// How long start() waits for mosquitto to accept connections on its port.
constexpr int kListenMs = 10000;
constexpr int kHttpMs = 5000;

// Runs `command` to its end (as the user postgres when this runs as root); true on status 0.
bool runAsServerUser(const QStringList& command, QString* output) {
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    // PostgreSQL's tools refuse to run as root, so setpriv switches to postgres's ids and groups
    // first.
    if (::getuid() == 0)
        p.start(QStringLiteral("setpriv"),
                QStringList{"--reuid=postgres", "--regid=postgres", "--init-groups", "--"} +
                    command);
    else
        p.start(command.first(), command.mid(1));
    // Waits up to three minutes; a timeout, a crash or a nonzero status gives false, but the
    // merged output is still returned for the error text.
    const bool ok = p.waitForFinished(180000) && p.exitStatus() == QProcess::NormalExit &&
                    p.exitCode() == 0;
    *output = QString::fromLocal8Bit(p.readAll()).trimmed();
    return ok;
}

}  // namespace

bool FleetChild::start(const QString& program, const QStringList& args, const QString& logFile) {
    // Both channels append to the same file, so a child restarted with this log keeps its earlier
    // output.
    m_p.setStandardOutputFile(logFile, QIODevice::Append);
    m_p.setStandardErrorFile(logFile, QIODevice::Append);
    m_p.start(program, args);
    return m_p.waitForStarted(5000);
}

void FleetChild::stop(int number, int graceMs) {
    if (m_p.state() == QProcess::NotRunning) return;
    ::kill(pid_t(m_p.processId()), number);
    // SIGKILL follows only when the process has not ended within graceMs, and the last wait is
    // bounded to 5 s.
    if (!m_p.waitForFinished(graceMs)) {
        ::kill(pid_t(m_p.processId()), SIGKILL);
        m_p.waitForFinished(5000);
    }
}

bool FleetBroker::start(const QString& dir) {
    // The port, directory and configuration are fixed on the first call; later calls ignore `dir`
    // and reuse them, so a restart keeps the persistent sessions and their queued messages.
    if (!m_port) {
        m_port = freeLoopbackPort();
        m_dir = dir;
        // The user line names the account this runs as, so mosquitto started as root does not drop
        // to another account that may not be able to write in `dir`.
        const passwd* pw = ::getpwuid(::getuid());
        QFile f(dir + QStringLiteral("/mosquitto.conf"));
        if (!pw || !f.open(QIODevice::WriteOnly)) return false;
        // A kept session's queue is bounded (1000 messages by default): after an outage the
        // fleet's backlog would overflow the persistent subscriber's and be dropped for it.
        f.write(QStringLiteral("listener %1 127.0.0.1\nallow_anonymous true\npersistence true\n"
                               "persistence_location %2/\nuser %3\nmax_queued_messages 0\n")
                    .arg(m_port)
                    .arg(dir, QString::fromLocal8Bit(pw->pw_name))
                    .toUtf8());
    }
    // Searched on PATH first, then in /usr/sbin.
    QString program = QStandardPaths::findExecutable(QStringLiteral("mosquitto"));
    if (program.isEmpty())
        program = QStandardPaths::findExecutable(QStringLiteral("mosquitto"), {"/usr/sbin"});
    if (program.isEmpty() ||
        !m_child.start(program, {"-c", m_dir + QStringLiteral("/mosquitto.conf")},
                       m_dir + QStringLiteral("/mosquitto.log")))
        return false;
    return waitForListener(m_port, kListenMs);
}

FleetDatabase::~FleetDatabase() { stop(); }

bool FleetDatabase::installed() {
    return QFileInfo(kPgBin + QStringLiteral("/initdb")).isExecutable();
}

bool FleetDatabase::create(const QString& dir) {
    m_root = dir + QStringLiteral("/pg");
    QDir().mkpath(m_root);
    // As root, the cluster directory goes to postgres, and `dir` gets mode 0711 so postgres can
    // pass through it without listing it.
    if (::getuid() == 0) {
        const passwd* pw = ::getpwnam("postgres");
        if (!pw) {
            m_error = QStringLiteral("running as root and there is no user postgres");
            return false;
        }
        ::chmod(QFile::encodeName(dir).constData(), 0711);
        if (::chown(QFile::encodeName(m_root).constData(), pw->pw_uid, pw->pw_gid) != 0) {
            m_error = QStringLiteral("cannot hand ") + m_root + QStringLiteral(" to postgres");
            return false;
        }
    }
    QString out;
    // The superuser role is korvel with trust authentication, so the libpq logins below need no
    // password.
    if (!runAsServerUser({kPgBin + "/initdb", "-D", m_root + "/data", "-U", "korvel",
                          "--auth=trust", "--no-locale", "-E", "UTF8"},
                         &out)) {
        m_error = QStringLiteral("initdb: ") + out;
        return false;
    }
    // The port is chosen once per cluster; start() after stop() reuses it, so a conninfo() already
    // handed out stays valid.
    m_port = freeLoopbackPort();
    if (!start()) return false;
    // CREATE DATABASE runs on the maintenance database; rows() names korvel.
    const QByteArray p = QByteArray::number(m_port);
    const char* keys[] = {"host", "port", "dbname", "user", nullptr};
    const char* values[] = {"127.0.0.1", p.constData(), "postgres", "korvel", nullptr};
    PGconn* c = PQconnectdbParams(keys, values, 0);
    PGresult* r = PQexec(c, "CREATE DATABASE korvel");
    const bool made = PQresultStatus(r) == PGRES_COMMAND_OK;
    if (!made) m_error = QString::fromUtf8(PQerrorMessage(c)).trimmed();
    PQclear(r);
    PQfinish(c);
    return made;
}

bool FleetDatabase::pgCtl(const QStringList& args) {
    QString out;
    if (runAsServerUser(QStringList{kPgBin + "/pg_ctl", "-D", m_root + "/data"} + args, &out))
        return true;
    // The last argument is the pg_ctl action, so the error names which one failed.
    m_error = QStringLiteral("pg_ctl %1: %2").arg(args.last(), out);
    return false;
}

bool FleetDatabase::start() {
    // pg_ctl waits up to 60 s for the server to accept connections; the options passed to the
    // server set its port, put its Unix socket in m_root and listen on loopback only.
    m_running = pgCtl({"-w", "-t", "60", "-l", m_root + "/server.log", "-o",
                       QStringLiteral("-p %1 -k %2 -c listen_addresses=127.0.0.1")
                           .arg(m_port)
                           .arg(m_root),
                       "start"});
    return m_running;
}

bool FleetDatabase::stop() {
    if (!m_running) return true;
    // Fast mode disconnects clients instead of waiting for them; when pg_ctl fails, m_running
    // stays true, so the destructor tries again.
    m_running = !pgCtl({"-w", "-t", "60", "-m", "fast", "stop"});
    return !m_running;
}

QString FleetDatabase::conninfo() const {
    return QStringLiteral("host=127.0.0.1 port=%1 dbname=korvel user=korvel").arg(m_port);
}

std::vector<QStringList> FleetDatabase::rows(const QString& sql) const {
    const QByteArray p = QByteArray::number(m_port);
    const char* keys[] = {"host", "port", "dbname", "user", nullptr};
    const char* values[] = {"127.0.0.1", p.constData(), "korvel", "korvel", nullptr};
    PGconn* c = PQconnectdbParams(keys, values, 0);
    std::vector<QStringList> out;
    PGresult* r = PQexec(c, sql.toUtf8().constData());
    // Only a result with rows is read: a failed connection or statement, or a command that returns
    // no rows, gives an empty vector. A NULL value comes as an empty string.
    if (PQresultStatus(r) == PGRES_TUPLES_OK) {
        for (int i = 0; i < PQntuples(r); ++i) {
            QStringList row;
            for (int j = 0; j < PQnfields(r); ++j) row << QString::fromUtf8(PQgetvalue(r, i, j));
            out.push_back(row);
        }
    }
    PQclear(r);
    PQfinish(c);
    return out;
}

quint16 freeLoopbackPort() {
    QTcpServer probe;
    // Port 0 lets the system choose; the probe closes on return, so the port is free to bind but
    // may be taken again before the caller uses it.
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

QByteArray httpGet(quint16 port, const QString& path) {
    // One manager for all calls, made on first use; waitFor runs the event loop so the reply can
    // finish.
    static QNetworkAccessManager manager;
    QNetworkReply* reply =
        manager.get(QNetworkRequest(QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(path))));
    waitFor([reply] { return reply->isFinished(); }, kHttpMs);
    const QByteArray body =
        reply->isFinished() && reply->error() == QNetworkReply::NoError ? reply->readAll() : QByteArray();
    // Aborting cancels a request still running after the wait, and deleteLater frees the reply
    // once control is back in the event loop.
    reply->abort();
    reply->deleteLater();
    return body;
}

double metricSum(const QByteArray& text, const QByteArray& name, const QByteArray& label) {
    double sum = 0;
    for (const QByteArray& line : text.split('\n')) {
        if (!line.startsWith(name)) continue;
        const char next = line.size() > name.size() ? line[name.size()] : '\0';
        // The character after the name must start labels or the value, so a query for foo_total
        // skips a line of foo_total_x.
        if (next != '{' && next != ' ') continue;
        if (!label.isEmpty() && !line.contains(label)) continue;
        // The value is the text after the line's last space: 'foo_total{bus="1"} 3' adds 3.
        sum += line.mid(line.lastIndexOf(' ') + 1).toDouble();
    }
    return sum;
}

double processCpuS(qint64 pid) {
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly)) return 0;
    const QByteArray stat = f.readAll();
    // The command name in parentheses may hold spaces, so fields are split after its last ')';
    // index 0 is then the state, and 11 and 12 are utime and stime in clock ticks.
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13) return 0;
    // For example, 150 + 100 ticks at 100 ticks per second gives 2.5 s.
    return double(fields[11].toLongLong() + fields[12].toLongLong()) /
           double(::sysconf(_SC_CLK_TCK));
}

double processRssMb(qint64 pid) {
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:")) return line.mid(6).simplified().split(' ')[0].toDouble() / 1024;
    // Zero when the process is gone or has no VmRSS line.
    return 0;
}

}  // namespace korvel::bench
