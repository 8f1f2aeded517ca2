// batch: a file of command lines, checked whole, then run one after the other on one port.
#include <QDateTime>

#include "cli/BatchScript.h"
#include "cli/CommandRunners.h"
#include "cli/ExitStatus.h"
#include "cli/Session.h"
#include "cli/TextForms.h"

namespace korvel::cli {

// Works in two passes. First it reads and plans every line, and only when no line has an error
// does it open the port, so one bad line anywhere means nothing is sent and the result is
// ExitData. Then it runs the planned requests in file order on one Session and returns the
// session's status.
int runBatch(const Settings& settings, Reporter& reporter, const QStringList& words) {
    QStringList args = words.mid(1);
    // --keep-going may stand anywhere among the words; removeAll takes out every copy and should
    // leave just the file name, so two file names still give ExitUsage.
    const bool keepGoing = args.removeAll(QStringLiteral("--keep-going")) > 0;
    if (args.size() != 1) {
        reporter.error(QStringLiteral("batch: takes [--keep-going] FILE (or - for stdin)"));
        return ExitUsage;
    }
    const QString fileName = args[0];
    QByteArray bytes;
    QString error;
    if (!readInput(fileName, &bytes, &error)) {
        reporter.error(error);
        return ExitData;
    }
    const QString label = fileName == QLatin1String("-") ? QStringLiteral("stdin") : fileName;
    const BatchScript script = parseBatchScript(QString::fromUtf8(bytes));
    QStringList errors;
    for (const QString& e : script.errors) errors << label + u':' + e;
    QList<std::pair<int, protocol::PlannedRequest>> requests;
    // Every line is planned against this one moment, taken before any request is sent.
    const QDateTime now = QDateTime::currentDateTime();
    for (const BatchLine& line : script.lines) {
        const protocol::PlanResult plan = planBatchLine(line.words, now);
        if (plan.ok())
            requests << std::pair{line.line, plan.request};
        else
            errors << QStringLiteral("%1:%2: %3").arg(label).arg(line.line).arg(plan.error);
    }
    for (const QString& e : errors) reporter.error(e);
    if (!errors.isEmpty()) return ExitData;

    Session session(settings, reporter);
    if (const int rc = session.open()) return rc;
    reporter.begin();
    int ok = 0, refused = 0, failed = 0;
    for (const auto& [line, request] : requests) {
        const int rc = session.run(
            request, QStringLiteral("%1:%2: %3").arg(label).arg(line).arg(request.command));
        if (rc == ExitOk)
            ++ok;
        else if (rc == ExitRefused)
            ++refused;
        else
            ++failed;
        // ExitPort stops the run even with --keep-going; any other failure stops it only without
        // --keep-going. Example: five requests, the second refused, no --keep-going: 1 ok, 1
        // refused, 0 failed, 3 not run.
        if (rc == ExitPort || (rc != ExitOk && !keepGoing)) break;
    }
    const int notRun = int(requests.size()) - ok - refused - failed;
    reporter.note(QStringLiteral("batch: %1: %2 ok, %3 refused, %4 failed, %5 not run")
                      .arg(plural(requests.size(), "request"))
                      .arg(ok)
                      .arg(refused)
                      .arg(failed)
                      .arg(notRun));
    return session.status();
}

}  // namespace korvel::cli
