// korvel collect-logs: the log collection as a command, the rows in the CSV file, progress and
// the summary on stderr (JSON: the summary on stdout).
#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <csignal>
#include <cstdio>

#include "cli/CommandRunners.h"
#include "cli/JobOutput.h"
#include "cli/Session.h"
#include "cli/TextForms.h"
#include "host/AddressList.h"
#include "host/LogCollector.h"
#include "host/StopSignals.h"
#include "link/port/RuntimeError.h"

namespace korvel::cli {

namespace {

QJsonArray addressArray(const QList<int>& addresses) {
    QJsonArray a;
    for (const int each : addresses) a.append(each);
    return a;
}

// Joins the addresses with commas and no spaces, e.g. 5 and 7 give "5,7", for the text messages.
QString addressText(const QList<int>& addresses) {
    QStringList names;
    for (const int each : addresses) names << QString::number(each);
    return names.join(u',');
}

// What the polls that gave a terminal up showed: "silence, 3 polls over 2.0 s".
QString givenUpText(const host::MonitorSummary& summary, int address) {
    // Uses the first stats entry for this address that recorded a failure and falls back to plain
    // "silence" when there is none. Example: streak 3 with streakMs 2040 prints "3 polls in a row
    // over 2.0 s".
    for (const host::TerminalStats& t : summary.terminals) {
        if (t.address != address || t.lastFailure == host::FailureSeen::None) continue;
        return QStringLiteral("%1, %2 polls in a row over %3 s")
            .arg(QLatin1StringView(host::failureSeenText(t.lastFailure)))
            .arg(t.streak)
            .arg(double(t.streakMs) / 1000.0, 0, 'f', 1);
    }
    return QStringLiteral("silence");
}

// In JSON mode the whole summary is one compact object on stdout, and the unreachable, refusing
// and clock-fault lines of text mode are not printed. In text mode there is one note, then one
// error for each unreachable terminal and one error each for the refusing and clock-fault groups.
void printSummary(const host::CollectResult& r, const QString& path, Reporter& reporter) {
    if (reporter.format() == Format::Json) {
        QJsonObject written;
        for (auto it = r.writtenByKind.cbegin(); it != r.writtenByKind.cend(); ++it)
            written.insert(QString::fromLatin1(it.key()), it.value());
        putLine(stdout, QJsonDocument(QJsonObject{
                                          {"summary", true},
                                          {"file", path},
                                          {"written", r.written},
                                          {"written_by_kind", written},
                                          {"repeats_skipped", r.duplicatesSkipped},
                                          {"torn_bytes_dropped", qint64(r.tornBytesDropped)},
                                          {"last_seq", r.lastSeq},
                                          {"complete", r.complete},
                                          {"unreachable", addressArray(r.unreachable)},
                                          {"clock_faults", addressArray(r.clockFaults)},
                                          {"refusing", addressArray(r.refusing)},
                                          {"port_losses", r.monitor.portLosses},
                                      })
                            .toJson(QJsonDocument::Compact));
        return;
    }
    // The last argument is empty unless the run was complete, so an incomplete run's line ends
    // after the port-loss count.
    reporter.note(QStringLiteral("collect-logs: %1: %2 written (last seq %3), %4 skipped, %5, "
                                 "port lost %6%7")
                      .arg(path, plural(r.written, "row"))
                      .arg(r.lastSeq)
                      .arg(plural(r.duplicatesSkipped, "repeat"), plural(r.monitor.polls, "poll"),
                           plural(r.monitor.portLosses, "time"))
                      .arg(r.complete ? QStringLiteral("; every terminal emptied") : QString()));
    if (r.tornBytesDropped)
        reporter.note(QStringLiteral("collect-logs: %1: an unfinished last line (%2 bytes) dropped")
                          .arg(path)
                          .arg(r.tornBytesDropped));
    for (const int address : r.unreachable)
        reporter.error(
            QStringLiteral("collect-logs: no answer from %1 (%2); its records stay in it")
                .arg(address)
                .arg(givenUpText(r.monitor, address)));
    if (!r.refusing.isEmpty())
        reporter.error(QStringLiteral("collect-logs: %1 refused every poll (a refusal, not a "
                                      "record); their records stay in them")
                           .arg(addressText(r.refusing)));
    if (!r.clockFaults.isEmpty())
        reporter.error(
            QStringLiteral("collect-logs: a failed clock on %1; set it (write-clock now) "
                           "to read their records")
                .arg(addressText(r.clockFaults)));
}

}  // namespace

// Checks the options, opens the session, runs the LogCollector until it ends or a signal stops it,
// then prints the summary and chooses the status. The status checks run in a fixed order: a file
// error comes first (with no summary), then a capture failure, then a port error number, then a
// signal, and only then completeness.
int runCollectLogs(const Settings& settings, Reporter& reporter, const QStringList& words) {
    QCommandLineParser parser;
    const QCommandLineOption outOption(QStringLiteral("out"), {}, QStringLiteral("FILE"));
    const QCommandLineOption addressesOption(QStringLiteral("addresses"), {},
                                             QStringLiteral("LIST"));
    const QCommandLineOption followOption(QStringLiteral("follow"));
    const QCommandLineOption noReconnectOption(QStringLiteral("no-reconnect"));
    const QCommandLineOption intervalOption(QStringLiteral("interval"), {}, QStringLiteral("MS"));
    if (!parseJobWords(
            words, {outOption, addressesOption, followOption, noReconnectOption, intervalOption},
            parser, reporter))
        return ExitUsage;
    host::CollectOptions options;
    options.outPath = parser.value(outOption);
    // Checked before the port is opened, so a missing --out sends nothing.
    if (options.outPath.isEmpty()) {
        reporter.error(QStringLiteral("collect-logs: --out FILE.csv is required"));
        return ExitUsage;
    }
    options.follow = parser.isSet(followOption);
    // Emptying the terminals goes at the line's speed; only a run that follows them is paced.
    if (parser.isSet(intervalOption) && !options.follow) {
        reporter.error(
            QStringLiteral("collect-logs: --interval paces --follow; without it the "
                           "terminals are emptied at full speed"));
        return ExitUsage;
    }
    if (!readInterval(parser, intervalOption, QStringLiteral("collect-logs"), reporter,
                      &options.monitor.intervalMs))
        return ExitUsage;
    // The single -a address is the default. --addresses replaces it, and an empty parse result is
    // a usage error whose text comes from parseAddressList.
    options.monitor.addresses = {settings.address};
    options.monitor.timeoutMs = settings.timeoutMs;
    options.monitor.baud = settings.baud;
    options.monitor.reconnect = !parser.isSet(noReconnectOption);
    if (parser.isSet(addressesOption)) {
        QString error;
        options.monitor.addresses = host::parseAddressList(parser.value(addressesOption), &error);
        if (options.monitor.addresses.isEmpty()) {
            reporter.error(QStringLiteral("collect-logs: --addresses: ") + error);
            return ExitUsage;
        }
    }

    Session session(settings, reporter);
    if (const int rc = session.open()) return rc;
    host::LogCollector collector(*session.port(), *session.link(), options);
    // The running count is drawn only when stderr is a terminal and quiet is off; redirected
    // output gets no progress lines.
    const bool bar = !reporter.quiet() && stderrIsTerminal();
    qint64 stored = 0;
    collector.setEventHandler([&](const host::MonitorEvent& e) {
        // Port loss and return are reported whether or not the bar is drawn.
        if (e.kind == host::EventKind::PortLost || e.kind == host::EventKind::PortBack) {
            reporter.error(portEventNote(QStringLiteral("collect-logs"), settings.port, e,
                                         options.monitor.reconnect));
        }
        // Only log, card and keypad events add to the stored count; every other event kind leaves
        // it alone.
        if (e.kind != host::EventKind::Log && e.kind != host::EventKind::Card &&
            e.kind != host::EventKind::Keypad)
            return;
        ++stored;
        if (bar)
            drawProgressLine(
                QStringLiteral("collect-logs: %1 stored").arg(plural(stored, "record")));
    });
    host::StopSignals stopSignals;
    warnUnlessStopSignals(stopSignals, QStringLiteral("collect-logs"), reporter);
    int stoppedBy = 0;
    // Keeps the signal number for the exit status and asks the collector to stop; stoppedBy is
    // read only after run() returns.
    QObject::connect(&stopSignals, &host::StopSignals::stopRequested, [&](int number) {
        stoppedBy = number;
        collector.stop();
    });
    host::CollectResult result;
    // A RuntimeError from the port ends the command with ExitPort and no summary. The message
    // names outPath because rows stored before the error stay in it.
    try {
        result = collector.run();
    } catch (const link::RuntimeError& e) {
        reporter.error(QStringLiteral("collect-logs: %1: error %2; every stored row is in %3")
                           .arg(settings.port)
                           .arg(e.number())
                           .arg(options.outPath));
        return ExitPort;
    }
    // Cleared before any summary or error is printed, even when no bar was drawn.
    clearProgressLine();
    if (result.fileError) {
        reporter.error(QStringLiteral("collect-logs: ") + result.error);
        return ExitData;
    }
    printSummary(result, options.outPath, reporter);
    if (session.captureFailed()) return ExitCantCreate;
    // Checked after the summary is printed, so the rows that were stored are still reported before
    // ExitPort.
    if (result.monitor.errorNumber) {
        reporter.error(QStringLiteral("collect-logs: %1: the port vanished; the records not "
                                      "stored are still in the terminals")
                           .arg(settings.port));
        return ExitPort;
    }
    // Stopped by a signal (the only end of a --follow run): the shell's status for it.
    if (stoppedBy) return 128 + stoppedBy;
    if (options.follow) return ExitOk;
    // Only a run that is neither followed nor stopped is judged by completeness: a terminal left
    // with records gives ExitLinkFailure.
    return result.complete ? ExitOk : ExitLinkFailure;
}

}  // namespace korvel::cli
