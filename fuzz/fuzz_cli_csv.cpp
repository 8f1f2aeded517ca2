// The CSV reader and the imports of cards and meals: any bytes give records or one error, never a
// crash; records come in line order; fields written by csvLine read back as they were; the
// imports' rows fit a frame and the gateway's reading has each key once. Input: the CSV file.
#include <QByteArray>
#include <QSet>

#include "cli/CsvParser.h"
#include "cli/TableImport.h"
#include "fuzz/FuzzCheck.h"

using namespace korvel::cli;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArrayView bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const CsvTable table = parseCsv(bytes);
    KORVEL_FUZZ_CHECK(table.ok() || table.errorLine >= 1);
    int line = 0;
    for (const CsvRecord& r : table.records) {
        KORVEL_FUZZ_CHECK(r.line > line);
        KORVEL_FUZZ_CHECK(!r.fields.isEmpty());
        line = r.line;
    }
    if (table.ok()) {
        // What was read writes out and reads back the same.
        QByteArray again;
        for (const CsvRecord& r : table.records) again += csvLine(r.fields).toUtf8() + "\r\n";
        const CsvTable back = parseCsv(again);
        KORVEL_FUZZ_CHECK(back.ok());
        KORVEL_FUZZ_CHECK(back.records.size() == table.records.size());
        for (qsizetype i = 0; i < back.records.size(); ++i)
            KORVEL_FUZZ_CHECK(back.records[i].fields == table.records[i].fields ||
                              (table.records[i].fields == QStringList{QString()}));
    }
    // The import on top: every planned row carries a payload that fits a frame.
    for (const char* command : {"add-card", "write-meal"}) {
        const ImportPlan plan = planImport(QStringLiteral("f.csv"), bytes, QLatin1String(command));
        for (const ImportRow& row : plan.rows) KORVEL_FUZZ_CHECK(row.request.payload.size() <= 252);
        KORVEL_FUZZ_CHECK(plan.errors.isEmpty() || !plan.errors.first().isEmpty());
        KORVEL_FUZZ_CHECK(plan.readable || plan.rows.isEmpty());
        // The gateway's reading keeps the first row of each key and leaves out the rest, each with
        // an error of its own.
        const ImportPlan once = korvel::protocol::planImportOnce(QStringLiteral("f.csv"), bytes,
                                                                 QLatin1String(command));
        QSet<QString> keys;
        for (const ImportRow& row : once.rows) {
            KORVEL_FUZZ_CHECK(!row.request.key.isEmpty() && !keys.contains(row.request.key));
            keys.insert(row.request.key);
        }
        KORVEL_FUZZ_CHECK(once.errors.size() - plan.errors.size() ==
                          plan.rows.size() - once.rows.size());
    }
    return 0;
}
