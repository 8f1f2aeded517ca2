/*
 * Checks the console's message when "Port Ac" fails on a pty, either because its device node
 * denies the user or because another console holds it. Each openRefused row makes a fresh PtyPair
 * and then either changes the slave node's mode or opens it first through a second console. It
 * then clicks the button on a PortSeven console and compares the one recorded message. Root skips
 * openRefused; asUnprivilegedUser then reruns this same binary under setpriv and looks in its
 * output for a pass of every row.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <memory>

#include "app/Console.h"
#include "console/MessageService.h"
#include "tests/support/PtyPair.h"

using namespace korvel;
using testsupport::PtyPair;

namespace {

// A console whose port 7 is `device`, with a recorder in place of the message boxes.
struct PortSeven {
    // Collects the texts the console would show in message boxes, so the test can compare them.
    console::RecordingMessageService messages;
    std::unique_ptr<app::Console> console;

    explicit PortSeven(const QString& device) {
        console::PortMap ports;
        ports.map(7, device);
        console = std::make_unique<app::Console>(std::move(ports), &messages);
        console->window().setText(QStringLiteral("Text66"), QStringLiteral("7"));
    }
    // click() is synchronous, so the console's reaction and any message exist when it returns.
    void clickPortAc() {
        qobject_cast<QAbstractButton*>(console->window().control(QStringLiteral("Command3")))
            ->click();
    }
};

// The message every row expects first. Rows with a hint append that hint on a line of its own.
const QString kUsual = QString::fromUtf8("8010başka bişi port7");

}  // namespace

// "Port Ac" on a device the user may not open: the usual 8010 message, then on a line of its
// own the fix. A device that is only busy gets the usual message alone.
class TestPortPermission : public QObject {
    Q_OBJECT
private slots:
    void openRefused_data();
    void openRefused();
    void asUnprivilegedUser();
};

void TestPortPermission::openRefused_data() {
    QTest::addColumn<int>("mode");  // of the pty's device node; -1: held open by another console
    QTest::addColumn<QString>("hint");
    // 060 gives read and write to the group alone. 0 gives them to no one.
    QTest::newRow("group may, user is not in it")
        << 060
        << QStringLiteral(
               "no permission to open %1: add the user to the %2 group "
               "(sudo usermod -aG %2 USER), then log in again");
    QTest::newRow("no group may")
        << 0
        << QStringLiteral(
               "no permission to open %1: its mode lets no group read and write "
               "it; give it to the dialout group (mode 660), then add the user "
               "to the dialout group");
    // An empty hint means the usual message alone is expected.
    QTest::newRow("busy") << -1 << QString();
}

void TestPortPermission::openRefused() {
    if (::geteuid() == 0)
        QSKIP("root opens a device node whatever its mode; asUnprivilegedUser runs this as nobody");
    QFETCH(int, mode);
    QFETCH(QString, hint);
    PtyPair pty;
    QVERIFY(pty.ok());
    const QString path = pty.slavePath();
    std::unique_ptr<PortSeven> holder;
    if (mode >= 0) {
        // Changes the slave node's mode before the console opens it.
        QVERIFY(::chmod(path.toLocal8Bit().constData(), mode_t(mode)) == 0);
    } else {
        // The holder opens the port first and is declared before f, so it holds the port while f
        // tries.
        holder = std::make_unique<PortSeven>(path);
        holder->clickPortAc();
        QVERIFY(holder->console->port().isOpen());
    }
    PortSeven f(path);
    f.clickPortAc();
    // %1 and %2 are filled in with the node's path and its group as QFileInfo reports it, the
    // values the console is expected to put in.
    const QString expected = hint.isEmpty()
                                 ? kUsual
                                 : kUsual + u'\n' +
                                       QString(hint)
                                           .replace(QStringLiteral("%1"), path)
                                           .replace(QStringLiteral("%2"), QFileInfo(path).group());
    // Exactly one message: the hint must be part of the same text, not a second message.
    QCOMPARE(f.messages.texts(), QStringList{expected});
    QVERIFY(!f.console->port().isOpen());
}

// Run as root, the cases above run again in a child process as the user nobody, with no
// supplementary groups.
void TestPortPermission::asUnprivilegedUser() {
    if (::geteuid() != 0) QSKIP("not root: openRefused has run as this user already");
    const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
    if (setpriv.isEmpty()) QSKIP("setpriv (util-linux) is not installed");
    QProcess child;
    child.setProcessChannelMode(QProcess::MergedChannels);
    QSignalSpy finished(&child, &QProcess::finished);
    // Switches the real and effective uid and gid to 65534 and drops the supplementary groups.
    // Only the openRefused function runs in the child.
    child.start(setpriv, {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                          QStringLiteral("--clear-groups"), QCoreApplication::applicationFilePath(),
                          QStringLiteral("openRefused")});
    QVERIFY2(finished.wait(60000), "the unprivileged run did not end");
    const QByteArray output = child.readAll();
    QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0,
             output.constData());
    // QTest prints a PASS line for each data row that passed. A skipped row lacks it, so the
    // child's exit status 0 is not enough on its own.
    for (const char* row : {"group may, user is not in it", "no group may", "busy"}) {
        const QByteArray pass = QByteArray("PASS   : TestPortPermission::openRefused(") + row + ')';
        QVERIFY2(output.contains(pass), output.constData());
    }
}

QTEST_MAIN(TestPortPermission)
#include "tst_port_permission.moc"
