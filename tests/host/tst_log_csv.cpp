// The collected-log file: rows as written, the reader of an existing file (torn tails, foreign
// files), and the file itself repaired and locked on open.
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "host/LogCsv.h"
#include "host/LogFile.h"

using namespace korvel::host;

namespace {

// The header bytes as the library defines them. Every test file body starts with them, and their
// size is the length kept in the "header only" case.
const QByteArray kHeader(kLogCsvHeader);
// 2024-05-01T12:00:00.123Z
constexpr qint64 kTime = 1714564800123;

// Builds one row through formatLogRow with the fixed time and the given address, kind, sequence
// number and record. The fields are passed in that order, and the kind defaults to "log".
QByteArray row(qint64 seq, int address, const QByteArray& record, const char* kind = "log") {
    return formatLogRow({kTime, address, kind, seq, record});
}

}  // namespace

class TestLogCsv : public QObject {
    Q_OBJECT
private slots:
    void rowText_data();
    void rowText();
    void readBack_data();
    void readBack();
    void tail_data();
    void tail();
    void fileRepairedOnOpen();
    void fileRefusedUnchanged();
    void secondCollectorRefused();
    void deviceRefused();
};

// Each expected line shows six fields ended by CRLF: the time in UTC with milliseconds, the
// address, the kind, the sequence number, the record as text and the record's bytes in uppercase
// hex. The text field is quoted when it holds a comma, a quote or a line break, and inner quotes
// are doubled, so "a,b" becomes "a,b" in quotes with hex 612C62.
void TestLogCsv::rowText_data() {
    QTest::addColumn<QByteArray>("record");
    QTest::addColumn<QByteArray>("line");
    QTest::newRow("plain") << QByteArray("1030450128081211A2B3C4D")
                           << QByteArray(
                                  "2024-05-01T12:00:00.123Z,150,log,7,"
                                  "1030450128081211A2B3C4D,"
                                  "3130333034353031323830383132313141324233433444\r\n");
    QTest::newRow("comma quoted") << QByteArray("a,b")
                                  << QByteArray(
                                         "2024-05-01T12:00:00.123Z,150,log,7,\"a,b\",612C62\r\n");
    QTest::newRow("quote doubled") << QByteArray("say \"hi\"")
                                   << QByteArray(
                                          "2024-05-01T12:00:00.123Z,150,log,7,"
                                          "\"say \"\"hi\"\"\",7361792022686922\r\n");
    QTest::newRow("line break quoted") << QByteArray("x\r\ny")
                                       << QByteArray(
                                              "2024-05-01T12:00:00.123Z,150,log,7,"
                                              "\"x\r\ny\",780D0A79\r\n");
    // The text field is converted from Windows-1254 to UTF-8, while the hex field keeps the raw
    // bytes DE FD F0, so only the hex field carries the record byte for byte.
    QTest::newRow("Windows-1254 to UTF-8") << QByteArray("\xDE\xFD\xF0")
                                           << QByteArray(
                                                  "2024-05-01T12:00:00.123Z,150,log,7,"
                                                  "\xC5\x9E\xC4\xB1\xC4\x9F,DEFDF0\r\n");
    // An empty record leaves both the text and hex fields empty, so the line ends in ",,\r\n".
    QTest::newRow("empty record") << QByteArray()
                                  << QByteArray("2024-05-01T12:00:00.123Z,150,log,7,,\r\n");
}

void TestLogCsv::rowText() {
    QFETCH(QByteArray, record);
    QFETCH(QByteArray, line);
    QCOMPARE(row(7, 150, record), line);
}

// Whatever bytes a record holds, the reader gives them back as the writer stored them.
void TestLogCsv::readBack_data() {
    QTest::addColumn<QByteArray>("record");
    QTest::newRow("plain") << QByteArray("0812345");
    QTest::newRow("quotes and commas") << QByteArray("\",\"\",,\"");
    QTest::newRow("bare LF and CR") << QByteArray("\n\r\n\r");
    // All 256 byte values in one record, including NUL, CR, LF, the quote and the comma.
    QTest::newRow("every byte") << [] {
        QByteArray all;
        for (int b = 0; b < 256; ++b) all += char(b);
        return all;
    }();
}

