#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include "cli/Reporter.h"
#include "cli/Settings.h"

namespace korvel::cli {

// The commands that are more than one request. Each takes its own words (the command name
// first) and returns the exit status.
int runImport(const Settings& settings, Reporter& reporter, const QStringList& words);
int runMealExport(const Settings& settings, Reporter& reporter, const QStringList& words);
int runBatch(const Settings& settings, Reporter& reporter, const QStringList& words);
// The host jobs on a bus of terminals (see docs/jobs.md). scan: ExitOk when a terminal
// answered, ExitLinkFailure when none did. monitor: ExitOk when stopped by --count or
// --duration. collect-logs: ExitOk when every terminal is emptied, ExitData when the file is not
// a collected-log file or cannot be written. All three: 128+N when stopped by signal N, ExitPort
// when the port cannot be opened or vanished with --no-reconnect, ExitUsage.
int runScan(const Settings& settings, Reporter& reporter, const QStringList& words);
int runMonitor(const Settings& settings, Reporter& reporter, const QStringList& words);
int runCollectLogs(const Settings& settings, Reporter& reporter, const QStringList& words);
// One request of the vocabulary or `send`.
int runSingle(const Settings& settings, Reporter& reporter, const QStringList& words);

// The whole of FILE, or of standard input for "-"; false with *error when it cannot be read.
bool readInput(const QString& fileName, QByteArray* bytes, QString* error);

// A one-line progress bar on stderr, drawn only when stderr is a terminal.
class Progress {
public:
    Progress(const QString& what, int total, bool quiet);
    ~Progress();
    void step(int done);

private:
    QString m_what;
    int m_total;
    bool m_shown;
};

}  // namespace korvel::cli
