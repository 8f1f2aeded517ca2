/*
 * Implements the export subcommand. It parses and checks the options, opens the item store or the
 * audit trail from --data, and writes CSV, or one JSON object per line, to stdout. Rows are read
 * in pages of kPage, each page continuing after the last seq or id of the page before, until a
 * short page ends the loop. A usage error stops before anything is opened; a read error stops
 * mid-stream, and the rows already written stay on stdout.
 */
#include "gateway/Export.h"

#include <QCommandLineParser>
#include <cstdio>

#include "gateway/AuditExport.h"
#include "gateway/ItemJson.h"
#include "gateway/RemoteInput.h"
#include "gateway/Store.h"

namespace korvel::gateway {

namespace {

// A page shorter than this ends the loop. With 2500 rows the pages are 1000, 1000 and 500; with
// exactly 2000, a third, empty read ends it.
constexpr int kPage = 1000;

// Returns the status so callers can return fail(...) directly.
int fail(int status, const QString& message) {
    std::fprintf(stderr, "korvel-gateway: export: %s\n", message.toUtf8().constData());
    return status;
}

void put(const QByteArray& bytes) {
    // The bytes are written as they are, with no text conversion.
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
}

// The audit trail's rows from `from` on, oldest first.
int exportAudit(const QString& dir, const Since& from, bool csv) {
    ListAudit trail;
    // A trail that cannot be opened gives status 65, like a store that cannot be opened.
    if (!trail.openReadOnly(dir)) return fail(65, trail.error());
    if (csv) put(auditCsvHeader());
    // The cursor starts from the seq parsed from --since and moves to each page's last id. The
    // time filter is passed unchanged on every page.
    qint64 after = from.afterSeq;
    for (;;) {
        const QList<AuditRow> page = trail.rows(after, from.sinceMs, kPage);
        // The error is checked after each page, so an earlier page may already be printed before
        // the failure status.
        if (!trail.error().isEmpty()) return fail(65, trail.error());
        for (const AuditRow& row : page) put(csv ? auditCsvRow(row) : auditJson(row) + '\n');
        if (page.size() < kPage) break;
        after = page.last().id;
    }
    // Flushing before returning makes sure the buffered output is written.
    std::fflush(stdout);
    return 0;
}

}  // namespace

int runExport(const QStringList& arguments) {
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Prints the stored items, oldest first."));
    parser.addHelpOption();
    const QCommandLineOption data(QStringLiteral("data"), QStringLiteral("The store's folder."),
                                  QStringLiteral("DIR"));
    const QCommandLineOption since(
        QStringLiteral("since"),
        QStringLiteral("From this seq on, or received from this RFC 3339 time on."),
        QStringLiteral("SEQ|TIME"), QStringLiteral("1"));
    const QCommandLineOption format(QStringLiteral("format"),
                                    QStringLiteral("csv (default) or json."),
                                    QStringLiteral("FORMAT"), QStringLiteral("csv"));
    const QCommandLineOption audit(
        QStringLiteral("audit"),
        QStringLiteral("The audit trail of the card and meal lists instead of the items; --since "
                       "takes a row's id or a time."));
    parser.addOptions({data, since, format, audit});
    // An unknown option or a missing value gives status 64 with the parser's message.
    if (!parser.parse(arguments)) return fail(64, parser.errorText());
    if (parser.isSet(QStringLiteral("help"))) {
        std::fputs(parser.helpText().toUtf8().constData(), stdout);
        return 0;
    }
    // --data has no default, so a missing store folder is a usage error.
    if (!parser.isSet(data)) return fail(64, QStringLiteral("no store: --data DIR"));
    const QString fmt = parser.value(format);
    if (fmt != QLatin1String("csv") && fmt != QLatin1String("json"))
        return fail(64, QStringLiteral("--format: \"%1\" is not csv or json").arg(fmt));
    const Since from = parseSince(parser.value(since));
    if (!from.error.isEmpty()) return fail(64, from.error);
    // --audit takes precedence over the item export, after --format and --since have been checked.
    if (parser.isSet(audit)) return exportAudit(parser.value(data), from, fmt == QLatin1String("csv"));
    Store store;
    if (!store.open(parser.value(data), false)) return fail(65, store.error());
    if (fmt == QLatin1String("csv")) put(exportCsvHeader());
    qint64 after = from.afterSeq;
    for (;;) {
        // This has the same paging as the audit loop: after seq, the since time, and at most kPage
        // items.
        const QList<StoredItem> page = store.items(after, from.sinceMs, kPage);
        if (!store.error().isEmpty()) return fail(65, store.error());
        for (const StoredItem& item : page)
            put(fmt == QLatin1String("csv") ? exportCsvRow(item) : itemJson(item, ItemView::Export) + '\n');
        if (page.size() < kPage) break;
        after = page.last().seq;
    }
    std::fflush(stdout);
    return 0;
}

}  // namespace korvel::gateway
