#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>
#include <QTimer>
#include <memory>

#include "link/codec/ComPortOption.h"
#include "link/codec/FrameCodec.h"
#include "link/codec/ReplyValidator.h"
#include "link/engine/Link.h"
#include "link/port/AnyPort.h"
#include "link/port/RuntimeError.h"
#include "link/port/TcpSerialPort.h"
#include "tests/net/ChildProgram.h"
#include "tests/net/ComPortPeer.h"
#include "tests/net/TcpPeer.h"
#include "tests/support/LinkFixture.h"

using namespace korvel::link;
using korvel::testsupport::ChildProgram;
using korvel::testsupport::ComPortPeer;
using korvel::testsupport::TcpPeer;
using Mode = ComPortPeer::Mode;

using korvel::testsupport::NetLink;

namespace {

constexpr int kPort = 5;

// The error a call throws: its number (0 for none) and its detail text.
struct Thrown {
    int number = 0;
    QString detail;
};
Thrown thrownBy(const std::function<void()>& call) {
    try {
        call();
    } catch (const RuntimeError& e) {
        return {e.number(), QString::fromStdString(e.what())};
    }
    return {};
}

// A TcpSerialPort on `name` with short waits, so that refusals show quickly.
std::unique_ptr<TcpSerialPort> shortWaitPort(const QString& name) {
    auto port = std::make_unique<TcpSerialPort>();
    port->setPortName(name);
    port->setConnectLimit(2000);
    port->setNegotiationLimit(300);
    return port;
}

// A loopback port that nothing listens on.
quint16 closedPort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

}  // namespace

// Serial ports over TCP: raw bytes and Telnet with the com port option, against the simulator
// run as a program and against scripted peers on loopback.
class TestTcpPort : public QObject {
    Q_OBJECT
private slots:
    void rawAgainstSimulator();
    void simulatorSecondClientWaits();
    void simulatorConnectsOut();
    void bytesIntact_data();
    void bytesIntact();
    void rawIgnoresLineSettings();
    void openFailures_data();
    void openFailures();
    void negotiationRefused_data();
    void negotiationRefused();
    void settingsNegotiated();
    void newSpeedWhileOpenRenegotiates();
    void discardInputPurgesServer();
    void droppedConnection_data();
    void droppedConnection();
    void droppedDuringWait_data();
    void droppedDuringWait();
};

// korvel-sim --listen as the terminal: check (code 10) gets "o" over raw TCP; after the port is
// closed, a new connection is served the same way.
void TestTcpPort::rawAgainstSimulator() {
    ChildProgram sim;
    QVERIFY(sim.start(QStringLiteral("korvel-sim"), {"--listen", "tcp://127.0.0.1:0"}));
    const QString url = sim.readLine();
    QVERIFY2(url.startsWith(QStringLiteral("tcp://127.0.0.1:")), qPrintable(url));
    QVERIFY(!url.endsWith(QStringLiteral(":0")));

    NetLink n(url);
    for (int round = 0; round < 2; ++round) {
        n.port->open();
        QCOMPARE(n.sendCode("\x0A"), int(ResultOk));
        QCOMPARE(n.last.reply, QByteArray("o"));
        // A text holding 0xFF: the terminal answers only a frame whose check digits hold.
        QCOMPARE(n.sendCode(QByteArray("\x0F"
                                       "1\xFF\xFF"
                                       "a\xFF",
                                       6)),
                 int(ResultOk));
        QCOMPARE(n.last.reply, QByteArray("o"));
        n.port->close();
    }
    QVERIFY(sim.running());
}

