#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTemporaryFile>
#include <QTest>
#include <QTimer>

#include "console/PortMap.h"
#include "tests/support/LinkFixture.h"
#include "tests/support/TtySpeed.h"

using namespace korvel::link;
using korvel::console::PortMap;
using korvel::testsupport::errorNumberOf;
using korvel::testsupport::LinkFixture;
using korvel::testsupport::PtyPair;

using korvel::testsupport::ttySpeed;

namespace {}  // namespace

class TestSerialPort : public QObject {
    Q_OBJECT
private slots:
    void settingsText_data();
    void settingsText();
    void openFailures_data();
    void openFailures();
    void openTwiceThrows8005();
    void writeReachesDeviceAtOnce();
    void portMapping_data();
    void portMapping();
    void farEndVanishesDuringWait();
    void farEndVanishesBeforeRequest();
    void farEndVanishesWhileIdle();
};

void TestSerialPort::settingsText_data() {
    QTest::addColumn<QString>("settings");
    QTest::addColumn<int>("speed");  // termios speed; 0: the text is refused
    QTest::newRow("9600") << QStringLiteral("9600,N,8,1") << int(B9600);
    QTest::newRow("19200") << QStringLiteral("19200,N,8,1") << int(B19200);
    QTest::newRow("38400") << QStringLiteral("38400,N,8,1") << int(B38400);
    QTest::newRow("57600") << QStringLiteral("57600,N,8,1") << int(B57600);
    QTest::newRow("115200") << QStringLiteral("115200,N,8,1") << int(B115200);
    QTest::newRow("empty") << QString() << 0;
    QTest::newRow("garbage") << QStringLiteral("fast please") << 0;
    QTest::newRow("three parts") << QStringLiteral("9600,N,8") << 0;
    QTest::newRow("speed not a number") << QStringLiteral("96OO,N,8,1") << 0;
    QTest::newRow("negative speed") << QStringLiteral("-9600,N,8,1") << 0;
    QTest::newRow("unknown parity") << QStringLiteral("9600,X,8,1") << 0;
    QTest::newRow("9 data bits") << QStringLiteral("9600,N,9,1") << 0;
    QTest::newRow("3 stop bits") << QStringLiteral("9600,N,8,3") << 0;
}

// Accepted texts reach the device at the next open; refused ones throw 380 and change nothing.
void TestSerialPort::settingsText() {
    QFETCH(QString, settings);
    QFETCH(int, speed);
    PtyPair pty;
    QtSerialPort port;
    port.setPortName(pty.slavePath());
    port.setSettings(QStringLiteral("1200,N,8,1"));
    const int error = errorNumberOf([&] { port.setSettings(settings); });
    QCOMPARE(error, speed ? 0 : int(InvalidPropertyValue));
    port.open();
    QCOMPARE(int(ttySpeed(pty.slavePath())), speed ? speed : int(B1200));

    port.setSettings(QStringLiteral("2400,N,8,1"));  // on an open port: applied at once
    QCOMPARE(int(ttySpeed(pty.slavePath())), int(B2400));
}

void TestSerialPort::openFailures_data() {
    QTest::addColumn<QString>("device");
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("detail");  // what the error's text says, if anything
    QTest::newRow("no such device")
        << QStringLiteral("/dev/korvel-no-such-tty") << int(PortNumberInvalid) << QString();
    // Files that exist but are no serial line: refused as that, not as a busy device.
    QTest::newRow("/dev/null") << QStringLiteral("/dev/null") << int(PortUnavailable)
                               << QStringLiteral(
                                      "/dev/null is not a serial device: it is a character "
                                      "device that is no serial line");
    QTest::newRow("regular file") << QStringLiteral("file") << int(PortUnavailable)
                                  << QStringLiteral("is not a serial device: it is a regular file");
    QTest::newRow("directory") << QStringLiteral("/tmp") << int(PortUnavailable)
                               << QStringLiteral("/tmp is not a serial device: it is a directory");
}

// A port name that names no usable serial device fails with a run-time error whose text says
// why, not a crash, and leaves the port closed.
void TestSerialPort::openFailures() {
    QFETCH(QString, device);
    QFETCH(int, error);
    QFETCH(QString, detail);
    QTemporaryFile file;
    if (device == u"file") {
        QVERIFY(file.open());
        device = file.fileName();
    }
    QtSerialPort port;
    port.setPortName(device);
    try {
        port.open();
        QFAIL("open() succeeded");
    } catch (const RuntimeError& e) {
        QCOMPARE(e.number(), error);
        const QString text = QString::fromStdString(e.what());
        if (detail.isEmpty())
            QCOMPARE(text, QString::number(error));
        else
            QVERIFY2(text.contains(detail), qPrintable(text));
    }
    QVERIFY(!port.isOpen());
    QCOMPARE(errorNumberOf([&] { port.write("x"); }), int(PortNotOpen));
}

