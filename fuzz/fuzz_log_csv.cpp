// The reader of an existing collected-log file, and the address and speed lists of the jobs'
// options. The kept prefix of a file reads again to the same result with nothing torn; a row
// written for the file's last record reads back as that record.
#include <QString>

#include "host/AddressList.h"
#include "host/LogCsv.h"
#include "fuzz/FuzzCheck.h"

using namespace korvel::host;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const LogCsvTail tail = readLogCsv(bytes);
    if (tail.ok) {
        KORVEL_FUZZ_CHECK(tail.keepBytes >= 0 && tail.keepBytes <= bytes.size());
        KORVEL_FUZZ_CHECK(bytes.size() - tail.keepBytes <= kMaxTornBytes);
        const LogCsvTail again = readLogCsv(bytes.left(tail.keepBytes));
        KORVEL_FUZZ_CHECK(again.ok && again.keepBytes == tail.keepBytes);
        KORVEL_FUZZ_CHECK(again.rows == tail.rows && again.lastSeq == tail.lastSeq);
        KORVEL_FUZZ_CHECK(again.lastRecord == tail.lastRecord);
        if (tail.lastSeq >= 100000000000000) return 0;  // a row after it would not fit 15 digits
        // The input's bytes as one more record, appended to what was kept.
        QByteArray file = bytes.left(tail.keepBytes);
        if (!tail.hasHeader) file = QByteArray(kLogCsvHeader);
        file += formatLogRow({0, 150, "log", tail.lastSeq + 1, bytes.left(252)});
        const LogCsvTail grown = readLogCsv(file);
        KORVEL_FUZZ_CHECK(grown.ok && grown.keepBytes == file.size());
        KORVEL_FUZZ_CHECK(grown.lastRecord.value(150) == bytes.left(252));
        KORVEL_FUZZ_CHECK(grown.lastSeq == tail.lastSeq + 1);
    }
    QString error;
    const QString text = QString::fromUtf8(bytes);
    const QList<int> addresses = parseAddressList(text, &error);
    for (int a : addresses) KORVEL_FUZZ_CHECK(a >= 5 && a <= 254);
    KORVEL_FUZZ_CHECK(addresses.isEmpty() != error.isEmpty());
    error.clear();
    const QList<int> bauds = parseBaudList(text, &error);
    KORVEL_FUZZ_CHECK(bauds.isEmpty() != error.isEmpty());
    return 0;
}
