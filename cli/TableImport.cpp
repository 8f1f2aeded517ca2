#include "cli/TableImport.h"

#include <QDate>

#include "cli/CsvParser.h"
#include "protocol/ArgumentEncoding.h"

namespace korvel::cli {

namespace {

bool isDate(const QString& ddmmyy) {
    return QDate(2000 + ddmmyy.mid(4, 2).toInt(), ddmmyy.mid(2, 2).toInt(), ddmmyy.left(2).toInt())
        .isValid();
}

bool isTime(QStringView hhmm) { return hhmm.left(2).toInt() < 24 && hhmm.mid(2, 2).toInt() < 60; }

// What the field's width and kind cannot say about a value that has them.
QString meaningError(const QString& column, const QString& value) {
    if (column == QLatin1String("expiry") && !isDate(value))
        return QStringLiteral("\"%1\" is not a date").arg(value);
    if (column == QLatin1String("times") &&
        !(isTime(QStringView(value).left(4)) && isTime(QStringView(value).mid(4))))
        return QStringLiteral("\"%1\" is not two times HHMM").arg(value);
    return {};
}

}  // namespace

ImportPlan planImport(const QString& fileName, QByteArrayView bytes, const QString& command) {
    ImportPlan plan;
    const protocol::Command* c = protocol::commandByName(command);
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
        if (at < 0 || header.fields.count(name) > 1) {
            fail(header.line, QStringLiteral("the header must name each column once: %1")
                                  .arg(expected.join(u',')));
            return plan;
        }
        columnOf << at;
    }
    if (header.fields.size() != expected.size()) {
        fail(header.line,
             QStringLiteral("unknown columns in the header; expected %1").arg(expected.join(u',')));
        return plan;
    }

    for (const CsvRecord& r : table.records.mid(1)) {
        if (r.fields.size() != expected.size()) {
            fail(r.line, QStringLiteral("%1 columns, expected %2")
                             .arg(r.fields.size())
                             .arg(expected.size()));
            continue;
        }
        QStringList words{command};
        bool good = true;
        for (qsizetype i = 0; i < expected.size(); ++i) {
            const QString& value = r.fields[columnOf[i]];
            const protocol::EncodedField e = protocol::encodeField(c->fields[size_t(i)], value);
            const QString why = e.ok() ? meaningError(expected[i], value) : e.error;
            if (!why.isEmpty()) {
                fail(r.line, QStringLiteral("column \"%1\": %2").arg(expected[i], why));
                good = false;
            }
            words << value;
        }
        if (!good) continue;
        const PlanResult p = planRequest(words, {});
        if (!p.ok())
            fail(r.line, p.error);
        else
            plan.rows << ImportRow{r.line, p.request};
    }
    return plan;
}

}  // namespace korvel::cli
