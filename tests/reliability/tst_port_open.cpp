#include <sys/stat.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "app/Console.h"
#include "console/MessageService.h"
#include "tests/support/PtyPair.h"

using namespace korvel;
using testsupport::PtyPair;

namespace {

enum class Device {
    Missing,  // the number maps to a path where nothing is
    DevNull,  // a character device that is no terminal
    RegularFile,
    Directory,
    NoPermission,  // a terminal whose device node has mode 000
    Busy,          // a terminal that another console holds open
};

struct Opened {
    console::RecordingMessageService messages;
    std::unique_ptr<app::Console> console;

    Opened(int number, const QString& device) {
        console::PortMap ports;
        ports.map(number, device);
        console = std::make_unique<app::Console>(std::move(ports), &messages);
        console->window().setText(QStringLiteral("Text66"), QString::number(number));
        console->window().setText(QStringLiteral("Text27"), QStringLiteral("300"));
    }
    void click(const char* button) {
        qobject_cast<QAbstractButton*>(console->window().control(QString::fromLatin1(button)))
            ->click();
    }
    bool enabled(const char* name) {
        return console->window().control(QString::fromLatin1(name))->isEnabled();
    }
};

}  // namespace

// "Port Ac" on a port that cannot be opened as a serial line: its message with the error
// number and the port number, no crash, the port closed and the buttons as before.
class TestPortOpen : public QObject {
    Q_OBJECT
private slots:
    void cannotOpen_data();
    void cannotOpen();
};

void TestPortOpen::cannotOpen_data() {
    QTest::addColumn<Device>("device");
    QTest::addColumn<QString>("message");
    QTest::newRow("missing") << Device::Missing << QString::fromUtf8("8002başka bişi port7");
    QTest::newRow("/dev/null") << Device::DevNull << QString::fromUtf8("8010başka bişi port7");
    QTest::newRow("regular file") << Device::RegularFile
                                  << QString::fromUtf8("8010başka bişi port7");
    QTest::newRow("directory") << Device::Directory << QString::fromUtf8("8010başka bişi port7");
    QTest::newRow("no permission")
        << Device::NoPermission << QString::fromUtf8("8010başka bişi port7");
    QTest::newRow("busy") << Device::Busy << QString::fromUtf8("8010başka bişi port7");
}

void TestPortOpen::cannotOpen() {
    QFETCH(Device, device);
    QFETCH(QString, message);
    QTemporaryDir dir;
    PtyPair pty;
    QString path = dir.filePath(QStringLiteral("tty7"));
    std::unique_ptr<Opened> holder;
    switch (device) {
        case Device::Missing:
            break;
        case Device::DevNull:
            path = QStringLiteral("/dev/null");
            break;
        case Device::RegularFile: {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("not a terminal");
            break;
        }
        case Device::Directory:
            QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("tty7")));
            break;
        case Device::NoPermission:
            if (::geteuid() == 0) QSKIP("root opens a device node whatever its mode");
            path = pty.slavePath();  // the pty's owner may take every permission away
            QVERIFY(::chmod(path.toLocal8Bit().constData(), 0) == 0);
            message += QStringLiteral(
                           "\nno permission to open %1: its mode lets no group read "
                           "and write it; give it to the dialout group (mode 660), "
                           "then add the user to the dialout group")
                           .arg(path);
            break;
        case Device::Busy:
            path = pty.slavePath();
            holder = std::make_unique<Opened>(7, path);
            holder->click("Command3");
            QVERIFY(holder->console->port().isOpen());
            break;
    }
    Opened f(7, path);
    f.click("Command3");
    QCOMPARE(f.messages.texts(), QStringList{message});
    QVERIFY(!f.console->port().isOpen());
    QVERIFY(f.enabled("Command3"));
    QVERIFY(!f.enabled("Command4"));
    f.click("Command5");  // a device command on the port that did not open
    QCOMPARE(f.messages.texts().last(), QString::fromUtf8("8018Port açık değil"));
    if (holder) QVERIFY(holder->console->port().isOpen());
}

QTEST_MAIN(TestPortOpen)
#include "tst_port_open.moc"