// korvel-sim --listen serves one client at a time: a second connection is not answered while
// the first is there, and is served once it has gone.
void TestTcpPort::simulatorSecondClientWaits() {
    ChildProgram sim;
    QVERIFY(sim.start(QStringLiteral("korvel-sim"), {"--listen", "tcp://127.0.0.1:0"}));
    const QString url = sim.readLine();
    NetLink first(url);
    first.port->open();
    QCOMPARE(first.sendCode("\x0A"), int(ResultOk));

    NetLink second(url);
    second.port->open();
    second.timeoutMs = 300;
    QCOMPARE(second.sendCode("\x0A"), int(ResultTimeout));
    QCOMPARE(first.sendCode("\x0A"), int(ResultOk));

    // The first client leaves while the second waits for its reply.
    second.timeoutMs = 60000;
    QTimer::singleShot(0, first.port.get(), [&first] { first.port->close(); });
    QCOMPARE(second.sendCode("\x0A"), int(ResultOk));
    QCOMPARE(second.last.reply, QByteArray("o"));
}

// korvel-sim --device tcp://... connects to a serial server and answers what comes over the
// connection; the server hanging up is a lost line (exit status 1).
void TestTcpPort::simulatorConnectsOut() {
    TcpPeer server;
    QSignalSpy connected(&server, &TcpPeer::clientConnected);
    ChildProgram sim;
    QVERIFY(sim.start(QStringLiteral("korvel-sim"), {"--device", server.url("tcp")}));
    QCOMPARE(sim.readLine(), server.url("tcp"));
    QVERIFY(connected.count() == 1 || connected.wait());
    server.send(composeRequest(150, "\x0A"));
    QTRY_COMPARE(server.received(), composeReply(150, "o"));

    QSignalSpy finished(&sim.process(), &QProcess::finished);
    server.drop();
    QVERIFY(finished.wait());
    QCOMPARE(sim.process().exitCode(), 1);
}

void TestTcpPort::bytesIntact_data() {
    QTest::addColumn<QString>("scheme");
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("reply");
    const QByteArray ff("\xFF\xFF\xFF", 3);
    for (const char* scheme : {"tcp", "rfc2217"}) {
        QTest::addRow("%s: plain", scheme)
            << QString::fromLatin1(scheme) << QByteArray("\x0A") << QByteArray("o");
        QTest::addRow("%s: 0xFF both ways", scheme) << QString::fromLatin1(scheme)
                                                    << QByteArray(
                                                           "\x46\xFF"
                                                           "1",
                                                           3)
                                                    << "g" + ff + "x";
        QTest::addRow("%s: every byte value", scheme) << QString::fromLatin1(scheme) << [] {
            QByteArray all;
            for (int i = 0; i < 250; ++i) all.append(char(255 - i));
            return all;
        }() << "z" + ff;
    }
}

// Request frames reach the far end byte for byte and replies come back so, 0xFF included:
// over raw TCP as they are, over rfc2217:// doubled on the wire and undoubled on receipt.
void TestTcpPort::bytesIntact() {
    QFETCH(QString, scheme);
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, reply);
    ComPortPeer server(Mode::Agree);
    const bool telnet = scheme == u"rfc2217";
    NetLink n(server.peer.url(scheme.toLatin1().constData()));
    n.port->open();
    const QByteArray frame = composeRequest(150, request);
    auto seen = [&] { return telnet ? server.data : server.peer.received(); };
    server.peer.onData = [&, decode = server.peer.onData](const QByteArray& chunk) {
        if (decode) decode(chunk);
        if (seen().endsWith(frame)) {
            const QByteArray wire = composeReply(150, reply);
            telnet ? server.sendData(wire) : server.peer.send(wire);
        }
    };
    QCOMPARE(n.sendCode(request), int(ResultOk));
    QCOMPARE(n.last.reply, reply);
    QVERIFY(seen().endsWith(frame));
    if (telnet) {
        QVERIFY(server.peer.received().contains(QByteArray("\xFF\xFF", 2)) ==
                frame.contains('\xFF'));
    }
}

