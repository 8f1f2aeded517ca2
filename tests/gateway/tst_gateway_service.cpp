#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QSysInfo>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include "tests/gateway/GatewayFixture.h"

// The service unit the package installs: systemd-analyze verify finds nothing to say, its
// sandbox rates at most 2.5 in systemd-analyze security, and the unit holds what the service
// needs and no secret.
class TestGatewayService : public QObject {
    Q_OBJECT
private slots:
    void verify();
    void exposure();
    void contents();
    void sandboxedRun_data();
    void sandboxedRun();

private:
    // The unit as installed but with ExecStart pointing at this build's program, since
    // systemd-analyze checks that the command exists; its path, or empty.
    QString unitForAnalyze(const QTemporaryDir& dir) const {
        QByteArray text = unit();
        if (!text.contains("ExecStart=/usr/bin/korvel-gateway ")) return {};
        text.replace("ExecStart=/usr/bin/korvel-gateway ",
                     "ExecStart=" + korvel::gwtest::binary("korvel-gateway").toUtf8() + ' ');
        const QString path = dir.filePath(QStringLiteral("korvel-gateway.service"));
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write(text) != text.size()) return {};
        return path;
    }
    // systemd-analyze with `args` on the unit for analysis, in the C locale (check marks as the
    // review prints them): its exit code (-1 when it did not run) and all it said.
    std::pair<int, QByteArray> analyzeUnit(const QString& analyze, QStringList args) const {
        QTemporaryDir dir;
        const QString path = unitForAnalyze(dir);
        if (path.isEmpty()) return {-1, "the unit could not be read or written"};
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
        p.setProcessEnvironment(env);
        p.start(analyze, args << path);
        if (!p.waitForFinished(60000)) return {-1, "systemd-analyze did not finish in 60 s"};
        return {p.exitCode(), p.readAllStandardOutput() + p.readAllStandardError()};
    }
    QByteArray unit() const {
        QFile f(qEnvironmentVariable("KORVEL_SOURCE_DIR") +
                QStringLiteral("/packaging/systemd/korvel-gateway.service"));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
};

void TestGatewayService::verify() {
    const QString analyze = QStandardPaths::findExecutable(QStringLiteral("systemd-analyze"));
    if (analyze.isEmpty()) QSKIP("systemd-analyze is not installed (apt-get install systemd)");
    const auto [code, said] =
        analyzeUnit(analyze, {QStringLiteral("verify"), QStringLiteral("--man=no")});
    QVERIFY2(code == 0 && said.trimmed().isEmpty(), said.constData());
}

// systemd-analyze's review of the unit file alone (no running systemd needed): the overall
// exposure at most 2.5, and the sandbox settings the figure rests on really in the unit.
void TestGatewayService::exposure() {
    const QString analyze = QStandardPaths::findExecutable(QStringLiteral("systemd-analyze"));
    if (analyze.isEmpty()) QSKIP("systemd-analyze is not installed (apt-get install systemd)");
    const auto [code, output] =
        analyzeUnit(analyze, {QStringLiteral("security"), QStringLiteral("--offline=true"),
                              QStringLiteral("--no-pager")});
    const QString said = QString::fromUtf8(output);
    static const QRegularExpression overall(QStringLiteral(
        "Overall exposure level for korvel-gateway\\.service: ([0-9]+\\.[0-9]) ([A-Z]+)"));
    const QRegularExpressionMatch m = overall.match(said);
    QVERIFY2(code == 0 && m.hasMatch(), qPrintable(said));
    QVERIFY2(m.captured(1).toDouble() <= 2.5, qPrintable(said));
    // Each setting the figure rests on is one the review marks done (a check mark).
    for (const char* setting :
         {"CapabilityBoundingSet=~CAP_SYS_ADMIN", "NoNewPrivileges=", "ProtectSystem=",
          "ProtectHome=", "PrivateTmp=", "ProtectKernelTunables=", "ProtectKernelModules=",
          "MemoryDenyWriteExecute=", "SystemCallFilter=~@privileged", "RestrictNamespaces=~user",
          "RestrictAddressFamilies=~AF_PACKET", "RestrictAddressFamilies=~AF_NETLINK", "UMask="}) {
        const QRegularExpression done(
            QStringLiteral("^\\S+ %1 ")
                .arg(QRegularExpression::escape(QString::fromLatin1(setting))),
            QRegularExpression::MultilineOption);
        const QRegularExpressionMatch line = done.match(said);
        QVERIFY2(line.hasMatch() && line.captured(0).startsWith(QChar(0x2713)),
                 qPrintable(QString::fromLatin1(setting) + u'\n' + said));
    }
}

