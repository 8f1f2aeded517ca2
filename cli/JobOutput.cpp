/*
 * Formats what the scan and monitor jobs print, and parses the command words those jobs share.
 * Each data formatter turns one monitor event or scan entry into a compact JSON object, a CSV row
 * whose columns follow the matching header function, or a text line. Summaries come either as one
 * JSON object flagged "summary": true or as text lines that the caller hands to the Reporter.
 * putLine clears any progress line before writing, so data lines and progress don't mix on a
 * terminal. parseJobWords and readInterval report usage errors through the Reporter and return
 * false, and the caller chooses the exit status.
 */
#include "cli/JobOutput.h"

#include <unistd.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "cli/CsvParser.h"
#include "cli/TextForms.h"
#include "host/LogCsv.h"
#include "link/codec/TextCodec.h"
#include "link/port/RuntimeError.h"

namespace korvel::cli {

namespace {

// Fixed three decimals, so 12.34567 becomes "12.346"; msValue parses that text back, so JSON
// numbers carry the same rounding as the text output, e.g. 0.12345 becomes 0.123.
QString ms(double value) { return QString::number(value, 'f', 3); }
double msValue(double value) { return ms(value).toDouble(); }
QString timeText(qint64 msSinceEpoch) {
    return QString::fromLatin1(host::rfc3339Utc(msSinceEpoch));
}

// Walks the QMap in its sorted key order and uses each byte key, read as Latin-1, as a JSON member
// name.
QJsonObject countsByName(const QMap<QByteArray, qint64>& counts) {
    QJsonObject o;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        o.insert(QString::fromLatin1(it.key()), it.value());
    return o;
}

// JSON member names must be strings, so numeric result codes become their decimal text, e.g. {3:
// 5} becomes {"3": 5}.
QJsonObject countsByCode(const QMap<int, qint64>& counts) {
    QJsonObject o;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        o.insert(QString::number(it.key()), it.value());
    return o;
}

// "card 2, log 3", or "none".
template <typename Map, typename KeyText>
QString countsText(const Map& counts, KeyText keyText) {
    // Parts follow the map's key order, and an empty map gives "none" rather than an empty string.
    QStringList parts;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        parts << QStringLiteral("%1 %2").arg(keyText(it.key())).arg(it.value());
    return parts.isEmpty() ? QStringLiteral("none") : parts.join(QStringLiteral(", "));
}

QString nameOf(const QByteArray& key) { return QString::fromLatin1(key); }
QString codeOf(int code) { return QString::number(code); }

// Garbled breaks out to the final return, so any value outside the two named cases also reads
// "garbled".
QString warningKindName(host::WarningKind kind) {
    switch (kind) {
        case host::WarningKind::DuplicateAddress:
            return QStringLiteral("duplicate-address");
        case host::WarningKind::MinoritySpeed:
            return QStringLiteral("minority-speed");
        case host::WarningKind::Garbled:
            break;
    }
    return QStringLiteral("garbled");
}

}  // namespace

bool parseJobWords(const QStringList& words, const QList<QCommandLineOption>& options,
                   QCommandLineParser& parser, Reporter& reporter) {
    // The options go into the caller's parser so the caller can query them after this returns;
    // QCommandLineParser::parse skips words[0] as the program name, and words must not be empty
    // because the error path reads it.
    parser.addOptions(options);
    if (!parser.parse(words)) {
        reporter.error(words[0] + QStringLiteral(": ") + parser.errorText());
        return false;
    }
    // Any positional word is refused, and only the first one is named in the message.
    if (!parser.positionalArguments().isEmpty()) {
        reporter.error(QStringLiteral("%1: unexpected argument \"%2\" (korvel help %1)")
                           .arg(words[0], parser.positionalArguments().first()));
        return false;
    }
    return true;
}

bool readInterval(const QCommandLineParser& parser, const QCommandLineOption& option,
                  const QString& command, Reporter& reporter, int* intervalMs) {
    // An absent option leaves *intervalMs untouched, so the caller's default stands.
    if (!parser.isSet(option)) return true;
    bool ok = false;
    const int ms = parser.value(option).toInt(&ok);
    // Accepts whole milliseconds up to one hour: "250" passes, while "-1", "abc" and "3600001" all
    // fail.
    if (ok && ms >= 0 && ms <= 3'600'000) {
        *intervalMs = ms;
        return true;
    }
    reporter.error(QStringLiteral("%1: --interval: \"%2\" must be milliseconds, 0..3600000")
                       .arg(command, parser.value(option)));
    return false;
}

void warnUnlessStopSignals(const host::StopSignals& stop, const QString& command,
                           Reporter& reporter) {
    // Only warns: the job goes on either way, and the message carries the reason given by
    // StopSignals.
    if (stop.installed()) return;
    reporter.error(QStringLiteral("%1: SIGINT and SIGTERM cannot be caught (%2): a signal ends the "
                                  "job at once, not after the request in flight")
                       .arg(command, stop.error()));
}

// isatty returns 1 only for a terminal, and anything else counts as not a terminal.
bool stderrIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

void putLine(FILE* to, const QByteArray& line) {
    // The progress line is cleared first so the data line starts on a clean line, and each line is
    // flushed so a reader at the other end of a pipe sees every event as it arrives.
    clearProgressLine();
    std::fwrite(line.constData(), 1, size_t(line.size()), to);
    std::fputc('\n', to);
    std::fflush(to);
}

// The body is given both as text decoded by link::fromWire and as uppercase hex, so the exact
// bytes can still be recovered when decoding changes them.
QByteArray eventJson(const host::MonitorEvent& e) {
    const QJsonObject o{
        {"time", timeText(e.timeMs)},
        {"address", e.address},
        {"kind", QString::fromLatin1(host::eventKindName(e.kind))},
        {"body", link::fromWire(e.body)},
        {"body_hex", QString::fromLatin1(e.body.toHex().toUpper())},
        {"number", e.number},
    };
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

// The column order must stay in step with eventCsv and eventJson.
QByteArray eventCsvHeader() { return "time,address,kind,body,body_hex,number"; }

QByteArray eventCsv(const host::MonitorEvent& e) {
    // The body is free text, so the row is built through csvLine rather than joined with plain
    // commas as scanEntryCsv does.
    return csvLine({timeText(e.timeMs), QString::number(e.address),
                    QString::fromLatin1(host::eventKindName(e.kind)), link::fromWire(e.body),
                    QString::fromLatin1(e.body.toHex().toUpper()), QString::number(e.number)})
        .toUtf8();
}

QByteArray eventText(const host::MonitorEvent& e) {
    QString line = QStringLiteral("%1 %2 %3")
                       .arg(timeText(e.timeMs))
                       .arg(e.address)
                       .arg(QLatin1StringView(host::eventKindName(e.kind)));
    if (!e.body.isEmpty()) line += u' ' + link::fromWire(e.body);
    // Card, Keypad and Log events show their number as a sequence, padded to two digits (7 gives "
    // (seq 07)") and left out when negative; other kinds show it in parentheses only when it isn't
    // zero, e.g. " (5)".
    const bool record = e.kind == host::EventKind::Card || e.kind == host::EventKind::Keypad ||
                        e.kind == host::EventKind::Log;
    if (record && e.number >= 0)
        line += QStringLiteral(" (seq %1)").arg(e.number, 2, 10, QLatin1Char('0'));
    else if (!record && e.number)
        line += QStringLiteral(" (%1)").arg(e.number);
    return line.toUtf8();
}

// Terminals keep the order of s.terminals, and each terminal's round-trip percentiles are rounded
// through msValue.
QByteArray monitorSummaryJson(const host::MonitorSummary& s) {
    QJsonArray terminals;
    for (const host::TerminalStats& t : s.terminals)
        terminals.append(QJsonObject{
            {"address", t.address},
            {"polls", t.polls},
            {"events", countsByName(t.events)},
            {"failures", countsByCode(t.failures)},
            {"answer_failures", t.answerFailures},
            {"rtt_p50_ms", msValue(t.rttP50Ms)},
            {"rtt_p95_ms", msValue(t.rttP95Ms)},
            {"rtt_p99_ms", msValue(t.rttP99Ms)},
        });
    const QJsonObject o{
        {"summary", true},
        {"polls", s.polls},
        {"seconds", msValue(s.seconds)},
        {"polls_per_second", msValue(s.pollsPerSecond)},
        {"events", countsByName(s.eventsByKind)},
        {"failures", countsByCode(s.failuresByCode)},
        {"port_losses", s.portLosses},
        {"terminals", terminals},
    };
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

QStringList monitorSummaryText(const host::MonitorSummary& s) {
    QStringList lines;
    // Seconds and the poll rate use one decimal, while the per-terminal round-trip times further
    // down use ms() with three.
    lines << QStringLiteral("monitor: %1 polls in %2 s, %3 polls/s; port lost %4 times")
                 .arg(s.polls)
                 .arg(s.seconds, 0, 'f', 1)
                 .arg(s.pollsPerSecond, 0, 'f', 1)
                 .arg(s.portLosses);
    // A map with no counts prints as "none", so these lines are never left blank.
    lines << QStringLiteral("events: %1").arg(countsText(s.eventsByKind, nameOf));
    lines
        << QStringLiteral("failures by result code: %1").arg(countsText(s.failuresByCode, codeOf));
    // After the first two .arg calls fill %1 and %2, the five-string .arg fills %3 through %7 in
    // one call.
    for (const host::TerminalStats& t : s.terminals)
        lines << QStringLiteral(
                     "%1: %2 polls; events %3; failures %4; rtt p50 %5 ms, p95 %6 ms, "
                     "p99 %7 ms")
                     .arg(t.address)
                     .arg(t.polls)
                     .arg(countsText(t.events, nameOf), countsText(t.failures, codeOf),
                          ms(t.rttP50Ms), ms(t.rttP95Ms), ms(t.rttP99Ms));
    return lines;
}

QByteArray scanEntryJson(const host::FoundTerminal& e) {
    const QJsonObject o{
        {"address", e.address},
        {"baud", e.baud},
        {"verdict", QString::fromLatin1(host::probeName(e.verdict, e.garbled))},
        {"rtt_ms", msValue(e.rttMs)},
    };
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

// Each warning keeps its kind name next to the text, so JSON readers can filter without parsing
// the text.
QByteArray scanSummaryJson(const host::ScanReport& r) {
    QJsonArray warnings;
    for (const host::ScanWarning& w : r.warnings)
        warnings.append(QJsonObject{{"kind", warningKindName(w.kind)},
                                    {"address", w.address},
                                    {"baud", w.baud},
                                    {"text", w.text}});
    const QJsonObject o{
        {"summary", true},
        {"found", r.found},
        {"baud", r.majorityBaud},
        {"rtt_min_ms", msValue(r.rttMinMs)},
        {"rtt_median_ms", msValue(r.rttMedianMs)},
        {"rtt_max_ms", msValue(r.rttMaxMs)},
        {"probes", r.probes},
        {"interrupted", r.interrupted},
        {"warnings", warnings},
    };
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

QByteArray scanCsvHeader() { return "address,baud,verdict,rtt_ms"; }

// A plain comma join is used here because every field is a number or a probe name.
QByteArray scanEntryCsv(const host::FoundTerminal& e) {
    return QStringLiteral("%1,%2,%3,%4")
        .arg(e.address)
        .arg(e.baud)
        .arg(QLatin1StringView(host::probeName(e.verdict, e.garbled)), ms(e.rttMs))
        .toUtf8();
}

QByteArray scanEntryText(const host::FoundTerminal& e) {
    QString line = QStringLiteral("%1 at %2: %3")
                       .arg(e.address)
                       .arg(e.baud)
                       .arg(QLatin1StringView(host::probeName(e.verdict, e.garbled)));
    // A round-trip time of zero or less is left out of the line, not printed as "0.000 ms".
    if (e.rttMs > 0) line += QStringLiteral(", %1 ms").arg(ms(e.rttMs));
    return line.toUtf8();
}

QStringList scanSummaryText(const host::ScanReport& r) {
    QStringList lines;
    // Pluralises on the count: "found 1 terminal", "found 0 terminals". The bus speed is added
    // only when majorityBaud is nonzero, and the times only when something was found.
    QString head = QStringLiteral("found %1 terminal%2").arg(r.found).arg(r.found == 1 ? "" : "s");
    if (r.majorityBaud) head += QStringLiteral(", bus speed %1").arg(r.majorityBaud);
    if (r.found)
        head += QStringLiteral(", rtt min/median/max %1/%2/%3 ms")
                    .arg(ms(r.rttMinMs), ms(r.rttMedianMs), ms(r.rttMaxMs));
    if (r.interrupted) head += QStringLiteral(" (interrupted)");
    lines << head;
    // Each warning gets its own line after the head line.
    for (const host::ScanWarning& w : r.warnings)
        lines << QStringLiteral("warning: %1").arg(w.text);
    return lines;
}

QString portEventNote(const QString& command, const QString& port, const host::MonitorEvent& e,
                      bool reconnect) {
    // Any kind other than PortBack is reported as a loss, with e.number as the error, and
    // reconnect only picks the closing clause.
    if (e.kind == host::EventKind::PortBack)
        return QStringLiteral("%1: %2: open again, going on").arg(command, port);
    return QStringLiteral("%1: %2: the port vanished (error %3)%4")
        .arg(command, port)
        .arg(e.number)
        .arg(reconnect ? QStringLiteral("; opening it again every second")
                       : QStringLiteral("; --no-reconnect: giving up"));
}

}  // namespace korvel::cli
