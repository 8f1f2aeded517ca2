// korvel monitor: the bus monitor as a command, every event on stdout as it happens and the
// summary at the end.
#include <QCoreApplication>

#include "cli/CommandRunners.h"
#include "cli/JobOutput.h"
#include "cli/Session.h"
#include "host/AddressList.h"
#include "host/BusScan.h"
#include "host/StopSignals.h"
#include "link/codec/TextCodec.h"
#include "link/port/RuntimeError.h"

namespace korvel::cli {

namespace {

// Per check request of the quick scan behind `--addresses found`.
constexpr int kFoundScanTimeoutMs = 50;

// The addresses that answered a quick scan at the program's speed.
QList<int> scanForTerminals(Session& session, int baud, Reporter& reporter, int* stoppedBy) {
    // One speed and a short timeout keep the scan quick, because it only needs to learn which
    // addresses answer.
    host::ScanOptions options;
    options.bauds = {baud};
    options.timeoutMs = kFoundScanTimeoutMs;
    host::BusScan scan(*session.port(), *session.link(), options);
    host::StopSignals stopSignals;
    // A signal stops the scan, and run() then returns a report with interrupted set.
    QObject::connect(&stopSignals, &host::StopSignals::stopRequested, [&scan] { scan.stop(); });
    warnUnlessStopSignals(stopSignals, QStringLiteral("monitor"), reporter);
    const host::ScanReport report = scan.run();
    *stoppedBy = report.interrupted ? stopSignals.lastSignal() : 0;
    QList<int> found;
    // An address listed more than once in the entries is kept once, in the order it was first
    // seen.
    for (const host::FoundTerminal& e : report.entries)
        if (!found.contains(e.address)) found << e.address;
    return found;
}

// Prints every event on stdout as it happens, in the chosen format; a port lost or back also
// on stderr.
class EventPrinter : public host::MonitorHandler {
public:
    EventPrinter(Reporter& reporter, QString port, bool reconnect)
        : m_reporter(reporter), m_port(std::move(port)), m_reconnect(reconnect) {}

