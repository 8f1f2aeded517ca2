#pragma once

#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryDir>

namespace korvel::testsupport {

// tshark over a capture with the dissector loaded, one row of field values per packet.
// Runs with a home directory of its own, so no user profile or plugin takes part.
class TsharkRun {
public:
    static QString program() { return QStandardPaths::findExecutable(QStringLiteral("tshark")); }

    // False when tshark did not run or failed; its standard error is in error().
    bool run(const QString& capture, const QString& luaScript, const QStringList& fields) {
        QProcess tshark;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), m_home.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home.path());
        tshark.setProcessEnvironment(env);
        QStringList args = {QStringLiteral("-r"), capture,
                            QStringLiteral("-X"), QStringLiteral("lua_script:") + luaScript,
                            QStringLiteral("-T"), QStringLiteral("fields"),
                            QStringLiteral("-E"), QStringLiteral("separator=|")};
        for (const QString& f : fields) args << QStringLiteral("-e") << f;
        tshark.start(program(), args);
        if (!tshark.waitForFinished(60000)) {
            tshark.kill();
            tshark.waitForFinished();
            m_error = QStringLiteral("tshark did not finish");
            return false;
        }
        m_error = QString::fromLocal8Bit(tshark.readAllStandardError());
        rows.clear();
        for (const QByteArray& line : tshark.readAllStandardOutput().split('\n'))
            if (!line.isEmpty()) rows << QString::fromUtf8(line).split(u'|');
        return tshark.exitStatus() == QProcess::NormalExit && tshark.exitCode() == 0;
    }
    QString error() const { return m_error; }

    QList<QStringList> rows;

private:
    QTemporaryDir m_home;
    QString m_error;
};

}  // namespace korvel::testsupport