// Over raw TCP the server owns the line: settings are checked and otherwise go nowhere.
void TestTcpPort::rawIgnoresLineSettings() {
    TcpPeer peer;
    NetLink n(peer.url("tcp"));
    n.port->open();
    QTRY_VERIFY(peer.connected());
    n.port->setSettings(QStringLiteral("9600,E,7,2"));
    QCOMPARE(thrownBy([&] { n.port->setSettings(QStringLiteral("fast")); }).number,
             int(InvalidPropertyValue));
    n.port->write("x");
    QTRY_COMPARE(peer.received(), QByteArray("x"));
}

void TestTcpPort::openFailures_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("named");  // the detail names it
    const QString closed = QStringLiteral("127.0.0.1:%1").arg(closedPort());
    QTest::newRow("tcp: nothing listens") << "tcp://" + closed << int(PortUnavailable) << closed;
    QTest::newRow("rfc2217: nothing listens")
        << "rfc2217://" + closed << int(PortUnavailable) << closed;
    QTest::newRow("host not found") << "tcp://no-such-host.invalid:4001" << int(PortNumberInvalid)
                                    << "no-such-host.invalid:4001";
    QTest::newRow("malformed name")
        << "tcp://127.0.0.1:0" << int(PortNumberInvalid) << "tcp://127.0.0.1:0";
}

// A connection that cannot be made is a run-time error naming host and port; the port stays
// closed and usable.
void TestTcpPort::openFailures() {
    QFETCH(QString, name);
    QFETCH(int, error);
    QFETCH(QString, named);
    auto port = shortWaitPort(name);
    const Thrown t = thrownBy([&] { port->open(); });
    QCOMPARE(t.number, error);
    QVERIFY2(t.detail.contains(named), qPrintable(t.detail));
    QVERIFY(!port->isOpen());
    QCOMPARE(thrownBy([&] { port->write("x"); }).number, int(PortNotOpen));
    QCOMPARE(port->readAll(), QByteArray());
}

void TestTcpPort::negotiationRefused_data() {
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("why");
    QTest::newRow("option refused") << int(Mode::Refuse) << "refuses the com port option";
    QTest::newRow("never acknowledged") << int(Mode::Silent) << "not acknowledged";
    QTest::newRow("other speed") << int(Mode::WrongBaud) << "with 1200";
    QTest::newRow("hangs up") << int(Mode::HangUp) << "closed";
    QTest::newRow("busy, says so")
        << int(Mode::Busy) << "closed during negotiation (\"Port's device already in use\")";
}

// A server that refuses the com port option or a setting, does not acknowledge the settings
// in time or hangs up fails open() with 8015 naming host and port; nothing stays open.
void TestTcpPort::negotiationRefused() {
    QFETCH(int, mode);
    QFETCH(QString, why);
    ComPortPeer server{Mode(mode)};
    auto port = shortWaitPort(server.peer.url("rfc2217"));
    port->setSettings(QStringLiteral("9600,N,8,1"));
    const Thrown t = thrownBy([&] { port->open(); });
    QCOMPARE(t.number, int(PortSettingsRejected));
    QVERIFY2(t.detail.contains(QStringLiteral("127.0.0.1:%1").arg(server.peer.port())),
             qPrintable(t.detail));
    QVERIFY2(t.detail.contains(why), qPrintable(t.detail));
    QVERIFY(!port->isOpen());
    QTRY_VERIFY(!server.peer.connected());
}

// open() over rfc2217:// sends speed, data size, parity and stop size and returns once all
// four are acknowledged; notifications are then switched off.
void TestTcpPort::settingsNegotiated() {
    ComPortPeer server(Mode::Agree);
    auto port = shortWaitPort(server.peer.url("rfc2217"));
    port->setSettings(QStringLiteral("38400,E,7,2"));
    port->open();
    QVERIFY(port->isOpen());
    const QList<QPair<int, quint32>> settings{{1, 38400}, {2, 7}, {3, 3}, {4, 2}};
    QCOMPARE(server.commands.mid(0, 4), settings);
    QTRY_VERIFY(server.commands.contains(qMakePair(10, 0u)));  // line-state mask
}

