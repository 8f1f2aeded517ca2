/*
 * Starts the console program. It parses the command line and installs the language, and
 * --list-ports exits before any window is made. Port mappings, demo mode and the key settings are
 * prepared next; the demo may add a port mapping, and the console takes the finished map by move.
 * Tracing, pcap capture and inspector masking all follow --trace-keys. Timers drive the screenshot
 * modes; these and --exit-when-shown each end the event loop themselves.
 */
#include <QAbstractButton>
#include <QApplication>
#include <QCommandLineParser>
#include <QEvent>
#include <QFile>
#include <QTimer>
#include <cstdio>
#include <memory>

#include "app/Console.h"
#include "app/Demo.h"
#include "app/KeySettings.h"
#include "capture/PcapWriter.h"
#include "console/Language.h"
#include "console/PortMap.h"
#include "korvel/Version.h"

using namespace korvel;

namespace {

// The process's own peak resident memory in KiB (VmHWM), or -1 where the system does not say.
// A parent cannot measure it: a child started from a large process inherits that process's
// peak in its rusage.
long peakResidentKb() {
    // On systems without this file the open fails and -1 is returned.
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').value(0).toLong();
    return -1;
}

// --exit-when-shown: once the window has painted itself for the first time, writes "shown" on
// stdout and ends the program, so that a parent process can time the start-up.
class ExitWhenShown : public QObject {
protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Returning false on every path lets each event, this paint included, reach the window as
        // usual.
        if (event->type() != QEvent::Paint) return false;
        // Removed at the first paint, so later paints schedule no second exit.
        watched->removeEventFilter(this);
        // Queued: the paint that announced itself here is finished first.
        QTimer::singleShot(0, qApp, [] {
            std::printf("shown %ld\n", peakResidentKb());
            std::fflush(stdout);
            QCoreApplication::exit(0);
        });
        return false;
    }
};

// How long --inspector-screenshot lets monitoring run before saving the image.
constexpr int kInspectorScreenshotMs = 10000;

// --language, else KORVEL_LANGUAGE, else Turkish; false (message given) for an unknown name or
// an English file that cannot be loaded.
bool installLanguage(const QCommandLineParser& parser, const QCommandLineOption& option) {
    const bool given = parser.isSet(option);
    const QString code = given ? parser.value(option) : qEnvironmentVariable("KORVEL_LANGUAGE");
    // An empty variable counts as unset; then nothing is installed.
    if (!given && code.isEmpty()) return true;
    // Error messages name where the code came from, the option or the variable.
    const char* source = given ? "--language" : "KORVEL_LANGUAGE";
    const auto language = console::languageFromCode(code);
    if (!language) {
        std::fprintf(stderr, "korvel-console: %s: \"%s\" is no language: tr or en\n", source,
                     qPrintable(code));
        return false;
    }
    QString error;
    if (!console::installLanguage(*language, &error)) {
        std::fprintf(stderr, "korvel-console: %s: %s\n", source, qPrintable(error));
        return false;
    }
    return true;
}

void clickButton(console::MainWindow& window, console::ControlName name) {
    // qobject_cast yields null for a missing control or one that is not a button, and then nothing
    // is clicked.
    if (auto* button = qobject_cast<QAbstractButton*>(window.control(name)))
        button->click();
}

