/*
 * Provides the pieces shared by the multi-request commands, plus two runners. readInput loads a
 * file or stdin whole, and Progress draws a bar while rows are sent. runSingle plans and sends one
 * request, and runImport turns a CSV file into add-card or write-meal requests. Both runners plan
 * everything before they open a Session, so a bad argument or row sends nothing, and both return
 * the session's status.
 */
#include "cli/CommandRunners.h"

#include <unistd.h>

#include <QDateTime>
#include <QFile>
#include <cstdio>

#include "cli/ExitStatus.h"
#include "cli/Session.h"
#include "cli/TableImport.h"
#include "cli/TextForms.h"
#include "protocol/RequestPlan.h"

namespace korvel::cli {

bool readInput(const QString& fileName, QByteArray* bytes, QString* error) {
    QFile file(fileName);
    // For "-" the QFile wraps the process's stdin rather than opening a path, so error texts name
    // "-".
    const bool opened = fileName == QLatin1String("-") ? file.open(stdin, QIODevice::ReadOnly)
                                                       : file.open(QIODevice::ReadOnly);
    if (!opened) {
        *error = QStringLiteral("%1: %2").arg(fileName, file.errorString());
        return false;
    }
    *bytes = file.readAll();
    // A read error after a successful open still fails, and the bytes read so far are left in
    // *bytes.
    if (file.error() != QFileDevice::NoError) {
        *error = QStringLiteral("%1: %2").arg(fileName, file.errorString());
        return false;
    }
    return true;
}

Progress::Progress(const QString& what, int total, bool quiet)
    : m_what(what), m_total(total), m_shown(!quiet && total > 1 && ::isatty(STDERR_FILENO)) {}

Progress::~Progress() {
    if (m_shown) clearProgressLine();
}

void Progress::step(int done) {
    if (!m_shown) return;
    constexpr int kWidth = 30;
    // Example: total 7, done 3 gives 3 * 30 / 7 = 12 of 30 cells filled; a total of 0 draws a full
    // bar.
    const int filled = m_total > 0 ? done * kWidth / m_total : kWidth;
    const QByteArray bar = QByteArray(filled, '#') + QByteArray(kWidth - filled, ' ');
    drawProgressLine(QStringLiteral("%1 [%2] %3/%4")
                         .arg(m_what, QString::fromLatin1(bar))
                         .arg(done)
                         .arg(m_total));
}

int runSingle(const Settings& settings, Reporter& reporter, const QStringList& words) {
    const protocol::PlanResult plan = protocol::planRequest(words, QDateTime::currentDateTime());
    if (!plan.ok()) {
        reporter.error(plan.error);
        return ExitUsage;
    }
    Session session(settings, reporter);
    if (const int rc = session.open()) return rc;
    reporter.begin();
    return session.run(plan.request);
}

int runImport(const Settings& settings, Reporter& reporter, const QStringList& words) {
    const QString name = words[0];
    if (words.size() != 2) {
        reporter.error(name + QStringLiteral(": takes FILE.csv"));
        return ExitUsage;
    }
    // Any name other than import-cards is taken as the meal import.
    const QString command = name == QLatin1String("import-cards") ? QStringLiteral("add-card")
                                                                  : QStringLiteral("write-meal");
    QByteArray bytes;
    QString error;
    if (!readInput(words[1], &bytes, &error)) {
        reporter.error(error);
        return ExitData;
    }
    const ImportPlan plan = planImport(words[1], bytes, command);
    for (const QString& e : plan.errors) reporter.error(e);
    if (!plan.errors.isEmpty()) return ExitData;

    // Checked only after the file is read and planned, so errors in the file are reported even
    // when no port is given.
    if (settings.port.isEmpty()) {
        reporter.error(QStringLiteral("no port given: --port NAME or KORVEL_PORT"));
        return ExitUsage;
    }
    Session session(settings, reporter);
    if (const int rc = session.open()) return rc;
    reporter.begin();
    int written = 0, refused = 0, failed = 0;
    Progress progress(name, int(plan.rows.size()), reporter.quiet());
    for (const ImportRow& row : plan.rows) {
        const QString label = QStringLiteral("%1:%2: %3").arg(words[1]).arg(row.line).arg(command);
        const int rc = session.run(row.request, label, false);
        // Stepped before the counters change, so the + 1 counts this row; the bar counts rows
        // sent, whatever their outcome.
        progress.step(written + refused + failed + 1);
        if (rc == ExitOk)
            ++written;
        else if (rc == ExitRefused)
            ++refused;
        else
            ++failed;
        // A terminal that does not answer would time out on every row that follows.
        if (rc == ExitLinkFailure || rc == ExitPort) break;
    }
    const int notSent = int(plan.rows.size()) - written - refused - failed;
    const QString summary = QStringLiteral("%1: %2: %3 written, %4 refused, %5 failed, %6 not sent")
                                .arg(name, plural(plan.rows.size(), "row"))
                                .arg(written)
                                .arg(refused)
                                .arg(failed)
                                .arg(notSent);
    clearProgressLine();
    // In text mode without quiet the summary goes to stdout; in any other mode it goes to the
    // reporter as a note.
    if (reporter.format() == Format::Text && !reporter.quiet())
        std::printf("%s\n", summary.toUtf8().constData());
    else
        reporter.note(summary);
    std::fflush(stdout);
    return session.status();
}

}  // namespace korvel::cli
