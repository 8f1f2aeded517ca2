#pragma once

#include <QByteArray>
#include <QString>
#include <cstdio>
#include <optional>

#include "cli/ReplyDecoder.h"
#include "cli/Settings.h"
#include "protocol/Verdict.h"

namespace korvel::cli {

// What one request did, as every output format shows it.
struct RequestRecord {
    qint64 timeMs = 0;  // when it was sent, ms since the Unix epoch
    QString port;
    int address = 0;
    QString command;
    int code = 0;
    QString outcome;  // ok, refused, timeout, no-start, wrong-address, bad-address-byte, bad-frame
    int resultCode = 0;  // 1000 valid reply, 2000..2004 link failures, 0 no reply awaited
    int tag = -1;        // the reply's first byte, -1 without a reply
    QByteArray data;     // the reply after its tag
    double rttMs = 0;
    std::optional<Decoded> decoded;
    int row = 0;  // an import's CSV line, 0 for other requests
    QString key;  // an import row's key
    bool accepted() const { return outcome == QLatin1String("ok"); }
};

// The outcome name of a judged request: "ok" (also for one that awaited no reply), "refused",
// or the link failure's name.
QString outcomeName(protocol::Verdict verdict, int resultCode);

// Writes request records to stdout in the chosen format: JSON Lines, CSV with its header before
// the first record, or text lines for people (failures then go to stderr).
class Reporter {
public:
    Reporter(Format format, bool quiet, FILE* out = stdout, FILE* err = stderr)
        : m_format(format), m_quiet(quiet), m_out(out), m_err(err) {}

    // `label` names the request in text lines (e.g. "jobs.txt:3: set-baud"); `textOnSuccess`
    // false keeps accepted requests out of the text output (imports show a summary instead).
    void request(const RequestRecord& r, const QString& label = {}, bool textOnSuccess = true);
    // The start of the output: the CSV header, so that it is there also when no record follows.
    void begin();
    // Refusals not shown in text (a read that finds no entry is an answer, not a fault).
    void setQuietRefusals(bool quiet) { m_quietRefusals = quiet; }
    // A line of progress or a summary, on stderr; nothing with --quiet.
    void note(const QString& line);
    // An error line on stderr, "korvel: " first; shown also with --quiet.
    void error(const QString& line);

    static QByteArray jsonLine(const RequestRecord& r);
    static QByteArray csvHeader();
    static QByteArray csvRecord(const RequestRecord& r);

    Format format() const { return m_format; }
    bool quiet() const { return m_quiet; }

private:
    void text(const RequestRecord& r, const QString& label, bool textOnSuccess);

    Format m_format;
    bool m_quiet;
    FILE* m_out;
    FILE* m_err;
    bool m_headerDone = false;
    bool m_quietRefusals = false;
};

}  // namespace korvel::cli