// --help and --version print text and exit: they must work without a display, so the window
// system is not asked for one then.
void noDisplayForTextOnly(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const QByteArray word(argv[i]);
        // Words after "--" are not options, so a "--help" there must not switch the platform.
        if (word == "--") return;
        if (word == "--help" || word == "-h" || word == "--help-all" || word == "-?" ||
            word == "--version" || word == "-v") {
            // Has effect only because it is set before QApplication is constructed in main().
            qputenv("QT_QPA_PLATFORM", "offscreen");
            return;
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    noDisplayForTextOnly(argc, argv);
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("korvel-console"));
    QApplication::setApplicationVersion(QString::fromLatin1(kVersion));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Bench and service console for Korvel contactless-card terminals."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption portOption(
        QStringLiteral("port"),
        QStringLiteral("Map port number N of the \"Com Port\" field to DEVICE, a device path, "
                       "tcp://HOST:PORT or rfc2217://HOST:PORT (repeatable)."),
        QStringLiteral("N=DEVICE"));
    const QCommandLineOption listPorts(
        QStringLiteral("list-ports"),
        QStringLiteral("Print the serial ports that exist and exit."));
    const QCommandLineOption trace(
        QStringLiteral("trace"),
        QStringLiteral("Write every frame sent and every chunk received to stderr."));
    const QCommandLineOption traceKeys(
        QStringLiteral("trace-keys"),
        QStringLiteral("With --trace, show card keys instead of masking them."));
    const QCommandLineOption screenshot(
        QStringLiteral("screenshot"),
        QStringLiteral("Start, save a PNG of the window to FILE and exit."),
        QStringLiteral("FILE"));
    const QCommandLineOption settingsOption(
        QStringLiteral("settings"),
        QStringLiteral("Read the key fields' start texts from FILE, not the usual settings file."),
        QStringLiteral("FILE"));
    const QCommandLineOption demoOption(
        QStringLiteral("demo"),
        QStringLiteral("Start a simulated terminal at address 150 and map port 5 to it."));
    const QCommandLineOption exitWhenShown(
        QStringLiteral("exit-when-shown"),
        QStringLiteral("Print \"shown\" and the peak resident memory in KiB, and exit once the "
                       "window is painted (start-up timing)."));
    const QCommandLineOption inspectorOption(
        QStringLiteral("inspector"),
        QStringLiteral("Open the inspector window (frames, events, statistics) at start; F12 in "
                       "the window opens it later."));
    const QCommandLineOption captureOption(
        QStringLiteral("capture"),
        QStringLiteral("Write every frame to the pcap file FILE (keys masked unless "
                       "--trace-keys)."),
        QStringLiteral("FILE"));
    const QCommandLineOption inspectorScreenshot(
        QStringLiteral("inspector-screenshot"),
        QStringLiteral("Open the port and the inspector, start online monitoring, save a PNG of "
                       "the inspector to FILE after ten seconds and exit."),
        QStringLiteral("FILE"));
    const QCommandLineOption languageOption(
        QStringLiteral("language"),
        QStringLiteral("Show the windows in LANG: tr (Turkish, the default whatever the system's "
                       "locale) or en (English). Default: $KORVEL_LANGUAGE, else tr."),
        QStringLiteral("LANG"));
    parser.addOptions({portOption, listPorts, trace, traceKeys, screenshot, settingsOption,
                       demoOption, exitWhenShown, inspectorOption, captureOption,
                       inspectorScreenshot, languageOption});
    // process() prints and exits on its own for --help, --version and unknown options.
    parser.process(application);
    if (!installLanguage(parser, languageOption)) return 2;

    // Handled before mappings, demo or window, so listing works even without a valid --port.
    if (parser.isSet(listPorts)) {
        for (const QString& line : console::PortMap::availablePorts())
            std::printf("%s\n", qPrintable(line));
        return 0;
    }
    console::PortMap ports;
    bool demoPortGiven = false;
    for (const QString& entry : parser.values(portOption)) {
        QString error;
        if (!ports.addMapping(entry, &error)) {
            std::fprintf(stderr, "korvel-console: %s\n", qPrintable(error));
            return 64;  // a usage error, as in korvel and korvel-sim
        }
        // section() takes the text before the first '=': for "5=/dev/ttyS0" it gives 5, so the
        // demo must keep that mapping.
        if (entry.section(u'=', 0, 0).toInt() == app::Demo::kPort) demoPortGiven = true;
    }

    // Declared before the console, so that the simulated terminal outlives the port open on it.
    std::unique_ptr<app::Demo> demo;
    if (parser.isSet(demoOption)) {
        demo = std::make_unique<app::Demo>();
        QString error;
        if (!demo->start(&error)) {
            std::fprintf(stderr, "korvel-console: demo mode: %s\n", qPrintable(error));
            return 1;
        }
        // Runs after every --port entry is in the map, so mapPort() can report the device given
        // for port 5.
        std::fprintf(stderr, "korvel-console: %s\n",
                     qPrintable(demo->mapPort(ports, demoPortGiven)));
    }

    // The key fields start empty unless a settings file gives their texts. A file named on the
    // command line must be usable; a broken one in the usual place only costs a warning.
    app::KeySettings keys;
    const bool named = parser.isSet(settingsOption);
    const QString settingsFile =
        named ? parser.value(settingsOption) : app::KeySettings::standardFile();
    // An empty name means no standard file was found; the key fields then stay empty.
    if (!settingsFile.isEmpty() && !keys.load(settingsFile)) {
        std::fprintf(stderr, "korvel-console: %s\n", qPrintable(keys.error()));
        // A broken standard file only warns: the failed load kept no texts, so applyTo() below
        // changes nothing.
        if (named) return 2;
    }
    for (const QString& entry : keys.unknownEntries())
        std::fprintf(stderr, "korvel-console: %s: [keys] %s is no key field, ignored\n",
                     qPrintable(settingsFile), qPrintable(entry));

    // ports is moved into the console and must not be used after this line.
    app::Console console(std::move(ports));
    keys.applyTo(console.window());
    // --trace-keys alone also turns tracing on; its own flag only decides whether keys are shown.
    console.link().setTrace(parser.isSet(trace) || parser.isSet(traceKeys),
                            parser.isSet(traceKeys));
    // Declared after the console, so it is destroyed first while still attached to the link.
    capture::PcapWriter captureWriter;
    if (parser.isSet(captureOption)) {
        QString error;
        if (!captureWriter.open(parser.value(captureOption), parser.isSet(traceKeys), &error)) {
            std::fprintf(stderr, "korvel-console: --capture: %s\n", qPrintable(error));
            return 2;
        }
        captureWriter.attach(console.link());
    }
    // Must come before any showInspector() below, since the inspector reads this setting when it
    // is built.
    console.setInspectorKeys(parser.isSet(traceKeys));
    // Queued, so quit() finishes closing its windows before the event loop is asked to stop.
    QObject::connect(&console, &app::Console::quitRequested, &application, &QApplication::quit,
                     Qt::QueuedConnection);
    ExitWhenShown exitProbe;
    // Installed before show(), so the first paint cannot be missed.
    if (parser.isSet(exitWhenShown)) console.window().installEventFilter(&exitProbe);
    console.window().show();

    // The inspector screenshot needs the inspector open, so either option opens it.
    if (parser.isSet(inspectorOption) || parser.isSet(inspectorScreenshot))
        console.showInspector();
    if (parser.isSet(inspectorScreenshot)) {
        // For the documentation: the inspector during online monitoring on port 5.
        const QString file = parser.value(inspectorScreenshot);
        // Runs on the first turn of the event loop, after show(): it types the port into Text66,
        // then clicks Command3 and then Command1.
        QTimer::singleShot(0, &console, [&console] {
            console.window().setText(console::ControlName("Text66"),
                                     QString::number(app::Demo::kPort));
            clickButton(console.window(), "Command3");
            clickButton(console.window(), "Command1");
        });
        QTimer::singleShot(kInspectorScreenshotMs, &console, [&console, file] {
            console.inspector().flush();
            const bool ok = console.inspector().saveScreenshot(file);
            if (!ok) std::fprintf(stderr, "korvel-console: cannot write %s\n", qPrintable(file));
            // Ends through quit(): the link is aborted and the windows closed before quitRequested
            // stops the loop.
            console.quit();
        });
    }
    if (parser.isSet(screenshot)) {
        const QString file = parser.value(screenshot);
        // Captures console and file by reference; both live until exec() returns, and the timer
        // fires only inside it. The exit status is 1 when the PNG cannot be written.
        QTimer::singleShot(300, &console, [&] {
            const bool ok = console.window().saveScreenshot(file);
            if (!ok) std::fprintf(stderr, "korvel-console: cannot write %s\n", qPrintable(file));
            QCoreApplication::exit(ok ? 0 : 1);
        });
    }
    // Every timer above fires only inside exec().
    return application.exec();
}
