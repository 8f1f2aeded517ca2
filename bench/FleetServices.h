#pragma once

#include <QProcess>
#include <csignal>
#include <QString>
#include <QStringList>
#include <vector>

namespace korvel::bench {

// A child program with its output in a file, stopped by its process id (a signal, then SIGKILL
// when it does not end within the grace).
class FleetChild {
public:
    ~FleetChild() { stop(SIGTERM); }
    bool start(const QString& program, const QStringList& args, const QString& logFile);
    // Sends `number` and waits for the end; does nothing when it is not running.
    void stop(int number, int graceMs = 15000);
    bool running() const { return m_p.state() != QProcess::NotRunning; }
    qint64 pid() const { return m_p.processId(); }

private:
    QProcess m_p;
};

// mosquitto on a fixed loopback port with persistence and no bound on a kept session's queue:
// stopped and started again with the same configuration, a client's kept session and its
// queued QoS 1 messages survive.
class FleetBroker {
public:
    bool start(const QString& dir);
    void stop() { m_child.stop(SIGTERM); }
    quint16 port() const { return m_port; }
    QString url() const { return QStringLiteral("mqtt://127.0.0.1:%1").arg(m_port); }

private:
    FleetChild m_child;
    QString m_dir;
    quint16 m_port = 0;
};

// A throw-away PostgreSQL 15 cluster on a loopback port, run by pg_ctl (as the user postgres
// when this runs as root), trusting local logins of the role korvel.
class FleetDatabase {
public:
    ~FleetDatabase();
    static bool installed();
    // initdb in `dir`, start, and the database korvel made. False with error().
    bool create(const QString& dir);
    bool start();
    bool stop();
    QString conninfo() const;
    // The rows of `sql` on the database korvel, each as its column texts; empty on an error.
    std::vector<QStringList> rows(const QString& sql) const;
    QString error() const { return m_error; }

private:
    bool pgCtl(const QStringList& args);

    QString m_root;
    quint16 m_port = 0;
    bool m_running = false;
    QString m_error;
};

// A free TCP port on 127.0.0.1 at the time of asking.
quint16 freeLoopbackPort();
// The body of GET http://127.0.0.1:PORT/PATH, or empty when it fails within a few seconds.
QByteArray httpGet(quint16 port, const QString& path);
// The sum of a Prometheus text's samples of `name` whose labels contain `label` (any when empty).
double metricSum(const QByteArray& text, const QByteArray& name, const QByteArray& label = {});
// CPU seconds (user + system) and resident memory (MB) of a process, from /proc.
double processCpuS(qint64 pid);
double processRssMb(qint64 pid);

}  // namespace korvel::bench
