#include <QAbstractButton>
#include <QCoreApplication>
#include <QImage>
#include <QLineEdit>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "app/Console.h"
#include "app/Demo.h"
#include "console/Feedback.h"
#include "console/MessageService.h"

using namespace korvel;

namespace {

// The console as main() puts it together in demo mode, message boxes recorded.
struct DemoConsole {
    explicit DemoConsole(int eventIntervalMs) {
        QString error;
        if (!demo.start(&error, eventIntervalMs)) qFatal("demo: %s", qPrintable(error));
        console::PortMap ports;
        announcement = demo.mapPort(ports, false);
        device = ports.deviceFor(app::Demo::kPort);
        console = std::make_unique<app::Console>(std::move(ports), &messages);
    }
    void click(const char* name) {
        auto* b = qobject_cast<QAbstractButton*>(console->window().control(name));
        QVERIFY2(b, name);
        b->click();
    }
    QString text(const char* name) { return console->window().text(name); }

    app::Demo demo;
    QString announcement;
    QString device;
    console::RecordingMessageService messages;
    std::unique_ptr<app::Console> console;
};

}  // namespace

// Demo mode: the program itself, and the wiring of the simulated terminal into the console.
class TestE2eDemo : public QObject {
    Q_OBJECT
private slots:
    void program_data();
    void program();
    void answersOnPort5();
    void monitoringShowsDemoEvents();
    void backlogStaysSmall();
};

void TestE2eDemo::program_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("line");  // pattern of the stderr line
    QTest::newRow("demo") << QStringList{"--demo"}
                          << "demo mode is on; port 5 is the simulated terminal at address 150 "
                             "on /dev/pts/\\d+";
    QTest::newRow("port 5 given") << QStringList{"--demo", "--port", "5=/dev/null"}
                                  << "demo mode is on; port 5 stays /dev/null as given with "
                                     "--port; the simulated terminal at address 150 is on "
                                     "/dev/pts/\\d+";
}

// `korvel-console --demo --screenshot FILE` starts offscreen, says where port 5 goes, writes a
// PNG of the window and exits 0.
void TestE2eDemo::program() {
    QFETCH(QStringList, args);
    QFETCH(QString, line);
    QTemporaryDir dir;
    const QString shot = dir.filePath("demo.png");
    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("XDG_CONFIG_HOME", dir.path());
    env.insert("XDG_CONFIG_DIRS", dir.path());
    program.setProcessEnvironment(env);
    QSignalSpy finished(&program, &QProcess::finished);
    program.start(QCoreApplication::applicationDirPath() + "/korvel-console",
                  args + QStringList{"--screenshot", shot});
    QVERIFY(finished.wait(30000));
    const QString err = QString::fromLocal8Bit(program.readAllStandardError());
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);
    const QRegularExpression expected("^korvel-console: " + line + "$",
                                      QRegularExpression::MultilineOption);
    QVERIFY2(expected.match(err).hasMatch(), qPrintable(err));
    QImage image;
    QVERIFY(image.load(shot, "PNG"));
    QVERIFY(image.width() > 600 && image.height() > 400);
}

// Port 5 is the simulated terminal: "Port Ac", then "Kontrol", "Select" and "Login" with the
// factory key get answers, and a block written to the demo card stays when the reader sees the
// card again.
void TestE2eDemo::answersOnPort5() {
    DemoConsole d(3600000);
    QCOMPARE(d.device, d.demo.portPath());
    QVERIFY(d.announcement.endsWith(d.demo.portPath()));
    d.click("Command3");
    d.click("Command5");
    QCOMPARE(d.text("Text1"), QStringLiteral("OK..."));
    d.click("Command21");
    QCOMPARE(d.text("Text32"), QString::fromLatin1(app::Demo::cardUid().toHex().toUpper()));

    auto& w = d.console->window();
    w.setText("Text37", "A1");
    w.setText("Text34", "FFFFFFFFFFFF");
    d.click("Command22");
    QCOMPARE(w.background("Text34"), console::colourOf(console::Feedback::Accepted));
    for (const char* f : {"Text72", "Text38"}) w.setText(f, "1");
    w.setText("Text36", "00112233445566778899AABBCCDDEEFF");
    d.click("Command24");
    for (int i = 0; i < 4; ++i) d.demo.nextEvent();  // a round of events, the card twice
    d.click("Command23");
    QCOMPARE(d.text("Text35"), QStringLiteral("00112233445566778899AABBCCDDEEFF"));
    QVERIFY(d.messages.texts().isEmpty());
}

// With the demo's events coming quickly, online monitoring shows the card, the keypad code and
// a log record of the demo.
void TestE2eDemo::monitoringShowsDemoEvents() {
    DemoConsole d(50);
    d.click("Command3");
    const QString card = "Kart ID: " + QString::fromLatin1(app::Demo::cardUid().toHex().toUpper());
    QStringList shown;
    auto* text8 = qobject_cast<QLineEdit*>(d.console->window().control("Text8"));
    connect(text8, &QLineEdit::textChanged, [&](const QString& text) {
        shown << text;
        const bool logShown = shown.indexOf(QRegularExpression("^Log Data: \\d{14}DEMO0001$")) >= 0;
        if (shown.contains(card) && shown.contains("Tus ID: 1234") && logShown) d.click("Command2");
    });
    QTimer guard;
    guard.setSingleShot(true);
    connect(&guard, &QTimer::timeout, [&] { d.click("Command2"); });
    guard.start(20000);
    d.click("Command1");
    QVERIFY2(guard.isActive(), qPrintable(shown.join(" | ")));
    QVERIFY(d.messages.texts().isEmpty());
}

// Left alone, the demo stops adding events once a few wait for a poll.
void TestE2eDemo::backlogStaysSmall() {
    app::Demo demo;
    QString error;
    QVERIFY2(demo.start(&error, 3600000), qPrintable(error));
    for (int i = 0; i < 100; ++i) demo.nextEvent();
    const sim::TerminalRecords& records = demo.terminal().records();
    QVERIFY(records.queuedEvents() > 0);
    // A card brings its event and its log record at once.
    QVERIFY(records.queuedEvents() + records.logCount() <= app::Demo::kBacklog + 1);
}

QTEST_MAIN(TestE2eDemo)
#include "tst_e2e_demo.moc"
