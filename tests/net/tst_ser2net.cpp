#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <QProcess>
#include <QTest>
#include <memory>

#include "link/codec/FrameCodec.h"
#include "link/codec/ReplyValidator.h"
#include "link/engine/Link.h"
#include "link/port/AnyPort.h"
#include "link/port/RuntimeError.h"
#include "tests/net/ChildProgram.h"
#include "tests/net/Ser2net.h"
#include "tests/support/ConsoleDriver.h"
#include "tests/support/LinkFixture.h"
#include "tests/support/PtyPair.h"
#include "tests/support/ScriptedPeer.h"
#include "tests/support/TtySpeed.h"

using namespace korvel::link;
using korvel::console::PortMap;
using namespace korvel::testsupport;

using korvel::testsupport::NetLink;

using korvel::testsupport::ttySpeed;

namespace {

constexpr int kPort = 5;

// The whole console with port 5 mapped to a network port name.
class NetConsole : public ConsoleDriver {
public:
    explicit NetConsole(const QString& name) {
        PortMap ports;
        ports.map(kPort, name);
        start(std::move(ports), true);
    }
    ~NetConsole() { console.reset(); }
};

const char* schemeOf(const QString& accepter) { return accepter == u"tcp" ? "tcp" : "rfc2217"; }

}  // namespace

#define REQUIRE_SER2NET()                                                              \
    do {                                                                               \
        if (!Ser2net::installed())                                                     \
            QSKIP(                                                                     \
                "/usr/sbin/ser2net is not installed (Debian package ser2net): serial " \
                "server tests skipped");                                               \
    } while (0)

// Through Debian's ser2net in front of a pty: the simulator or a scripted peer on the pty's
// other side, the console's port on rfc2217:// or tcp://.
class TestSer2net : public QObject {
    Q_OBJECT
private slots:
    void checkThroughServer_data();
    void checkThroughServer();
    void bytesIntact_data();
    void bytesIntact();
    void lineSpeedReachesDevice();
    void refusedOrAbsent_data();
    void refusedOrAbsent();
    void consoleKontrol();
};

void TestSer2net::checkThroughServer_data() {
    QTest::addColumn<QString>("accepter");
    QTest::newRow("rfc2217") << "telnet(rfc2217)";
    QTest::newRow("tcp") << "tcp";
}

// korvel-sim on its own pty behind ser2net: check (code 10) gets "o", through the link and
// through the korvel program.
void TestSer2net::checkThroughServer() {
    REQUIRE_SER2NET();
    QFETCH(QString, accepter);
    ChildProgram sim;
    QVERIFY(sim.start(QStringLiteral("korvel-sim"), {}));
    const QString pty = sim.readLine();
    QVERIFY2(pty.startsWith(QStringLiteral("/dev/")), qPrintable(pty));
    Ser2net server;
    QString error;
    QVERIFY2(server.start(pty, accepter, &error), qPrintable(error));

    NetLink n(server.url(schemeOf(accepter)));
    n.port->open();
    QCOMPARE(n.sendCode("\x0A"), int(ResultOk));
    QCOMPARE(n.last.reply, QByteArray("o"));
    QCOMPARE(n.sendCode("\x0A"), int(ResultOk));
    n.port->close();

    // The command line, as a process, through the same server.
    QProcess korvel;
    korvel.start(QCoreApplication::applicationDirPath() + QStringLiteral("/korvel"),
                 {QStringLiteral("-p"), server.url(schemeOf(accepter)), QStringLiteral("check")});
    QVERIFY(korvel.waitForFinished(15000));
    QCOMPARE(korvel.readAllStandardError(), QByteArray());
    QCOMPARE(korvel.exitCode(), 0);
    QCOMPARE(korvel.readAllStandardOutput(), QByteArray("ok\n"));
}

void TestSer2net::bytesIntact_data() {
    QTest::addColumn<QString>("accepter");
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("reply");
    for (const char* accepter : {"telnet(rfc2217)", "tcp"}) {
        QTest::addRow("%s: 0xFF in both", accepter) << QString::fromLatin1(accepter)
                                                    << QByteArray(
                                                           "\x46\xFF\xFF"
                                                           "1",
                                                           4)
                                                    << QByteArray(
                                                           "g\xFF"
                                                           "a\xFF\xFF",
                                                           5);
        QByteArray all;
        for (int i = 0; i < 250; ++i) all.append(char(255 - i));
        QTest::addRow("%s: every byte value", accepter)
            << QString::fromLatin1(accepter) << all << "z" + all.left(200);
    }
}

