// Texts the gateway reads from others: the kernel's for the process metrics (/proc/<pid>/stat,
// /proc/<pid>/status, the btime line of /proc/stat), where a parsed figure is never negative;
// and a PostgreSQL server's error, whose SQLSTATE is five characters or none. Also what the
// gateway writes for a server: any text as a field of COPY's text form stays one field of one
// row, and reads back as it was.
#include <optional>

#include "fuzz/FuzzCheck.h"
#include "gateway/PostgresCopy.h"
#include "gateway/PostgresError.h"
#include "gateway/ProcessStats.h"

using namespace korvel::gateway;

namespace {

// A field of COPY's text form read back as the server reads it; nullopt for \N.
std::optional<QByteArray> copyFieldValue(const QByteArray& field) {
    if (field == "\\N") return std::nullopt;
    static const QByteArray from = "tnr\\", to = "\t\n\r\\";
    QByteArray value;
    for (qsizetype i = 0; i < field.size(); ++i) {
        if (field[i] != '\\' || i + 1 == field.size()) {
            value += field[i];
            continue;
        }
        const qsizetype at = from.indexOf(field[++i]);
        value += at < 0 ? field[i] : to[at];
    }
    return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArrayView bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    if (const auto stat = parseProcStat(bytes)) {
        KORVEL_FUZZ_CHECK(stat->userTicks >= 0 && stat->systemTicks >= 0);
        KORVEL_FUZZ_CHECK(stat->startTicks >= 0 && stat->virtualBytes >= 0);
        KORVEL_FUZZ_CHECK(stat->residentPages >= 0);
    }
    const ProcStatus status = parseProcStatus(bytes);
    KORVEL_FUZZ_CHECK(status.residentBytes >= -1 && status.virtualBytes >= -1);
    KORVEL_FUZZ_CHECK(parseBootTime(bytes) >= -1);
    const PostgresError e = parsePostgresError(bytes);
    KORVEL_FUZZ_CHECK(e.sqlState.isEmpty() || e.sqlState.size() == 5);
    KORVEL_FUZZ_CHECK(!e.message.contains(u'\n'));
    const QByteArray text = size ? bytes.toByteArray() : QByteArray("");  // text, not NULL
    QByteArray row;
    postgres_copy::appendRow(row, {postgres_copy::field(text)});
    KORVEL_FUZZ_CHECK(!row.chopped(1).contains('\n') && !row.contains('\t'));
    KORVEL_FUZZ_CHECK(copyFieldValue(row.chopped(1)) == std::optional<QByteArray>(text));
    return 0;
}
