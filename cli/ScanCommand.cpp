// korvel scan: the bus scan as a command, progress on stderr and the found terminals on stdout.
#include <QCoreApplication>
#include <cstdio>

#include "cli/CommandRunners.h"
#include "cli/JobOutput.h"
#include "cli/Session.h"
#include "cli/TextForms.h"
#include "host/AddressList.h"
#include "host/BusScan.h"
#include "host/StopSignals.h"
#include "link/port/RuntimeError.h"

namespace korvel::cli {

namespace {

// Per check request unless --timeout says otherwise: a terminal answers within a few ms.
constexpr int kScanTimeoutMs = 50;

// The one-line bar on a terminal, a line per newly found address elsewhere.
class ScanProgressView {
public:
    explicit ScanProgressView(bool quiet) : m_quiet(quiet), m_bar(!quiet && stderrIsTerminal()) {}
    ~ScanProgressView() { clearProgressLine(); }
    void update(const host::ScanProgress& p, const QList<host::ProbeResult>& probes) {
        if (m_quiet) return;
        if (m_bar) {
            drawProgressLine(QStringLiteral("scan: address %1 at %2, %3/%4, found %5")
                                 .arg(p.address)
                                 .arg(p.baud)
                                 .arg(p.done)
                                 .arg(p.total)
                                 .arg(p.found));
            return;
        }
        const host::ProbeResult& last = probes.last();
        if (host::answered(last.verdict))
            std::fprintf(stderr, "scan: found %d at %d (%s)\n", last.address, last.baud,
                         host::probeName(last.verdict, last.garbled));
    }

private:
    bool m_quiet;
    bool m_bar;
};

void printReport(const host::ScanReport& report, Reporter& reporter) {
    switch (reporter.format()) {
        case Format::Json:
            for (const host::FoundTerminal& e : report.entries) putLine(stdout, scanEntryJson(e));
            putLine(stdout, scanSummaryJson(report));
            return;
        case Format::Csv:
            putLine(stdout, scanCsvHeader());
            for (const host::FoundTerminal& e : report.entries) putLine(stdout, scanEntryCsv(e));
            for (const QString& line : scanSummaryText(report)) reporter.note(line);
            return;
        case Format::Text:
            for (const host::FoundTerminal& e : report.entries) putLine(stdout, scanEntryText(e));
            for (const QString& line : scanSummaryText(report)) putLine(stdout, line.toUtf8());
            return;
    }
}

}  // namespace

int runScan(const Settings& settings, Reporter& reporter, const QStringList& words) {
    QCommandLineParser parser;
    const QCommandLineOption addressesOption(QStringLiteral("addresses"), {},
                                             QStringLiteral("LIST"), QStringLiteral("5-254"));
    const QCommandLineOption baudsOption(QStringLiteral("bauds"), {}, QStringLiteral("LIST"),
                                         QStringLiteral("all"));
    const QCommandLineOption timeoutOption(QStringLiteral("timeout"), {}, QStringLiteral("MS"),
                                           QString::number(kScanTimeoutMs));
    if (!parseJobWords(words, {addressesOption, baudsOption, timeoutOption}, parser, reporter))
        return ExitUsage;
    host::ScanOptions options;
    QString error;
    options.addresses = host::parseAddressList(parser.value(addressesOption), &error);
    if (options.addresses.isEmpty()) {
        reporter.error(QStringLiteral("scan: --addresses: ") + error);
        return ExitUsage;
    }
    options.bauds = host::parseBaudList(parser.value(baudsOption), &error);
    if (options.bauds.isEmpty()) {
        reporter.error(QStringLiteral("scan: --bauds: ") + error);
        return ExitUsage;
    }
    bool ok = false;
    options.timeoutMs = parser.value(timeoutOption).toInt(&ok);
    if (!ok || options.timeoutMs < 1 || options.timeoutMs > 65535) {
        reporter.error(QStringLiteral("scan: --timeout: \"%1\" must be a number 1..65535")
                           .arg(parser.value(timeoutOption)));
        return ExitUsage;
    }
    // A raw TCP server keeps its own line speed and cannot be asked for another: scanning the
    // other speeds would only ask the same line again under other names.
    if (settings.port.startsWith(QLatin1String("tcp://"), Qt::CaseInsensitive) &&
        options.bauds != QList<int>{settings.baud}) {
        options.bauds = {settings.baud};
        reporter.note(QStringLiteral("scan: over tcp:// the server sets the line speed, so only "
                                     "%1 (-b) is scanned; rfc2217:// can change it")
                          .arg(settings.baud));
    }
    // The program's own speed is set back when the scan ends, whatever speed it ended at.
    options.restoreSettings = QStringLiteral("%1,N,8,1").arg(settings.baud);
    options.ownBaud = settings.baud;

    Session session(settings, reporter);
    if (const int rc = session.open()) return rc;
    host::BusScan scan(*session.port(), *session.link(), options);
    ScanProgressView view(reporter.quiet());
    scan.setProgress([&](const host::ScanProgress& p) { view.update(p, scan.probes()); });
    host::StopSignals stopSignals;
    QObject::connect(&stopSignals, &host::StopSignals::stopRequested, [&scan] { scan.stop(); });
    warnUnlessStopSignals(stopSignals, QStringLiteral("scan"), reporter);
    host::ScanReport report;
    try {
        report = scan.run();
    } catch (const link::RuntimeError& e) {
        // The probes so far still tell what was found before the port failed.
        report = host::buildScanReport(scan.probes(), settings.baud);
        report.interrupted = true;
        printReport(report, reporter);
        reporter.error(QStringLiteral("scan: %1: the port failed or vanished (error %2)")
                           .arg(settings.port)
                           .arg(e.number()));
        return ExitPort;
    }
    printReport(report, reporter);
    if (session.captureFailed()) return ExitCantCreate;
    // Stopped before the end: the shell's status for the signal, whatever was found so far.
    if (stopSignals.lastSignal()) return 128 + stopSignals.lastSignal();
    return report.found > 0 ? ExitOk : ExitLinkFailure;
}

}  // namespace korvel::cli