void TestTcpPort::newSpeedWhileOpenRenegotiates() {
    ComPortPeer server(Mode::Agree);
    NetLink n(server.peer.url("rfc2217"));
    n.port->open();
    QTRY_COMPARE(server.commands.size(), 6);  // the settings and the two notification masks
    server.commands.clear();
    n.port->setSettings(QStringLiteral("9600,N,8,1"));
    // setSettings() returned: the server has seen and acknowledged the new speed.
    QCOMPARE(server.commands.value(0), qMakePair(1, 9600u));
    QCOMPARE(server.commands.size(), 4);
}

// discardInput() drops what has arrived; the next request goes out right behind a purge of the
// server's input, in one write.
void TestTcpPort::discardInputPurgesServer() {
    ComPortPeer server(Mode::Agree);
    NetLink n(server.peer.url("rfc2217"));
    n.port->open();
    QSignalSpy arrived(n.port.get(), &SerialPort::dataArrived);
    server.sendData("stale\xFF");
    QVERIFY(arrived.wait());
    QTRY_COMPARE(server.commands.size(), 6);  // the settings and the two notification masks
    server.peer.clearReceived();
    n.port->discardInput();
    QCOMPARE(n.port->readAll(), QByteArray());
    n.port->write("x\xFF");
    const QByteArray expected =
        comport::encode(comport::PurgeData, comport::PurgeReceive) + QByteArray("x\xFF\xFF", 3);
    QTRY_COMPARE(server.peer.received(), expected);
    QCOMPARE(server.commands.value(6), qMakePair(12, 1u));
    // No second purge without a second discard.
    server.peer.clearReceived();
    n.port->write("y");
    QTRY_COMPARE(server.peer.received(), QByteArray("y"));
}

void TestTcpPort::droppedConnection_data() {
    QTest::addColumn<QString>("scheme");
    QTest::newRow("tcp") << "tcp";
    QTest::newRow("rfc2217") << "rfc2217";
}

// The server hangs up while the port is open and idle: failed(8020) once, the port closed,
// and it opens again once the server is back.
void TestTcpPort::droppedConnection() {
    QFETCH(QString, scheme);
    ComPortPeer server(Mode::Agree);
    NetLink n(server.peer.url(scheme.toLatin1().constData()));
    n.port->open();
    QTRY_VERIFY(server.peer.connected());
    QSignalSpy failed(n.port.get(), &SerialPort::failed);
    server.peer.drop();
    QVERIFY(failed.wait());
    QCOMPARE(failed.size(), 1);
    QCOMPARE(failed[0][0].toInt(), int(PortIoError));
    QVERIFY(!n.port->isOpen());
    QCOMPARE(thrownBy([&] { n.port->write("x"); }).number, int(PortNotOpen));
    QCOMPARE(failed.size(), 1);
    n.port->open();
    QVERIFY(n.port->isOpen());
}

void TestTcpPort::droppedDuringWait_data() { droppedConnection_data(); }

// The server hangs up while a transaction waits for its reply: the transaction throws 8020 at
// once, rather than waiting out its time-out, and failed comes once.
void TestTcpPort::droppedDuringWait() {
    QFETCH(QString, scheme);
    ComPortPeer server(Mode::Agree);
    NetLink n(server.peer.url(scheme.toLatin1().constData()));
    n.timeoutMs = 60000;
    n.port->open();
    QSignalSpy failed(n.port.get(), &SerialPort::failed);
    server.peer.onData = [&server](const QByteArray&) { server.peer.drop(); };
    QCOMPARE(thrownBy([&] { n.sendCode("\x0A"); }).number, int(PortIoError));
    QCOMPARE(failed.size(), 1);
    QVERIFY(!n.port->isOpen());
}

QTEST_GUILESS_MAIN(TestTcpPort)
#include "tst_tcp_port.moc"
