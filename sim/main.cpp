// korvel-sim: Korvel terminals on a pty, a serial device or a TCP address, driven by stdin
// control lines and scenario files. The first line on stdout is the name the console opens.

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QTimer>
#include <csignal>
#include <cstdio>

#include "korvel/Version.h"
#include "link/codec/NetPortName.h"
#include "link/codec/PortName.h"
#include "sim/AddressOption.h"
#include "sim/ControlParser.h"
#include "sim/LineListener.h"
#include "sim/Scenario.h"
#include "sim/SimulatorBus.h"

using namespace korvel::sim;

namespace {

int g_signalPipe[2] = {-1, -1};

void onSignal(int) {
    const char b = 1;
    [[maybe_unused]] const ssize_t n = ::write(g_signalPipe[1], &b, 1);
}

void print(const QStringList& lines) {
    for (const QString& l : lines) std::fprintf(stdout, "%s\n", l.toUtf8().constData());
    std::fflush(stdout);
}

int fail(const QString& message) {
    std::fprintf(stderr, "korvel-sim: %s\n", message.toUtf8().constData());
    return 2;
}

// A malformed option value: the usage status, as korvel's.
int usage(const QString& message) {
    std::fprintf(stderr, "korvel-sim: %s\n", message.toUtf8().constData());
    return 64;
}

// A --device or --listen name that can never be opened: the simulator attaches to a device path
// or a tcp:// server, and listens on a tcp:// address only.
bool checkLineName(const QString& option, const QString& name, QString* error) {
    const bool listening = option == QLatin1String("listen");
    QString why;
    if (!listening && !korvel::link::looksLikeNetPortName(name)) {
        if (korvel::link::checkPortName(name, &why)) return true;
        why = why.section(u';', 0, 0);  // the simulator's own forms follow
    } else if (const auto parsed = korvel::link::parseNetPortName(name, &why, listening)) {
        if (parsed->scheme == korvel::link::NetPortName::Scheme::Tcp) return true;
        why = QStringLiteral("'%1': the simulator serves tcp:// only").arg(name);
    }
    *error =
        QStringLiteral("--%1: %2; %3")
            .arg(option, why,
                 listening ? QStringLiteral("--listen takes tcp://HOST:PORT")
                           : QStringLiteral("--device takes a device path or tcp://HOST:PORT"));
    return false;
}

// Opens /dev/null on a closed stdin, stdout or stderr, so that the line's descriptor can never
// take one of their numbers and be read as control lines.
void keepStandardDescriptors() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd)
        if (fcntl(fd, F_GETFD) < 0) ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
}

// Stops the application on SIGTERM and SIGINT, through a socket pair read on the event loop.
void installSignalHandlers(QObject* owner) {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signalPipe) != 0) return;
    auto* n = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, owner);
    QObject::connect(n, &QSocketNotifier::activated, qApp, &QCoreApplication::quit);
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
}

// Reads control lines from stdin; at its end stops reading, and stops the program if asked.
void readControlLines(SimulatorBus& bus, bool quitAtEof) {
    auto* n = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, &bus);
    auto pending = std::make_shared<QByteArray>();
    QObject::connect(n, &QSocketNotifier::activated, &bus, [&bus, n, pending, quitAtEof] {
        char buf[4096];
        const ssize_t got = ::read(STDIN_FILENO, buf, sizeof buf);
        if (got <= 0) {
            n->setEnabled(false);
            if (quitAtEof) QCoreApplication::quit();
            return;
        }
        pending->append(buf, got);
        for (qsizetype end; (end = pending->indexOf('\n')) >= 0;) {
            const ControlResult r =
                ControlParser::execute(bus, QString::fromUtf8(pending->left(end)));
            pending->remove(0, end + 1);
            print(r.lines);
            if (r.quit) QCoreApplication::quit();
        }
    });
}

