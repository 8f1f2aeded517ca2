/*
 * Turns a CSV file's bytes into one planned request per data row for a named vocabulary command,
 * collecting "file:line: reason" errors rather than stopping at the first bad row. The header must
 * name each of the command's fields exactly once and nothing more, and columnOf maps field order
 * to column order, so columns may come in any order. Each data row is checked field by field, then
 * handed to planRequest as command words. Only rows that pass both checks are kept, stamped with
 * their line and a key.
 */
#include "cli/TableImport.h"

#include "cli/CsvParser.h"
#include "protocol/ArgumentEncoding.h"

namespace korvel::cli {

ImportPlan planImport(const QString& fileName, QByteArrayView bytes, const QString& command) {
    ImportPlan plan;
    const protocol::Command* c = protocol::commandByName(command);
    // An unknown command yields an empty plan with no error entry.
    if (!c) return plan;
    auto fail = [&](int line, const QString& why) {
        plan.errors << QStringLiteral("%1:%2: %3").arg(fileName).arg(line).arg(why);
    };
    const CsvTable table = parseCsv(bytes);
    if (!table.ok()) {
        fail(table.errorLine, table.error);
        return plan;
    }
    QStringList expected;
    for (const protocol::Field& f : c->fields) expected << QString::fromLatin1(f.name);
    if (table.records.isEmpty()) {
        fail(1, QStringLiteral("no header line: %1").arg(expected.join(u',')));
        return plan;
    }
    // Where each field's column is.
    const CsvRecord& header = table.records.first();
    QList<qsizetype> columnOf;
    for (const QString& name : expected) {
        const qsizetype at = header.fields.indexOf(name);
        // A field name that is missing or appears twice stops the whole import; e.g. for fields
        // id,name the header "id,name,id" fails on id, since count("id") is 2.
        if (at < 0 || header.fields.count(name) > 1) {
            fail(header.line, QStringLiteral("the header must name each column once: %1")
                                  .arg(expected.join(u',')));
            return plan;
        }
        columnOf << at;
    }
    // Reached only when every field name was found once, so a larger header must carry extra
    // columns; e.g. fields a,b with the header "b,a,c" fail here.
    if (header.fields.size() != expected.size()) {
        fail(header.line,
             QStringLiteral("unknown columns in the header; expected %1").arg(expected.join(u',')));
        return plan;
    }

    for (const CsvRecord& r : table.records.mid(1)) {
        // A row of the wrong width is reported and skipped, and the rows after it are still read.
        if (r.fields.size() != expected.size()) {
            fail(r.line, QStringLiteral("%1 columns, expected %2")
                             .arg(r.fields.size())
                             .arg(expected.size()));
            continue;
        }
        QStringList words{command};
        bool good = true;
        // Every field is checked even after one fails, so one row reports all its bad columns.
        // Words are collected in field order, not file order, through columnOf.
        for (qsizetype i = 0; i < expected.size(); ++i) {
            const QString& value = r.fields[columnOf[i]];
            const QString why = protocol::checkArgument(c->fields[size_t(i)], value);
            if (!why.isEmpty()) {
                fail(r.line, QStringLiteral("column \"%1\": %2").arg(expected[i], why));
                good = false;
            }
            words << value;
        }
        if (!good) continue;
        // planRequest gets the same words a command line would give, with the command name first.
        protocol::PlanResult p = protocol::planRequest(words, {});
        if (!p.ok()) {
            fail(r.line, p.error);
            continue;
        }
        // The row's key: what names its entry on the terminal (a card's id; a meal's type, day
        // and meal).
        const qsizetype keyColumns = command == QLatin1String("write-meal") ? 3 : 1;
        p.request.row = r.line;
        // The key is the first keyColumns values in field order, joined by '/' and upper-cased;
        // e.g. write-meal words [write-meal, a, 3, b, …] give "A/3/B".
        p.request.key = words.mid(1, keyColumns).join(u'/').toUpper();
        plan.rows << ImportRow{r.line, p.request};
    }
    return plan;
}

}  // namespace korvel::cli