void TestGatewayService::contents() {
    const QByteArray text = unit();
    for (const char* line :
         {"User=korvel\n", "SupplementaryGroups=dialout\n", "StateDirectory=korvel\n",
          "Restart=on-failure\n",
          "ExecStart=/usr/bin/korvel-gateway --config /etc/korvel/gateway.ini\n"})
        QVERIFY2(text.contains(line), line);
    // The serial devices and the network stay reachable inside the sandbox.
    for (const char* line :
         {"DevicePolicy=closed\n", "DeviceAllow=char-ttyS rw\n", "DeviceAllow=char-ttyUSB rw\n",
          "DeviceAllow=char-ttyACM rw\n", "RestrictAddressFamilies=AF_UNIX AF_INET AF_INET6\n"})
        QVERIFY2(text.contains(line), line);
    QVERIFY(!text.contains("PrivateNetwork=yes") && !text.contains("IPAddressDeny="));
    // No password or key: not in the unit, not in its environment, not on its command line.
    QVERIFY(!text.toLower().contains("password="));
    QVERIFY(!text.contains("Environment="));
}

namespace {

// The status code of GET `path` on 127.0.0.1:port, or 0 when nothing answers.
int httpStatus(quint16 port, const QByteArray& path) {
    return korvel::gwtest::httpGet(port, path).status;
}

// Sets up the sandbox of the unit as far as a machine without a running systemd allows and runs
// the program given after the state folder in it: in a mount namespace of its own the system is
// read-only (ProtectSystem=strict) but for the state folder (StateDirectory=) and /run/lock
// (ReadWritePaths=), /tmp is a fresh tmpfs (PrivateTmp=); umask 0077 (UMask=); writable memory
// never executable, by the kernel's PR_SET_MDWE that MemoryDenyWriteExecute= sets; the user
// nobody with the group dialout only, no capability, no new privileges (User=,
// SupplementaryGroups=, CapabilityBoundingSet=, NoNewPrivileges=). Exit 77 without PR_SET_MDWE.
// The lock file named after the state folder ("-" for none) is first written as the one a
// gateway killed before this start left behind, when a pid namespace gives the new one the same
// pid again: that pid, its name, its user, made a minute ago.
const char* const kSandbox = R"sh(
state=$1; lock=$2; shift 2
if [ "$lock" != - ]; then
    printf '%s\nkorvel-gateway\n%s\n%s\n%s\n' $$ "$(uname -n)" \
        "$(cat /etc/machine-id 2>/dev/null || true)" "$(cat /proc/sys/kernel/random/boot_id)" \
        > "$lock"
    chown nobody:nogroup "$lock"; chmod 0600 "$lock"; touch -d '1 minute ago' "$lock"
fi
mount --bind "$state" "$state"
[ ! -d /run/lock ] || mount --bind /run/lock /run/lock
mount -t tmpfs -o mode=1777 tmpfs /tmp
for m in / /usr /etc /var /opt /srv /run /work; do
    if [ "$m" = / ] || mountpoint -q "$m"; then mount -o remount,bind,ro "$m"; fi
done
umask 0077
exec python3 -c '
import ctypes, os, sys
if ctypes.CDLL(None).prctl(65, 1, 0, 0, 0) != 0:
    sys.exit(77)
os.execvp(sys.argv[1], sys.argv[1:])
' setpriv --reuid=nobody --regid=nogroup --groups=dialout --no-new-privs --bounding-set=-all \
    --inh-caps=-all -- "$@"
)sh";

// The serial lock file of `device` where the serial port library keeps it ("/dev/pts/3":
// /var/lock/LCK..pts_3).
QString lockFileOf(const QString& device) {
    QString name = device.mid(device.startsWith(QLatin1String("/dev/")) ? 5 : 0);
    return QStringLiteral("/var/lock/LCK..") + name.replace(u'/', u'_');
}

// A lock file of `device` as a process that ended without removing it leaves it: a pid no
// process has any more, owned by `owner` with `mode`.
bool leaveStaleLock(const QString& device, uid_t owner, gid_t group, mode_t mode) {
    QProcess gone;
    gone.start(QStringLiteral("true"), {});
    if (!gone.waitForStarted(10000)) return false;
    const qint64 pid = gone.processId();
    if (!gone.waitForFinished(10000)) return false;
    QFile f(lockFileOf(device));
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    f.write(QByteArray::number(pid) + "\nkorvel-gateway\n" + QSysInfo::machineHostName().toUtf8() +
            '\n' + QSysInfo::machineUniqueId() + '\n' + QSysInfo::bootUniqueId() + '\n');
    f.close();
    const QByteArray path = QFile::encodeName(f.fileName());
    return ::chown(path.constData(), owner, group) == 0 && ::chmod(path.constData(), mode) == 0;
}

}  // namespace

void TestGatewayService::sandboxedRun_data() {
    QTest::addColumn<QString>("lock");
    QTest::newRow("no lock") << QString();
    // A gateway killed (by the OOM killer, say) and started again by systemd: its lock, its
    // user's, names a pid that has gone, or the new gateway's own pid in a pid namespace of its
    // own; either way nobody holds it.
    QTest::newRow("killed gateway's lock, pid gone") << QStringLiteral("gone");
    QTest::newRow("killed gateway's lock, same pid again") << QStringLiteral("own pid");
    // What root's gateways that other tests killed leave for a pty number this test's pty has
    // again: root's, in the sticky lock folder, which the gateway as nobody may not remove.
    QTest::newRow("root's lock left for an earlier pty") << QStringLiteral("root's");
}