void TestLogCsv::readBack() {
    QFETCH(QByteArray, record);
    // Row 3 repeats the record at address 150 after row 1, so lastRecord holds the latest record
    // per address, whatever its kind.
    const QByteArray file =
        kHeader + row(1, 150, "first") + row(2, 151, record, "card") + row(3, 150, record);
    const LogCsvTail t = readLogCsv(file);
    QVERIFY2(t.ok, qPrintable(t.error));
    // keepBytes equal to the whole size means nothing was found torn.
    QCOMPARE(t.keepBytes, file.size());
    QCOMPARE(t.rows, 3);
    QCOMPARE(t.lastSeq, 3);
    QCOMPARE(t.lastRecord.value(150), record);
    QCOMPARE(t.lastRecord.value(151), record);
}

void TestLogCsv::tail_data() {
    const QByteArray two = kHeader + row(1, 150, "a") + row(2, 150, "b,c");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<qsizetype>("keep");
    QTest::addColumn<qint64>("lastSeq");
    QTest::newRow("empty file") << QByteArray() << true << qsizetype(0) << qint64(0);
    QTest::newRow("header only") << kHeader << true << kHeader.size() << qint64(0);
    // A header cut short counts as a torn line, not a foreign file, so the read succeeds and keeps
    // nothing.
    QTest::newRow("torn header") << kHeader.left(10) << true << qsizetype(0) << qint64(0);
    // A header ending in a bare LF is accepted, and the kept length is one byte shorter because
    // the CR is gone.
    QTest::newRow("header without CR") << kHeader.chopped(2) + "\n"
                                       << true << kHeader.size() - 1 << qint64(0);
    QTest::newRow("whole rows") << two << true << two.size() << qint64(2);
    // Three lines each lose their CR (the header and both rows), so 3 bytes fewer are kept.
    QTest::newRow("LF line ends") << QByteArray(two).replace("\r\n", "\n") << true << two.size() - 3
                                  << qint64(2);
    // A last line without its line end is dropped, and keep stops at the end of the last whole
    // row, wherever the cut falls.
    QTest::newRow("torn in the hex")
        << two + row(3, 150, "d").chopped(3) << true << two.size() << qint64(2);
    QTest::newRow("torn before LF")
        << two + row(3, 150, "d").chopped(1) << true << two.size() << qint64(2);
    // The CRLF here sits inside an open quote, so it does not end the line, and the row still
    // counts as torn.
    QTest::newRow("torn inside a quote") << two + "2024-05-01T12:00:00.123Z,150,log,3,\"x\r\n"
                                         << true << two.size() << qint64(2);
    // Trailing NUL bytes are treated as a torn tail and cut off, not refused.
    QTest::newRow("zeros after a crash")
        << two + QByteArray(300, '\0') << true << two.size() << qint64(2);
    // From here on the content is refused: ok is false, and only the error is checked below.
    QTest::newRow("another header")
        << QByteArray("name,phone\r\nann,1\r\n") << false << qsizetype(0) << qint64(0);
    QTest::newRow("no header, no line end")
        << QByteArray("hello") << false << qsizetype(0) << qint64(0);
    QTest::newRow("row with 5 fields") << kHeader + "2024-05-01T12:00:00.123Z,150,log,1,61\r\n"
                                       << false << qsizetype(0) << qint64(0);
    // Address 300 is refused where 150 passes.
    QTest::newRow("bad address") << QByteArray(two).replace(",150,log,2", ",300,log,2") << false
                                 << qsizetype(0) << qint64(0);
    QTest::newRow("bad kind") << QByteArray(two).replace(",log,2", ",lgo,2") << false
                              << qsizetype(0) << qint64(0);
    QTest::newRow("bad seq") << QByteArray(two).replace(",log,2", ",log,x") << false << qsizetype(0)
                             << qint64(0);
    QTest::newRow("bad time") << QByteArray(two).replace("2024-05-01T12", "2024-13-01T12") << false
                              << qsizetype(0) << qint64(0);
    // One hex digit cannot encode a byte, so the row is refused.
    QTest::newRow("odd hex") << QByteArray(two).replace(",61\r\n", ",6\r\n") << false
                             << qsizetype(0) << qint64(0);
    // An unended last line longer than kMaxTornBytes is refused instead of being cut as torn.
    QTest::newRow("endless last line")
        << two + QByteArray(kMaxTornBytes + 1, 'x') << false << qsizetype(0) << qint64(0);
}