    // A lost or returned port is reported on stderr and is also printed on stdout as an event.
    void onEvent(const host::MonitorEvent& e) override {
        if (e.kind == host::EventKind::PortLost || e.kind == host::EventKind::PortBack)
            m_reporter.error(portEventNote(QStringLiteral("monitor"), m_port, e, m_reconnect));
        switch (m_reporter.format()) {
            case Format::Json:
                putLine(stdout, eventJson(e));
                break;
            case Format::Csv:
                putLine(stdout, eventCsv(e));
                break;
            case Format::Text:
                putLine(stdout, eventText(e));
                break;
        }
    }

private:
    Reporter& m_reporter;
    QString m_port;
    bool m_reconnect;
};

// *out is written even when the text is refused, so callers must check the result before using it.
bool readCount(const QString& text, qint64 lowest, qint64* out) {
    bool ok = false;
    *out = text.toLongLong(&ok);
    return ok && *out >= lowest;
}

}  // namespace

int runMonitor(const Settings& settings, Reporter& reporter, const QStringList& words) {
    QCommandLineParser parser;
    const QCommandLineOption addressesOption(QStringLiteral("addresses"), {},
                                             QStringLiteral("LIST"));
    const QCommandLineOption countOption(QStringLiteral("count"), {}, QStringLiteral("N"));
    const QCommandLineOption durationOption(QStringLiteral("duration"), {}, QStringLiteral("S"));
    const QCommandLineOption answerOption(QStringLiteral("answer"), {}, QStringLiteral("TEXT"));
    const QCommandLineOption noReconnectOption(QStringLiteral("no-reconnect"));
    const QCommandLineOption intervalOption(QStringLiteral("interval"), {}, QStringLiteral("MS"));
    if (!parseJobWords(words,
                       {addressesOption, countOption, durationOption, answerOption,
                        noReconnectOption, intervalOption},
                       parser, reporter))
        return ExitUsage;
    host::MonitorOptions options;
    // Unless --addresses says otherwise, only the configured address is polled.
    options.addresses = {settings.address};
    options.timeoutMs = settings.timeoutMs;
    options.baud = settings.baud;
    options.reconnect = !parser.isSet(noReconnectOption);
    const QString list = parser.value(addressesOption);
    // "found" isn't parsed as a list: the addresses come from a scan once the port is open.
    const bool found = list == QLatin1String("found");
    QString error;
    if (parser.isSet(addressesOption) && !found) {
        options.addresses = host::parseAddressList(list, &error);
        // An empty list from parseAddressList is treated as a parse failure, with the reason in
        // error.
        if (options.addresses.isEmpty()) {
            reporter.error(QStringLiteral("monitor: --addresses: ") + error);
            return ExitUsage;
        }
    }
    if (parser.isSet(countOption) && !readCount(parser.value(countOption), 1, &options.maxPolls)) {
        reporter.error(
            QStringLiteral("monitor: --count: \"%1\" must be a number of polls, 1 or more")
                .arg(parser.value(countOption)));
        return ExitUsage;
    }
    qint64 seconds = 0;
    // The duration must be 1..31536000 seconds (365 days); when it is absent, seconds stays 0 and
    // so does durationMs, and 60 would give 60000 ms.
    if (parser.isSet(durationOption) &&
        (!readCount(parser.value(durationOption), 1, &seconds) || seconds > 31'536'000)) {
        reporter.error(QStringLiteral("monitor: --duration: \"%1\" must be seconds, 1..31536000")
                           .arg(parser.value(durationOption)));
        return ExitUsage;
    }
    options.durationMs = seconds * 1000;
    if (!readInterval(parser, intervalOption, QStringLiteral("monitor"), reporter,
                      &options.intervalMs))
        return ExitUsage;
    if (parser.isSet(answerOption)) {
        const QString text = parser.value(answerOption);
        // The text is encoded, decoded again and compared, and it is accepted only when the round
        // trip leaves it unchanged.
        const QByteArray wire = link::toWire(text);
        // A character the terminal cannot show would travel as '?': refused instead.
        if (link::fromWire(wire) != text) {
            reporter.error(
                QStringLiteral("monitor: --answer: \"%1\" holds a character the terminal cannot "
                               "show")
                    .arg(text));
            return ExitUsage;
        }
        options.answerText = wire;
    }

    Session session(settings, reporter);
    if (const int rc = session.open()) return rc;
    // The scan needs the port and link the session has just opened, so it runs after open().
    if (found) {
        int stoppedBy = 0;
        try {
            options.addresses = scanForTerminals(session, settings.baud, reporter, &stoppedBy);
        } catch (const link::RuntimeError& e) {
            reporter.error(QStringLiteral("monitor: %1: the port failed or vanished (error %2)")
                               .arg(settings.port)
                               .arg(e.number()));
            return ExitPort;
        }
        // A signal during the scan gives the shell's status for it, e.g. SIGINT (2) gives 130, and
        // the monitor never starts.
        if (stoppedBy) return 128 + stoppedBy;
        if (options.addresses.isEmpty()) {
            reporter.error(
                QStringLiteral("monitor: no terminal answered at %1").arg(settings.baud));
            return ExitLinkFailure;
        }
        QStringList names;
        for (const int a : options.addresses) names << QString::number(a);
        reporter.note(QStringLiteral("monitor: found %1").arg(names.join(u',')));
    }

    // The monitor uses the same port and link as the scan did.
    host::BusMonitor monitor(*session.port(), *session.link(), options);
    // The CSV header comes first, also when no event follows.
    if (reporter.format() == Format::Csv) putLine(stdout, eventCsvHeader());
    // printer must outlive monitor.run(), since the monitor only keeps a pointer to it.
    EventPrinter printer(reporter, settings.port, options.reconnect);
    monitor.setHandler(&printer);
    // The scan's StopSignals ended with scanForTerminals, so the monitor gets its own handler.
    host::StopSignals stopSignals;
    QObject::connect(&stopSignals, &host::StopSignals::stopRequested,
                     [&monitor] { monitor.stop(); });
    warnUnlessStopSignals(stopSignals, QStringLiteral("monitor"), reporter);
    host::MonitorSummary summary;
    try {
        summary = monitor.run();
    } catch (const link::RuntimeError& e) {
        reporter.error(QStringLiteral("monitor: %1: error %2").arg(settings.port).arg(e.number()));
        return ExitPort;
    }
    // In JSON format the summary is the last line on stdout; otherwise its lines go to
    // reporter.note.
    if (reporter.format() == Format::Json)
        putLine(stdout, monitorSummaryJson(summary));
    else
        for (const QString& line : monitorSummaryText(summary)) reporter.note(line);
    // Exit statuses are checked in this order: a capture failure first, then a port error, then
    // the signal.
    if (session.captureFailed()) return ExitCantCreate;
    if (summary.errorNumber) return ExitPort;
    // Stopped by a signal: the shell's status for it, after the summary.
    return stopSignals.lastSignal() ? 128 + stopSignals.lastSignal() : ExitOk;
}

}  // namespace korvel::cli
