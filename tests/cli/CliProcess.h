#pragma once

#include <QFile>
#include <QTemporaryDir>

#include <signal.h>

#include <QCoreApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

namespace korvel::clitest {

// How one run of korvel ended.
struct CliRun {
    bool finished = false;
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
    QList<QByteArray> outLines() const {
        return out.trimmed().isEmpty() ? QList<QByteArray>{} : out.trimmed().split('\n');
    }
};

inline QString binary(const char* name) {
    return QCoreApplication::applicationDirPath() + u'/' + QLatin1StringView(name);
}

// The test's environment without any KORVEL_* variable, so the host's settings cannot leak in.
inline QProcessEnvironment cleanEnvironment() {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const QString& key : env.keys())
        if (key.startsWith(QLatin1String("KORVEL_"))) env.remove(key);
    return env;
}

// Runs korvel as a process and waits for its end on the event loop, so that a scripted peer in
// this process is served meanwhile.
inline CliRun runKorvel(const QStringList& args, const QByteArray& input = {},
                        const QProcessEnvironment& env = cleanEnvironment()) {
    CliRun run;
    QProcess p;
    p.setProcessEnvironment(env);
    QSignalSpy finished(&p, &QProcess::finished);
    p.start(binary("korvel"), args);
    if (!p.waitForStarted(10000)) return run;
    if (!input.isEmpty()) p.write(input);
    p.closeWriteChannel();
    if (finished.isEmpty() && !finished.wait(60000)) {
        ::kill(pid_t(p.processId()), SIGKILL);
        p.waitForFinished(5000);
        return run;
    }
    run.finished = p.exitStatus() == QProcess::NormalExit;
    run.exitCode = p.exitCode();
    run.out = p.readAllStandardOutput();
    run.err = p.readAllStandardError();
    return run;
}

// korvel-sim as a child process: its first output line is the pty path; stopped by its pid.
// Writes `bytes` to the file `name` in `dir`; its path.
inline QString writeFileIn(const QTemporaryDir& dir, const char* name, const QByteArray& bytes) {
    const QString path = dir.filePath(QLatin1StringView(name));
    QFile f(path);
    if (f.open(QIODevice::WriteOnly)) f.write(bytes);
    return path;
}

class SimProcess {
public:
    ~SimProcess() { stop(); }
    bool start(const QStringList& args = {}) {
        m_process.setProgram(binary("korvel-sim"));
        m_process.setArguments(args);
        m_process.start();
        if (!m_process.waitForStarted(10000)) return false;
        m_path = QString::fromUtf8(readLine()).trimmed();
        return !m_path.isEmpty();
    }
    QString path() const { return m_path; }
    // One control line and its one answer line.
    QByteArray control(const QByteArray& line) {
        m_process.write(line + '\n');
        return readLine().trimmed();
    }
    // The card and log list sizes from the "state" line.
    int stateValue(const QString& key) {
        const QString state = QString::fromUtf8(control("state"));
        const auto m = QRegularExpression(QStringLiteral("\\b") + key + QStringLiteral("=(\\d+)"))
                           .match(state);
        return m.hasMatch() ? m.captured(1).toInt() : -1;
    }
    void stop() {
        if (m_process.state() == QProcess::NotRunning) return;
        ::kill(pid_t(m_process.processId()), SIGTERM);
        if (!m_process.waitForFinished(10000)) {
            ::kill(pid_t(m_process.processId()), SIGKILL);
            m_process.waitForFinished(5000);
        }
    }

private:
    QByteArray readLine() {
        while (!m_process.canReadLine())
            if (!m_process.waitForReadyRead(10000)) return {};
        return m_process.readLine();
    }

    QProcess m_process;
    QString m_path;
};

}  // namespace korvel::clitest
