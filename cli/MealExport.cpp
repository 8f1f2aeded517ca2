// export-meals: every entry of the chosen ranges read with read-meal and written as CSV.
#include <QDateTime>
#include <QFile>
#include <QSaveFile>

#include "cli/CommandRunners.h"
#include "cli/CsvParser.h"
#include "cli/ExitStatus.h"
#include "cli/Session.h"
#include "cli/TextForms.h"

namespace korvel::cli {

namespace {

// Both bounds are inclusive.
struct Range {
    int first = 1;
    int last = 1;
};

// "A-B" or "A" with 0 <= A <= B <= 99.
bool parseRange(const QString& text, Range* range) {
    // "3" has one part, so last falls back to parts[0], giving 3..3; "2-5" gives 2..5; "5-2" and
    // "1-2-3" fail; "-3" fails because its empty first part doesn't convert. The fields are
    // written even when the result is false.
    const QStringList parts = text.split(u'-');
    if (parts.size() > 2) return false;
    bool ok1 = false, ok2 = false;
    range->first = parts[0].toInt(&ok1);
    range->last = parts.value(1, parts[0]).toInt(&ok2);
    return ok1 && ok2 && range->first >= 0 && range->first <= range->last && range->last <= 99;
}

QString twoDigits(int n) { return QStringLiteral("%1").arg(n, 2, 10, QChar(u'0')); }

}  // namespace

int runMealExport(const Settings& settings, Reporter& reporter, const QStringList& words) {
    const QString usage =
        QStringLiteral("export-meals: takes [--types A-B] [--days A-B] [--meals A-B] FILE.csv");
    // Defaults: types 1..5, days 1..7, meals 1..5. Words are read from index 1 because words[0] is
    // the command name.
    Range types{1, 5}, days{1, 7}, meals{1, 5};
    QString fileName;
    for (qsizetype i = 1; i < words.size(); ++i) {
        const QString& w = words[i];
        Range* range = w == QLatin1String("--types")   ? &types
                       : w == QLatin1String("--days")  ? &days
                       : w == QLatin1String("--meals") ? &meals
                                                       : nullptr;
        if (range) {
            // A range option needs a following word, and ++i consumes it so it isn't read again as
            // a file name.
            if (i + 1 >= words.size() || !parseRange(words[i + 1], range)) {
                reporter.error(
                    QStringLiteral("export-meals: %1: \"%2\" must be a range A-B within 0..99")
                        .arg(w, words.value(i + 1)));
                return ExitUsage;
            }
            ++i;
        } else if (fileName.isEmpty() && (!w.startsWith(u'-') || w == QLatin1String("-"))) {
            fileName = w;
        } else {
            reporter.error(usage);
            return ExitUsage;
        }
    }
    if (fileName.isEmpty()) {
        reporter.error(usage);
        return ExitUsage;
    }
    Session session(settings, reporter);
    // A nonzero result from open() is already the exit status to return.
    if (const int rc = session.open()) return rc;

    // Written whole or not at all: a file cut short by a failure would look like a full export.
    QSaveFile file(fileName);
    QFile out;
    const bool toStdout = fileName == QLatin1String("-");
    const bool opened =
        toStdout ? out.open(stdout, QIODevice::WriteOnly) : file.open(QIODevice::WriteOnly);
    if (!opened) {
        reporter.error(QStringLiteral("%1: %2").arg(fileName, file.errorString()));
        return ExitData;
    }
    // The whole CSV is built in memory with CRLF line ends and written only after every request
    // has succeeded.
    QByteArray csv = "type,day,meal,on,times,entitlement\r\n";
    reporter.begin();
    // An empty slot is refused: the summary counts them instead of a line each.
    reporter.setQuietRefusals(true);
    // The number of requests is the product of the three range sizes, so the defaults give 5*7*5 =
    // 175.
    const int total = (types.last - types.first + 1) * (days.last - days.first + 1) *
                      (meals.last - meals.first + 1);
    Progress progress(QStringLiteral("export-meals"), total, reporter.quiet());
    int done = 0, found = 0;
    for (int t = types.first; t <= types.last; ++t)
        for (int d = days.first; d <= days.last; ++d)
            for (int m = meals.first; m <= meals.last; ++m) {
                // Each number is padded to two digits, e.g. type 1, day 3, meal 2 gives 01 03 02,
                // and these become the words of a read-meal request.
                const QStringList key{twoDigits(t), twoDigits(d), twoDigits(m)};
                const protocol::PlanResult plan =
                    protocol::planRequest(QStringList{QStringLiteral("read-meal")} + key, {});
                protocol::RequestRecord rec;
                const int rc = session.run(plan.request, {}, false, &rec);
                // Progress advances for every request, refused ones included, so it reaches total.
                progress.step(++done);
                // A refusal counts as an empty slot in the final total-found count.
                if (rc == ExitRefused) continue;  // no such entry
                if (rc != ExitOk) {
                    // cancelWriting drops the QSaveFile so the target file is left as it was; on
                    // stdout nothing has been written yet, because csv is still only in memory.
                    if (!toStdout) file.cancelWriting();
                    reporter.error(QStringLiteral("export-meals: stopped at %1, nothing written")
                                       .arg(key.join(u'/')));
                    return rc;
                }
                const QByteArray e = rec.data;
                // A valid reply has 12 bytes, split 2/8/2 into the on, times and entitlement
                // columns. Any other length is reported and skipped, and it isn't counted in
                // found, so the note counts it among the empty slots.
                if (e.size() != 12) {
                    reporter.error(QStringLiteral("export-meals: %1: reply \"%2\" is not an entry")
                                       .arg(key.join(u'/'), QString::fromLatin1(e)));
                    continue;
                }
                csv += csvLine(key + QStringList{QString::fromLatin1(e.left(2)),
                                                 QString::fromLatin1(e.mid(2, 8)),
                                                 QString::fromLatin1(e.mid(10, 2))})
                           .toUtf8() +
                       "\r\n";
                ++found;
            }
    // commit() puts the file in place only when it succeeds, and stdout is flushed so a short
    // write shows up here.
    const bool written = toStdout ? out.write(csv) == csv.size() && out.flush()
                                  : file.write(csv) == csv.size() && file.commit();
    if (!written) {
        reporter.error(QStringLiteral("%1: %2").arg(fileName, file.errorString()));
        return ExitData;
    }
    reporter.note(QStringLiteral("export-meals: %1 of %2 read written to %3, %4")
                      .arg(plural(found, "entry", "entries"), QString::number(total), fileName,
                           plural(total - found, "empty slot")));
    return ExitOk;
}

}  // namespace korvel::cli
