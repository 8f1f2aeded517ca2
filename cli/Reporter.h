#pragma once

#include <QByteArray>
#include <QString>
#include <cstdio>

#include "cli/Settings.h"
#include "protocol/RequestRecord.h"

namespace korvel::cli {

// Writes request records to stdout in the chosen format: JSON Lines, CSV with its header before
// the first record, or text lines for people (failures then go to stderr).
class Reporter {
public:
    Reporter(Format format, bool quiet, FILE* out = stdout, FILE* err = stderr)
        : m_format(format), m_quiet(quiet), m_out(out), m_err(err) {}

    // `label` names the request in text lines (e.g. "jobs.txt:3: set-baud"); `textOnSuccess`
    // false keeps accepted requests out of the text output (imports show a summary instead).
    void request(const protocol::RequestRecord& r, const QString& label = {},
                 bool textOnSuccess = true);
    // The start of the output: the CSV header, so that it is there also when no record follows.
    void begin();
    // Refusals not shown in text (a read that finds no entry is an answer, not a fault).
    void setQuietRefusals(bool quiet) { m_quietRefusals = quiet; }
    // A line of progress or a summary, on stderr; nothing with --quiet.
    void note(const QString& line);
    // An error line on stderr, "korvel: " first; shown also with --quiet.
    void error(const QString& line);

    static QByteArray jsonLine(const protocol::RequestRecord& r);
    static QByteArray csvHeader();
    static QByteArray csvRecord(const protocol::RequestRecord& r);

    Format format() const { return m_format; }
    bool quiet() const { return m_quiet; }

private:
    void text(const protocol::RequestRecord& r, const QString& label, bool textOnSuccess);

    Format m_format;
    bool m_quiet;
    FILE* m_out;
    FILE* m_err;
    bool m_headerDone = false;
    bool m_quietRefusals = false;
};

}  // namespace korvel::cli
