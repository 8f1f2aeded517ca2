#pragma once

#include <signal.h>

#include <QFile>
#include <QProcess>
#include <QSet>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <memory>

#include "tests/cli/CliProcess.h"

namespace korvel::clitest {

// korvel running as a process while the test goes on (a monitor, a collector): its output read
// as it comes, signals sent and the end awaited by its pid.
class KorvelRun {
public:
    ~KorvelRun() {
        if (m_process.state() == QProcess::NotRunning) return;
        ::kill(pid_t(m_process.processId()), SIGKILL);
        m_process.waitForFinished(5000);
    }
    bool start(const QStringList& args) {
        m_process.setProcessEnvironment(cleanEnvironment());
        m_process.start(binary("korvel"), args);
        return m_process.waitForStarted(10000);
    }
    void signal(int number) { ::kill(pid_t(m_process.processId()), number); }
    // Waits (on the event loop) for the end; false when it is still running after `limitMs`.
    bool waitForEnd(int limitMs = 60000) {
        return QTest::qWaitFor([this] { return m_process.state() == QProcess::NotRunning; },
                               limitMs);
    }
    int exitCode() const {
        return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
    }
    // Everything written so far.
    QByteArray out() {
        m_out += m_process.readAllStandardOutput();
        return m_out;
    }
    QByteArray err() {
        m_err += m_process.readAllStandardError();
        return m_err;
    }

private:
    QProcess m_process;
    QByteArray m_out;
    QByteArray m_err;
};

// A loopback TCP relay between korvel and a simulator's --listen port, so that a test can drop
// the connection while the simulator (and what its terminals hold) lives on.
class TcpRelay : public QObject {
public:
    bool start(quint16 farPort) {
        m_farPort = farPort;
        connect(&m_server, &QTcpServer::newConnection, this, &TcpRelay::accept);
        return m_server.listen(QHostAddress::LocalHost, 0);
    }
    QString url() const { return QStringLiteral("tcp://127.0.0.1:%1").arg(m_server.serverPort()); }
    // Cuts both connections and listens no more.
    void drop() {
        m_server.close();
        if (m_near) m_near->abort();
        if (m_far) m_far->abort();
    }

private:
    void accept() {
        m_near.reset(m_server.nextPendingConnection());
        m_far = std::make_unique<QTcpSocket>();
        m_far->connectToHost(QHostAddress::LocalHost, m_farPort);
        connect(m_near.get(), &QTcpSocket::readyRead, this,
                [this] { m_far->write(m_near->readAll()); });
        connect(m_far.get(), &QTcpSocket::readyRead, this,
                [this] { m_near->write(m_far->readAll()); });
    }

    QTcpServer m_server;
    std::unique_ptr<QTcpSocket> m_near;
    std::unique_ptr<QTcpSocket> m_far;
    quint16 m_farPort = 0;
};

// The rows of a collected-log file: (address, record) of each, in file order.
inline QList<QPair<int, QByteArray>> logRows(const QString& path) {
    QList<QPair<int, QByteArray>> rows;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return rows;
    f.readLine();  // the header
    while (!f.atEnd()) {
        const QList<QByteArray> fields = f.readLine().trimmed().split(',');
        if (fields.size() == 6) rows << qMakePair(fields[1].toInt(), fields[4]);
    }
    return rows;
}

// How many rows the file holds so far (for waiting on a collector's progress).
inline int logRowCount(const QString& path) { return int(logRows(path).size()); }

// The number of (address, record) pairs that occur more than once.
inline int repeatedRows(const QList<QPair<int, QByteArray>>& rows) {
    QSet<QPair<int, QByteArray>> seen;
    int repeats = 0;
    for (const auto& row : rows)
        if (!seen.contains(row))
            seen.insert(row);
        else
            ++repeats;
    return repeats;
}

}  // namespace korvel::clitest
