#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

#include "protocol/RequestPlan.h"

namespace korvel::cli {

// The words of one batch line, or why it cannot be split.
struct LineWords {
    QStringList words;  // empty for a blank line or a comment
    QString error;      // e.g. "unclosed double quote"
    bool ok() const { return error.isEmpty(); }
};

// Splits a line as a shell would, without expansions: blanks separate words; "..." keeps blanks
// and takes \" and \\ as escapes; '...' keeps everything as it is; outside quotes a backslash
// takes the next character as it is; a word starting with # begins a comment to the line's
// end. Pure.
LineWords splitWords(QStringView line);

// One command line of a batch file.
struct BatchLine {
    int line = 0;  // 1-based
    QStringList words;
};

struct BatchScript {
    QList<BatchLine> lines;  // blank lines and comments left out
    QStringList errors;      // "LINE: why" for each line that cannot be split
};

// Splits every line of a batch file; CRLF and LF line ends. Pure.
BatchScript parseBatchScript(QStringView text);

// The request of one batch line's words: an optional `-a N` (or `--address N`) naming the
// line's own terminal, then a single request as planRequest takes it. The jobs (batch, scan,
// monitor, collect-logs, the imports and the export) are refused with the reason. Pure.
protocol::PlanResult planBatchLine(QStringList words, const QDateTime& now);

}  // namespace korvel::cli
