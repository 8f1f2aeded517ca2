#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include "tests/gateway/GatewayFixture.h"

// The service unit the package installs: systemd-analyze verify finds nothing to say, and the
// unit holds what the service needs and no secret.
class TestGatewayService : public QObject {
    Q_OBJECT
private slots:
    void verify();
    void contents();

private:
    QByteArray unit() const {
        QFile f(qEnvironmentVariable("KORVEL_SOURCE_DIR") +
                QStringLiteral("/packaging/systemd/korvel-gateway.service"));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
};

void TestGatewayService::verify() {
    const QString analyze = QStandardPaths::findExecutable(QStringLiteral("systemd-analyze"));
    if (analyze.isEmpty()) QSKIP("systemd-analyze is not installed (apt-get install systemd)");
    // Verified as installed, but with ExecStart pointing at this build's program, since
    // systemd-analyze checks that the command exists.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("korvel-gateway.service"));
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QByteArray text = unit();
    QVERIFY(text.contains("ExecStart=/usr/bin/korvel-gateway "));
    text.replace("ExecStart=/usr/bin/korvel-gateway ",
                 "ExecStart=" + korvel::gwtest::binary("korvel-gateway").toUtf8() + ' ');
    f.write(text);
    f.close();
    QProcess p;
    p.start(analyze, {QStringLiteral("verify"), QStringLiteral("--man=no"), path});
    QVERIFY(p.waitForFinished(60000));
    const QByteArray said = p.readAllStandardOutput() + p.readAllStandardError();
    QVERIFY2(p.exitCode() == 0 && said.trimmed().isEmpty(), said.constData());
}

void TestGatewayService::contents() {
    const QByteArray text = unit();
    for (const char* line :
         {"User=korvel\n", "SupplementaryGroups=dialout\n", "StateDirectory=korvel\n",
          "Restart=on-failure\n",
          "ExecStart=/usr/bin/korvel-gateway --config /etc/korvel/gateway.ini\n"})
        QVERIFY2(text.contains(line), line);
    // No password or key: not in the unit, not in its environment, not on its command line.
    QVERIFY(!text.toLower().contains("password="));
    QVERIFY(!text.contains("Environment="));
}

QTEST_GUILESS_MAIN(TestGatewayService)
#include "tst_gateway_service.moc"
