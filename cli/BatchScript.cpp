/*
 * Turns a batch file's text into requests in two steps. parseBatchScript splits the text into
 * lines and each line into shell-like words with splitWords, keeping the 1-based line number and
 * gathering "LINE: why" for each line that cannot be split. planBatchLine then takes one line's
 * words, removes an optional leading address option, refuses other options and the multi-request
 * jobs, and passes the rest to protocol::planRequest. The moment used for planning comes from the
 * caller.
 */
#include "cli/BatchScript.h"

#include <QDateTime>

namespace korvel::cli {

namespace {

// The commands that are more than one request on the batch's port: each runs on its own.
bool isJob(const QString& command) {
    static const QStringList jobs = {"batch",        "scan",         "monitor",     "collect-logs",
                                     "import-cards", "import-meals", "export-meals"};
    return jobs.contains(command);
}

// The newline is not listed because parseBatchScript splits on it already; the CR left over from a
// CRLF line end is dropped here as a blank.
bool isBlank(QChar c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\v' || c == u'\f'; }

}  // namespace

LineWords splitWords(QStringView line) {
    LineWords out;
    QString word;
    bool inWord = false;  // a word has begun, even an empty quoted one
    for (qsizetype i = 0; i < line.size(); ++i) {
        const QChar c = line[i];
        if (isBlank(c)) {
            if (inWord) out.words << word;
            word.clear();
            inWord = false;
            continue;
        }
        // A # starts a comment only at the start of a word: "a#b" keeps the #, while "a #b" ends
        // the line before #b.
        if (c == u'#' && !inWord) break;
        inWord = true;
        if (c == u'\\') {
            // A backslash at the very end adds nothing but has already set inWord, so a line
            // holding only "\" yields one empty word.
            if (++i < line.size()) word += line[i];
            continue;
        }
        if (c == u'\'' || c == u'"') {
            const qsizetype close = [&] {
                for (qsizetype j = i + 1; j < line.size(); ++j) {
                    if (line[j] == c) return j;
                    if (c == u'"' && line[j] == u'\\' && j + 1 < line.size() &&
                        (line[j + 1] == u'"' || line[j + 1] == u'\\'))
                        ++j;
                }
                return qsizetype(-1);
            }();
            if (close < 0) {
                // Words split before the bad quote are thrown away, so the caller sees only the
                // error for this line.
                out.words.clear();
                out.error = c == u'"' ? QStringLiteral("unclosed double quote")
                                      : QStringLiteral("unclosed single quote");
                return out;
            }
            for (qsizetype j = i + 1; j < close; ++j) {
                if (c == u'"' && line[j] == u'\\' && (line[j + 1] == u'"' || line[j + 1] == u'\\'))
                    ++j;
                word += line[j];
            }
            i = close;
        } else {
            word += c;
        }
    }
    if (inWord) out.words << word;
    return out;
}

BatchScript parseBatchScript(QStringView text) {
    BatchScript script;
    int number = 0;
    for (QStringView line : text.split(u'\n')) {
        ++number;
        const LineWords words = splitWords(line);
        if (!words.ok())
            script.errors << QStringLiteral("%1: %2").arg(number).arg(words.error);
        else if (!words.words.isEmpty())
            script.lines << BatchLine{number, words.words};
    }
    return script;
}

protocol::PlanResult planBatchLine(QStringList words, const QDateTime& now) {
    int address = 0;
    const QString first = words.value(0);
    if (first == QLatin1String("-a") || first == QLatin1String("--address") ||
        first.startsWith(QLatin1String("--address="))) {
        const QString value = first.contains(u'=') ? first.section(u'=', 1) : words.value(1);
        bool ok = false;
        address = value.toInt(&ok);
        // Both forms are held to 5..254: "-a 4" and "--address=300" are refused, and "-a" as the
        // last word leaves value empty, so toInt fails.
        if (!ok || address < 5 || address > 254)
            return {{}, QStringLiteral("%1: \"%2\" must be a number 5..254").arg(first, value)};
        // Drops one word for --address=N and two for -a N, so the command is first again for isJob
        // and planRequest.
        words = words.mid(first.contains(u'=') ? 1 : 2);
    } else if (first.startsWith(u'-')) {
        return {{},
                QStringLiteral("%1: a batch line takes only -a ADDRESS before its command; the "
                               "other options are the whole batch's")
                    .arg(first)};
    }
    if (isJob(words.value(0)))
        return {{},
                QStringLiteral("%1: not in a batch: a batch runs single requests on one port; "
                               "run %1 as a command of its own")
                    .arg(words[0])};
    protocol::PlanResult plan = protocol::planRequest(words, now);
    // address stays 0 when the line names none, and it is set on the request whether or not
    // planning succeeded.
    plan.request.address = address;
    return plan;
}

}  // namespace korvel::cli