// --listen URL: binds exactly the address named and attaches each client in turn to the bus.
bool listen(LineListener& listener, SimulatorBus& bus, const QString& url, QString* error) {
    const auto name = korvel::link::parseNetPortName(url, error, true);
    if (!name) return false;
    if (name->scheme != korvel::link::NetPortName::Scheme::Tcp) {
        *error = "--listen serves raw TCP only: tcp://HOST:PORT, got " + url;
        return false;
    }
    if (!listener.listen(name->host, name->port, error)) return false;
    // A client that vanishes while a reply is written must not stop the program.
    std::signal(SIGPIPE, SIG_IGN);
    QObject::connect(&listener, &LineListener::clientArrived, &bus,
                     [&bus](int fd, const QString& peer) {
                         bus.openSocket(fd, peer);
                         std::fprintf(stderr, "korvel-sim: client %s\n", peer.toUtf8().constData());
                     });
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    keepStandardDescriptors();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName("korvel-sim");
    QCoreApplication::setApplicationVersion(QString::fromLatin1(korvel::kVersion));
    QCommandLineParser cli;
    cli.setApplicationDescription("Simulated Korvel terminals on a pty or a serial line.");
    cli.addHelpOption();
    cli.addVersionOption();
    cli.addOptions({
        {"address",
         "A terminal at bus address N, with a line speed of its own after @ (repeatable; a "
         "repeated N puts several terminals at one address; default 150).",
         "N[@BAUD]"},
        {"device",
         "Attach to this serial device or pty, or connect to a serial server at tcp://HOST:PORT, "
         "instead of opening a pty.",
         "PATH"},
        {"link", "Make a symbolic link PATH to the pty slave.", "PATH"},
        {"listen",
         "Serve the line over raw TCP at tcp://HOST:PORT instead (PORT 0: a free one), one "
         "client at a time.",
         "URL"},
        {"pace", "Send at the line speed and wait the turnaround before each reply."},
        {"baud", "Line speed for --pace and --device (default 115200).", "N", "115200"},
        {"turnaround", "Turnaround before each reply with --pace, ms (default 2).", "MS", "2"},
        {"scenario", "Run the timed control lines of FILE.", "FILE"},
        {"repeat", "Start the scenario over after its last step."},
        {"seed", "Seed of the fault generator (default 1).", "N", "1"},
        {"exit-on-eof", "Stop when standard input ends."},
        {"speed-mismatch",
         "A terminal asked at another speed than its own stays silent, or answers garbage.",
         "silent|garble", "silent"},
    });
    cli.process(app);

    SimulatorBus bus;
    QStringList addresses = cli.values("address");
    if (addresses.isEmpty()) addresses << "150";
    QString badAddress;
    for (const QString& a : addresses) {
        const auto option = parseAddressOption(a, &badAddress);
        if (!option) return fail(badAddress);
        Terminal* t = bus.addTerminal(option->address, AddressSharing::Allow);
        if (option->baud) t->setOwnSpeed(*option->baud);
    }
    const QString mismatch = cli.value("speed-mismatch");
    if (mismatch != "silent" && mismatch != "garble")
        return fail("bad --speed-mismatch " + mismatch);
    bus.setMismatchReply(mismatch == "garble" ? MismatchReply::Garble : MismatchReply::Silent);
    bool ok = true;
    Pacing pacing{cli.isSet("pace"), cli.value("baud").toInt(&ok), cli.value("turnaround").toInt()};
    if (!ok || pacing.baud <= 0) return fail("bad --baud");
    bus.setPacing(pacing);
    bus.faults().setSeed(cli.value("seed").toUInt());

    Scenario scenario;
    scenario.setRepeat(cli.isSet("repeat"));
    QString error;
    if (cli.isSet("scenario") && !scenario.loadFile(cli.value("scenario"), &error))
        return fail(error);
    if (cli.isSet("listen") && (cli.isSet("device") || cli.isSet("link")))
        return fail("--listen excludes --device and --link");
    for (const char* option : {"device", "listen"}) {
        if (cli.isSet(option) && !checkLineName(option, cli.value(option), &error))
            return usage(error);
    }
    LineListener listener;
    if (cli.isSet("listen")) {
        if (!listen(listener, bus, cli.value("listen"), &error)) return fail(error);
    } else {
        const bool opened =
            cli.isSet("device") ? bus.openDevice(cli.value("device"), &error) : bus.openPty(&error);
        if (!opened) return fail(error);
    }
    const QString link = cli.value("link");
    if (!link.isEmpty()) {
        // A link left by an earlier run is replaced, even when its pty is gone (a broken link);
        // anything else at that path is not ours to remove.
        const QFileInfo existing(link);
        if (existing.isSymLink())
            QFile::remove(link);
        else if (existing.exists())
            return fail("cannot make the link " + link + ": something that is not a link is there");
        if (!QFile::link(bus.portPath(), link)) return fail("cannot make the link " + link);
    }

    installSignalHandlers(&app);
    QObject::connect(&bus, &SimulatorBus::lineError, &app, [&](const QString& why) {
        if (!listener.address().isEmpty()) {
            std::fprintf(stderr, "korvel-sim: client gone: %s\n", why.toUtf8().constData());
            listener.resume();
            return;
        }
        std::fprintf(stderr, "korvel-sim: line lost: %s\n", why.toUtf8().constData());
        QCoreApplication::exit(1);
    });
    QObject::connect(&scenario, &Scenario::stepDone, &app,
                     [&scenario](const QString&, const ControlResult& r) {
                         print(r.lines);
                         if (r.quit) {
                             scenario.stop();
                             QCoreApplication::quit();
                         }
                     });
    print({listener.address().isEmpty() ? bus.portPath() : listener.address()});
    readControlLines(bus, cli.isSet("exit-on-eof"));
    if (scenario.steps() > 0) QTimer::singleShot(0, &scenario, [&] { scenario.start(bus); });

    const int rc = app.exec();
    bus.close();
    if (!link.isEmpty()) QFile::remove(link);
    return rc;
}
