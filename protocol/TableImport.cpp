#include "protocol/TableImport.h"

#include <QHash>

#include "protocol/ArgumentEncoding.h"
#include "protocol/CsvParser.h"

namespace korvel::protocol {

namespace {

// How many of the command's first fields make a row's key: what names its entry on the terminal
// (a card's id; a meal's type, day and meal).
qsizetype keyColumnsOf(const QString& command) {
    return command == QLatin1String("write-meal") ? 3 : 1;
}

// The key of a row, upper case, from its values in field order; empty when a key column does not
// keep its field's rule.
QString keyOf(const Command& c, const QList<QString>& values, qsizetype keyColumns) {
    QStringList key;
    for (qsizetype i = 0; i < keyColumns; ++i) {
        if (!checkArgument(c.fields[size_t(i)], values[i]).isEmpty()) return {};
        key << values[i];
    }
    return key.join(u'/').toUpper();
}

// Reads the rows; with `keyOnce` a row whose key an earlier good row has is left out.
ImportPlan readRows(const QString& fileName, QByteArrayView bytes, const QString& command,
                    bool keyOnce) {
    ImportPlan plan;
    const Command* c = commandByName(command);
    if (!c) {
        plan.readable = false;
        return plan;
    }
    auto fail = [&](int line, const QString& why) {
        plan.errors << QStringLiteral("%1:%2: %3").arg(fileName).arg(line).arg(why);
    };
    auto failWhole = [&](int line, const QString& why) {
        fail(line, why);
        plan.readable = false;
        return plan;
    };
    const CsvTable table = parseCsv(bytes);
    if (!table.ok()) return failWhole(table.errorLine, table.error);
    QStringList expected;
    for (const Field& f : c->fields) expected << QString::fromLatin1(f.name);
    if (table.records.isEmpty())
        return failWhole(1, QStringLiteral("no header line: %1").arg(expected.join(u',')));
    // Where each field's column is.
    const CsvRecord& header = table.records.first();
    QList<qsizetype> columnOf;
    for (const QString& name : expected) {
        const qsizetype at = header.fields.indexOf(name);
        if (at < 0 || header.fields.count(name) > 1)
            return failWhole(header.line,
                             QStringLiteral("the header must name each column once: %1")
                                 .arg(expected.join(u',')));
        columnOf << at;
    }
    if (header.fields.size() != expected.size())
        return failWhole(
            header.line,
            QStringLiteral("unknown columns in the header; expected %1").arg(expected.join(u',')));

    const qsizetype keyColumns = keyColumnsOf(command);
    const QString keyNames = expected.mid(0, keyColumns).join(u'/');
    QHash<QString, int> firstLine;  // of each key of a good row
    for (const CsvRecord& r : table.records.mid(1)) {
        QStringList values;  // in field order; empty where the row is too short
        for (qsizetype i = 0; i < expected.size(); ++i) values << r.fields.value(columnOf[i]);
        const auto leaveOut = [&] {
            plan.leftOut << LeftOutRow{r.line, keyOf(*c, values, keyColumns)};
        };
        if (r.fields.size() != expected.size()) {
            fail(r.line, QStringLiteral("%1 columns, expected %2")
                             .arg(r.fields.size())
                             .arg(expected.size()));
            leaveOut();
            continue;
        }
        bool good = true;
        for (qsizetype i = 0; i < expected.size(); ++i) {
            const QString why = checkArgument(c->fields[size_t(i)], values[i]);
            if (!why.isEmpty()) {
                fail(r.line, QStringLiteral("column \"%1\": %2").arg(expected[i], why));
                good = false;
            }
        }
        if (!good) {
            leaveOut();
            continue;
        }
        PlanResult p = planRequest(QStringList{command} + values, {});
        if (!p.ok()) {
            fail(r.line, p.error);
            leaveOut();
            continue;
        }
        p.request.row = r.line;
        p.request.key = keyOf(*c, values, keyColumns);
        if (keyOnce) {
            const auto seen = firstLine.constFind(p.request.key);
            if (seen != firstLine.cend()) {
                fail(r.line, QStringLiteral("%1 \"%2\" again, first on line %3: this row left out")
                                 .arg(keyNames, p.request.key)
                                 .arg(*seen));
                continue;
            }
            firstLine.insert(p.request.key, r.line);
        }
        plan.rows << ImportRow{r.line, p.request};
    }
    return plan;
}

}  // namespace

ImportPlan planImport(const QString& fileName, QByteArrayView bytes, const QString& command) {
    return readRows(fileName, bytes, command, false);
}

ImportPlan planImportOnce(const QString& fileName, QByteArrayView bytes, const QString& command) {
    return readRows(fileName, bytes, command, true);
}

}  // namespace korvel::protocol
