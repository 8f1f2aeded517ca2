#pragma once

#include <QFile>
#include <QFileInfo>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include "tests/net/ChildProgram.h"

namespace korvel::testsupport {

// Debian's ser2net serving one device on one loopback port, run as a process in the foreground
// with its configuration, pid file and no lock files in a temporary folder. A fresh one per
// test: ser2net lets go of a device only some time after a client has left.
class Ser2net {
public:
    static QString path() { return QStringLiteral("/usr/sbin/ser2net"); }
    static bool installed() { return QFileInfo(path()).isExecutable(); }

    // Serves `device` (raw, 115200n81, modem lines ignored) through `accepter`: "tcp",
    // "telnet(rfc2217)" or "telnet", on `port` (0: a free one). Returns once the port listens;
    // false with *error otherwise.
    bool start(const QString& device, const QString& accepter, QString* error, quint16 port = 0) {
        m_port = port ? port : freePort();
        const QString config = m_dir.filePath(QStringLiteral("ser2net.yaml"));
        QFile file(config);
        if (!m_dir.isValid() || !file.open(QIODevice::WriteOnly)) {
            *error = QStringLiteral("cannot write %1").arg(config);
            return false;
        }
        file.write(QStringLiteral("%YAML 1.1\n---\n"
                                  "connection: &korvel\n"
                                  "  accepter: %1tcp,127.0.0.1,%2\n"
                                  "  connector: serialdev,%3,115200n81,local\n")
                       .arg(accepter == u"tcp" ? QString() : accepter + u',')
                       .arg(m_port)
                       .arg(device)
                       .toUtf8());
        file.close();
        if (!m_program.start(
                path(), {"-n", "-d", "-u", "-P", m_dir.filePath("ser2net.pid"), "-c", config})) {
            *error = QStringLiteral("ser2net does not start");
            return false;
        }
        if (!QTest::qWaitFor([this] { return listening() || !m_program.running(); }, 10000) ||
            !listening()) {
            *error = QStringLiteral("ser2net does not listen on %1: %2")
                         .arg(m_port)
                         .arg(m_program.standardError() +
                              QString::fromUtf8(m_program.process().readAllStandardOutput()));
            return false;
        }
        return true;
    }
    // Stops the server by its process id; nothing listens on port() afterwards.
    void stop() { m_program.stop(); }
    quint16 port() const { return m_port; }
    QString url(const char* scheme) const {
        return QStringLiteral("%1://127.0.0.1:%2").arg(QLatin1String(scheme)).arg(m_port);
    }

private:
    static quint16 freePort() {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        return probe.serverPort();
    }
    // Whether a socket listens on 127.0.0.1:port, from the kernel's table (no probe
    // connection, which ser2net would serve).
    bool listening() const {
        QFile table(QStringLiteral("/proc/net/tcp"));
        if (!table.open(QIODevice::ReadOnly)) return false;
        const QByteArray local =
            QStringLiteral("0100007F:%1").arg(m_port, 4, 16, QChar(u'0')).toUpper().toLatin1();
        for (const QByteArray& line : table.readAll().split('\n')) {
            const QList<QByteArray> f = line.simplified().split(' ');
            if (f.size() > 3 && f[1] == local && f[3] == "0A") return true;
        }
        return false;
    }

    QTemporaryDir m_dir;
    ChildProgram m_program;
    quint16 m_port = 0;
};

}  // namespace korvel::testsupport