// A scripted peer on the pty sees the request frame byte for byte, and its reply comes back so.
void TestSer2net::bytesIntact() {
    REQUIRE_SER2NET();
    QFETCH(QString, accepter);
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, reply);
    PtyPair pty;
    ScriptedPeer peer(pty.masterFd());
    Ser2net server;
    QString error;
    QVERIFY2(server.start(pty.slavePath(), accepter, &error), qPrintable(error));

    NetLink n(server.url(schemeOf(accepter)));
    n.port->open();
    peer.enqueueReply(150, reply);
    QCOMPARE(n.sendCode(request), int(ResultOk));
    QCOMPARE(n.last.reply, reply);
    QCOMPARE(peer.payloads(), QList<QByteArray>{request});
    QCOMPARE(peer.requests().value(0).raw, composeRequest(150, request));
}

// The line speed at open() and a new one while open reach the pty behind the server.
void TestSer2net::lineSpeedReachesDevice() {
    REQUIRE_SER2NET();
    PtyPair pty;
    ScriptedPeer peer(pty.masterFd());
    Ser2net server;
    QString error;
    QVERIFY2(server.start(pty.slavePath(), QStringLiteral("telnet(rfc2217)"), &error),
             qPrintable(error));
    NetLink n(server.url("rfc2217"));
    n.port->setSettings(QStringLiteral("19200,N,8,1"));
    n.port->open();
    QTRY_COMPARE(int(ttySpeed(pty.slavePath())), int(B19200));
    n.port->setSettings(QStringLiteral("9600,N,8,1"));
    QTRY_COMPARE(int(ttySpeed(pty.slavePath())), int(B9600));
    n.port->setSettings(QStringLiteral("57600,N,8,1"));
    QTRY_COMPARE(int(ttySpeed(pty.slavePath())), int(B57600));
    // Still talking after the changes.
    peer.enqueueReply(150, "o");
    QCOMPARE(n.sendCode("\x0A"), int(ResultOk));
}

void TestSer2net::refusedOrAbsent_data() {
    QTest::addColumn<QString>("accepter");  // empty: no server at all
    QTest::addColumn<int>("error");
    QTest::newRow("telnet without the com port option") << "telnet" << int(PortSettingsRejected);
    QTest::newRow("no server") << "" << int(PortUnavailable);
}

// rfc2217:// to a server that refuses the com port option, or to nothing: a run-time error
// naming host and port, the port closed.
void TestSer2net::refusedOrAbsent() {
    REQUIRE_SER2NET();
    QFETCH(QString, accepter);
    QFETCH(int, error);
    PtyPair pty;
    Ser2net server;
    QString why;
    QVERIFY2(server.start(pty.slavePath(), accepter.isEmpty() ? "tcp" : accepter, &why),
             qPrintable(why));
    if (accepter.isEmpty()) server.stop();
    const QString url = server.url("rfc2217");
    NetLink n(url);
    try {
        n.port->open();
        QFAIL("open() succeeded");
    } catch (const RuntimeError& e) {
        QCOMPARE(e.number(), error);
        QVERIFY2(QString::fromLatin1(e.what()).contains(url.mid(url.indexOf(u'/') + 2)), e.what());
    }
    QVERIFY(!n.port->isOpen());
}

// The console's "Kontrol" through rfc2217:// and ser2net to korvel-sim: "OK..." and no message.
void TestSer2net::consoleKontrol() {
    REQUIRE_SER2NET();
    ChildProgram sim;
    QVERIFY(sim.start(QStringLiteral("korvel-sim"), {}));
    const QString pty = sim.readLine();
    Ser2net server;
    QString error;
    QVERIFY2(server.start(pty, QStringLiteral("telnet(rfc2217)"), &error), qPrintable(error));

    NetConsole c(server.url("rfc2217"));
    QVERIFY2(c.messages.texts().isEmpty(), qPrintable(c.messages.texts().join('\n')));
    QVERIFY(c.console->port().isOpen());
    c.click("Command5");
    QCOMPARE(c.text("Text1"), QStringLiteral("OK..."));
    QVERIFY2(c.messages.texts().isEmpty(), qPrintable(c.messages.texts().join('\n')));
}

QTEST_MAIN(TestSer2net)
#include "tst_ser2net.moc"
