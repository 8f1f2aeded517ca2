#pragma once

#include <QByteArray>
#include <QCommandLineParser>
#include <QString>
#include <QStringList>

#include "cli/Reporter.h"
#include "host/BusMonitor.h"
#include "host/ScanReport.h"
#include "host/StopSignals.h"

namespace korvel::cli {

// The output of the host jobs (scan, monitor, collect-logs): their data lines in the three
// formats, their summaries, and the word parsing they share.

// Parses a job's own words (the command name first) against `options`; false after a usage
// error on stderr ("COMMAND: what is wrong"). Extra positional words are an error.
bool parseJobWords(const QStringList& words, const QList<QCommandLineOption>& options,
                   QCommandLineParser& parser, Reporter& reporter);

// `--interval MS` of monitor and collect-logs: 0..3600000 ms into *intervalMs (left as it is
// when the option is absent); false after a usage error on stderr.
bool readInterval(const QCommandLineParser& parser, const QCommandLineOption& option,
                  const QString& command, Reporter& reporter, int* intervalMs);

// Whether standard error is a terminal (progress lines are redrawn there).
bool stderrIsTerminal();
// Writes `line` and a line end to `to` and flushes it.
void putLine(FILE* to, const QByteArray& line);

// One monitor event: JSON object (time, address, kind, body, body_hex, number), CSV row of the
// same columns, or a text line "TIME ADDRESS KIND BODY".
QByteArray eventJson(const host::MonitorEvent& event);
QByteArray eventCsvHeader();
QByteArray eventCsv(const host::MonitorEvent& event);
QByteArray eventText(const host::MonitorEvent& event);

// The monitor's summary: one JSON object with "summary": true, or text lines.
QByteArray monitorSummaryJson(const host::MonitorSummary& summary);
QStringList monitorSummaryText(const host::MonitorSummary& summary);

// A scan's entries and summary in the three formats.
QByteArray scanEntryJson(const host::FoundTerminal& entry);
QByteArray scanSummaryJson(const host::ScanReport& report);
QByteArray scanCsvHeader();
QByteArray scanEntryCsv(const host::FoundTerminal& entry);
QByteArray scanEntryText(const host::FoundTerminal& entry);
QStringList scanSummaryText(const host::ScanReport& report);

// Says on stderr when SIGINT and SIGTERM cannot stop `command` cleanly (after the request in
// flight): the job runs on, and a signal ends it at once.
void warnUnlessStopSignals(const host::StopSignals& stop, const QString& command,
                           Reporter& reporter);

// The line reported once on stderr when the port vanishes or comes back.
QString portEventNote(const QString& command, const QString& port, const host::MonitorEvent& e,
                      bool reconnect);

}  // namespace korvel::cli