void TestSerialPort::openTwiceThrows8005() {
    LinkFixture f;
    QCOMPARE(errorNumberOf([&] { f.port->open(); }), int(PortAlreadyOpen));
    QVERIFY(f.port->isOpen());
    f.peer->clearRecords();
    QCOMPARE(f.wireBeforeNextRequest(), QByteArray());
}

// The request must be on the line when write() returns, not on a later pass of the event loop:
// the far end reads it here (the kernel hands it over on its own time) without any event of
// ours being processed.
void TestSerialPort::writeReachesDeviceAtOnce() {
    PtyPair pty;
    QtSerialPort port;
    port.setPortName(pty.slavePath());
    port.open();
    const QByteArray frame = composeRequest(150, "\x0B");
    port.write(frame);
    QByteArray seen;
    pollfd readable{pty.masterFd(), POLLIN, 0};
    while (seen.size() < frame.size() && ::poll(&readable, 1, 2000) > 0) {
        char buf[64];
        const ssize_t n = ::read(pty.masterFd(), buf, sizeof buf);
        if (n <= 0) break;
        seen.append(buf, n);
    }
    QCOMPARE(seen, frame);
}

void TestSerialPort::portMapping_data() {
    QTest::addColumn<QString>("entry");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QString>("device");  // what port 5 maps to afterwards
    QTest::newRow("mapping") << QStringLiteral("5=/dev/ttyUSB0") << true
                             << QStringLiteral("/dev/ttyUSB0");
    QTest::newRow("other number") << QStringLiteral("6=/dev/ttyUSB0") << true
                                  << QStringLiteral("/dev/ttyS4");
    QTest::newRow("no number") << QStringLiteral("=/dev/ttyUSB0") << false
                               << QStringLiteral("/dev/ttyS4");
    QTest::newRow("no device") << QStringLiteral("5=") << false << QStringLiteral("/dev/ttyS4");
    QTest::newRow("number not a number")
        << QStringLiteral("COM5=/dev/x") << false << QStringLiteral("/dev/ttyS4");
    QTest::newRow("negative number")
        << QStringLiteral("-5=/dev/x") << false << QStringLiteral("/dev/ttyS4");
    QTest::newRow("no equals sign")
        << QStringLiteral("/dev/ttyUSB0") << false << QStringLiteral("/dev/ttyS4");
}

void TestSerialPort::portMapping() {
    QFETCH(QString, entry);
    QFETCH(bool, accepted);
    QFETCH(QString, device);
    PortMap map;
    QCOMPARE(map.addMapping(entry), accepted);
    QCOMPARE(map.deviceFor(5), device);
}

// The far end closes while the console waits for a reply: the wait ends at once with 8020,
// the port is closed (one failure, no stream of errors) and the next request says 8018.
void TestSerialPort::farEndVanishesDuringWait() {
    LinkFixture f;
    f.timeoutMs = 20000;
    QSignalSpy failed(f.port.get(), &SerialPort::failed);
    QTimer::singleShot(100, f.link.get(), [&] {
        f.peer.reset();
        f.pty.releaseSlave();
        f.pty.closeMaster();
    });
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(errorNumberOf([&] { f.send("\x0B"); }), int(PortIoError));
    QVERIFY2(clock.elapsed() < 10000, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(!f.port->isOpen());
    QVERIFY(!f.link->busy());
    QCOMPARE(failed.count(), 1);
    QVERIFY(!failed.wait(200));
    QCOMPARE(errorNumberOf([&] { f.send("\x0B"); }), int(PortNotOpen));
}

// The far end is gone before the port has noticed: the request cannot leave, and the
// transaction says so at once instead of waiting out its time-out.
void TestSerialPort::farEndVanishesBeforeRequest() {
    LinkFixture f;
    f.timeoutMs = 20000;
    f.peer.reset();
    f.pty.releaseSlave();
    f.pty.closeMaster();
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(errorNumberOf([&] { f.send("\x0B"); }), int(PortIoError));
    QVERIFY2(clock.elapsed() < 10000, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(!f.port->isOpen());
}

void TestSerialPort::farEndVanishesWhileIdle() {
    LinkFixture f;
    QSignalSpy failed(f.port.get(), &SerialPort::failed);
    f.peer.reset();
    f.pty.releaseSlave();
    f.pty.closeMaster();
    QVERIFY(failed.wait(5000));
    QCOMPARE(failed.first().first().toInt(), int(PortIoError));
    QVERIFY(!f.port->isOpen());
    QCOMPARE(errorNumberOf([&] { f.send("\x0B"); }), int(PortNotOpen));
}

QTEST_GUILESS_MAIN(TestSerialPort)
#include "tst_serialport.moc"