void TestLogCsv::tail() {
    QFETCH(QByteArray, content);
    QFETCH(bool, ok);
    QFETCH(qsizetype, keep);
    QFETCH(qint64, lastSeq);
    const LogCsvTail t = readLogCsv(content);
    QCOMPARE(t.ok, ok);
    // Every refusal's error starts with "line ", and a successful read has no such error.
    QCOMPARE(t.error.startsWith(QStringLiteral("line ")), !ok);
    if (!ok) return;
    QCOMPARE(t.keepBytes, keep);
    QCOMPARE(t.lastSeq, lastSeq);
    // What is kept reads the same and has nothing torn.
    const LogCsvTail again = readLogCsv(content.left(keep));
    QVERIFY(again.ok);
    QCOMPARE(again.keepBytes, keep);
    QCOMPARE(again.lastRecord, t.lastRecord);
}

// A torn last line is cut off on disk, a missing header written; rows append after them.
void TestLogCsv::fileRepairedOnOpen() {
    QTemporaryDir dir;
    const QString path = dir.filePath("logs.csv");
    const QByteArray whole = kHeader + row(1, 150, "a");
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(whole + row(2, 150, "b").left(30));
    }
    LogFile file;
    QString error;
    QVERIFY2(file.open(path, &error), qPrintable(error));
    QCOMPARE(file.droppedBytes(), 30);
    QCOMPARE(file.tail().lastSeq, 1);
    QVERIFY(file.append(row(2, 151, "c"), &error));
    file.close();
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), whole + row(2, 151, "c"));

    // The same LogFile is reused after close. A path that does not exist is created holding only
    // the header.
    const QString fresh = dir.filePath("new.csv");
    QVERIFY(file.open(fresh, &error));
    file.close();
    QFile g(fresh);
    QVERIFY(g.open(QIODevice::ReadOnly));
    QCOMPARE(g.readAll(), kHeader);
}

// A file that is not a collected-log file is named in the error and left as it was.
void TestLogCsv::fileRefusedUnchanged() {
    QTemporaryDir dir;
    const QString path = dir.filePath("notes.csv");
    const QByteArray content = "name,phone\r\nann,1\r\nbo";
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(content);
    }
    LogFile file;
    QString error;
    QVERIFY(!file.open(path, &error));
    QVERIFY2(error.startsWith(path + QStringLiteral(": line 1:")), qPrintable(error));
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), content);
}

// While one LogFile holds the path open, a second open fails with "in use". After close the same
// second object opens it, so close releases the lock.
void TestLogCsv::secondCollectorRefused() {
    QTemporaryDir dir;
    const QString path = dir.filePath("logs.csv");
    LogFile first, second;
    QString error;
    QVERIFY(first.open(path, &error));
    QVERIFY(!second.open(path, &error));
    QVERIFY2(error.contains(QStringLiteral("in use")), qPrintable(error));
    first.close();
    QVERIFY2(second.open(path, &error), qPrintable(error));
}

// A device read as a file would never end (/dev/zero) or never keep a row (/dev/null).
void TestLogCsv::deviceRefused() {
    for (const char* device : {"/dev/zero", "/dev/null"}) {
        LogFile file;
        QString error;
        QVERIFY(!file.open(QString::fromLatin1(device), &error));
        QVERIFY2(error.endsWith(QStringLiteral("not a regular file")), qPrintable(error));
    }
}

// Runs without a QApplication, since none of these tests need widgets or an event loop.
QTEST_APPLESS_MAIN(TestLogCsv)
#include "tst_log_csv.moc"