// The gateway under the unit's sandbox settings, as far as they can be had without a running
// systemd (systemd-run needs one, and containers have none): it opens its serial port (a pty
// given the owner and mode of a serial device, root:dialout 0660), stores what the terminal holds
// in its state folder, its files private, and serves its status page. A lock file a killed
// gateway left for its port does not keep it from the port.
void TestGatewayService::sandboxedRun() {
    QFETCH(QString, lock);
    if (::getuid() != 0) QSKIP("needs root to make the mount namespace and become nobody");
    for (const char* name : {"unshare", "setpriv", "mountpoint", "python3"})
        if (korvel::gwtest::tool(name).isEmpty())
            QSKIP(qPrintable(QString::fromLatin1(name) + " is not installed"));
    const passwd* nobody = ::getpwnam("nobody");
    const group* dialout = ::getgrnam("dialout");
    if (!nobody || !dialout || !::getgrnam("nogroup")) QSKIP("no user nobody or group dialout");

    korvel::gwtest::Sim sim;
    QVERIFY(sim.start({"--address", "150"}));
    QCOMPARE(sim.control("logs 5").trimmed(), QByteArray("ok"));
    const QByteArray tty = QFile::encodeName(sim.name());
    QVERIFY(::chown(tty.constData(), 0, dialout->gr_gid) == 0 &&
            ::chmod(tty.constData(), 0660) == 0);
    const QString lockFile = lockFileOf(sim.name());
    if (lock == QLatin1String("root's")) QVERIFY(leaveStaleLock(sim.name(), 0, 0, 0644));
    // The pty is new: a lock file of its name is left from an earlier pty of that number, and
    // one of another user only that user (or root) may remove, as on any machine.
    if (QFileInfo::exists(lockFile)) QVERIFY(QFile::remove(lockFile));
    if (lock == QLatin1String("gone"))
        QVERIFY(leaveStaleLock(sim.name(), nobody->pw_uid, nobody->pw_gid, 0600));

    // Outside /tmp, which the sandbox replaces; reachable by nobody, the state folder its own.
    QTemporaryDir dir(QDir::currentPath() + QStringLiteral("/sandbox-XXXXXX"));
    QVERIFY(dir.isValid());
    const QString state = dir.filePath(QStringLiteral("state"));
    const QByteArray stateName = QFile::encodeName(state);
    QVERIFY(::chmod(QFile::encodeName(dir.path()).constData(), 0711) == 0 && QDir().mkdir(state));
    QVERIFY(::chown(stateName.constData(), nobody->pw_uid, nobody->pw_gid) == 0 &&
            ::chmod(stateName.constData(), 0700) == 0);

    const quint16 port = korvel::gwtest::freePort();
    const QString planted = lock == QLatin1String("own pid") ? lockFile : QStringLiteral("-");
    korvel::gwtest::Child gateway;
    // The sandbox's script, its state folder and lock, then the gateway and its options.
    const QStringList sandbox{"--mount",
                              "--propagation",
                              "private",
                              "--",
                              "sh",
                              "-euc",
                              kSandbox,
                              "sandbox",
                              state,
                              planted,
                              korvel::gwtest::binary("korvel-gateway")};
    QVERIFY(gateway.start(
        korvel::gwtest::tool("unshare"),
        sandbox + QStringList{"-p", sim.name(), "--addresses", "150", "--interval", "0", "--name",
                              "boxed", "--data", state, "--http", QString::number(port)}));
    QTRY_VERIFY2_WITH_TIMEOUT(httpStatus(port, "/healthz") == 200 || !gateway.running(),
                              gateway.err().constData(), 20000);
    if (!gateway.running() && gateway.exitCode() == 77)
        QSKIP("the kernel has no PR_SET_MDWE (Linux 6.3 or later)");
    QVERIFY2(gateway.running(), gateway.err().constData());
    // Every record stored and acknowledged: the terminal's log memory empties.
    QTRY_VERIFY2_WITH_TIMEOUT(sim.control("state").contains(" logs=0 "), gateway.err().constData(),
                              20000);
    QCOMPARE(httpStatus(port, "/metrics"), 200);
    gateway.kill(SIGTERM);
    QVERIFY(gateway.waitForEnd(15000));
    QVERIFY2(gateway.exitCode() == 0, gateway.err().constData());
    QVERIFY(!QFileInfo::exists(lockFile));

    struct stat st {};
    const QByteArray db = stateName + "/korvel.db";
    QVERIFY(::stat(db.constData(), &st) == 0);
    QCOMPARE(st.st_uid, nobody->pw_uid);
    QCOMPARE(st.st_mode & 07777, mode_t(0600));
    const QList<QJsonObject> items = korvel::gwtest::exported(state);
    QCOMPARE(items.size(), 5);
}

QTEST_GUILESS_MAIN(TestGatewayService)
#include "tst_gateway_service.moc"
