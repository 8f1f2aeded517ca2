// Texts the gateway reads from others: the kernel's for the process metrics (/proc/<pid>/stat,
// /proc/<pid>/status, the btime line of /proc/stat), where a parsed figure is never negative;
// and a PostgreSQL server's error, whose SQLSTATE is five characters or none.
#include "fuzz/FuzzCheck.h"
#include "gateway/PostgresError.h"
#include "gateway/ProcessStats.h"

using namespace korvel::gateway;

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
    return 0;
}
