#pragma once

#include <QCoreApplication>
#include <QProcess>
#include <QTest>

namespace korvel::testsupport {

// A program a test runs as a process, stopped by its process id (SIGTERM, then SIGKILL) when
// the test is done with it.
class ChildProgram {
public:
    ~ChildProgram() { stop(); }

    // Starts `program` (a bare name: from the build's bin folder) with `args`.
    bool start(const QString& program, const QStringList& args) {
        const QString path = program.contains(u'/')
                                 ? program
                                 : QCoreApplication::applicationDirPath() + u'/' + program;
        m_process.setProgram(path);
        m_process.setArguments(args);
        m_process.setProcessChannelMode(QProcess::SeparateChannels);
        m_process.start();
        return m_process.waitForStarted(5000);
    }
    // The next line on standard output without its end; empty when the program ends first or
    // gives none within `limitMs`.
    QString readLine(int limitMs = 10000) {
        const bool ready = QTest::qWaitFor(
            [this] { return m_process.canReadLine() || m_process.state() == QProcess::NotRunning; },
            limitMs);
        return ready ? QString::fromUtf8(m_process.readLine()).trimmed() : QString();
    }
    QString standardError() { return QString::fromUtf8(m_process.readAllStandardError()); }
    bool running() const { return m_process.state() == QProcess::Running; }
    void stop() {
        if (m_process.state() == QProcess::NotRunning) return;
        m_process.terminate();
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
    QProcess& process() { return m_process; }

private:
    QProcess m_process;
};

}  // namespace korvel::testsupport
