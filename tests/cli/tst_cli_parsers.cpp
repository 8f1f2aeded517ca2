// The command line's pure parts by tables: argument checks and encoding, the CSV reader, batch
// lines, the import plan, reply decoding, the request a plan goes out as and its record, and the
// options with their environment variables.
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTest>

#include "cli/BatchScript.h"
#include "cli/CsvParser.h"
#include "cli/HelpText.h"
#include "cli/Reporter.h"
#include "cli/Settings.h"
#include "cli/TableImport.h"
#include "protocol/ReplyDecoder.h"
#include "protocol/RequestPlan.h"
#include "protocol/RequestRecord.h"

using namespace korvel::cli;
using namespace korvel::protocol;

// Table-driven Qt tests for the command line's pure functions, with no terminal attached. Each
// `*_data` slot fills a table of words, bytes or settings with the expected payload, records or
// error text, and its paired slot runs the function under test on every row. The planning tests
// send the words through `planRequest` or `planBatchLine`, then check the resulting `PlanResult`,
// the `link::Request` it becomes and the JSON record built from a made-up `link::Outcome`. The
// CSV, batch-line, import, reply-decoding, option and help-text checks call their parsers
// directly. The reporter test writes into temporary files and reads stdout back.
class TestCliParsers : public QObject {
    Q_OBJECT
private slots:
    void arguments_data();
    void arguments();
    void clockNow();
    void csv_data();
    void csv();
    void csvWriteReadsBack();
    void batchLine_data();
    void batchLine();
    void batchScript();
    void import_data();
    void import();
    void decode_data();
    void decode();
    void options_data();
    void options();
    void optionWords_data();
    void optionWords();
    void batchLinePlan_data();
    void batchLinePlan();
    void linkRequests_data();
    void linkRequests();
    void records_data();
    void records();
    void helpTexts();
    void reporterForms_data();
    void reporterForms();
    void verdicts_data();
    void verdicts();
};

// Each good row gives the whole payload: a code byte, then the arguments encoded and joined with
// no separators. Each bad row gives a fragment that must appear in the single-line error. The same
// checks serve CSV rows and batch lines, so these messages set the wording all three paths share.
void TestCliParsers::arguments_data() {
    QTest::addColumn<QStringList>("words");
    QTest::addColumn<QByteArray>("payload");  // empty: refused
    QTest::addColumn<QString>("error");       // part of the message when refused

    auto good = [](const char* tag, QStringList words, QByteArray payload) {
        QTest::newRow(tag) << words << payload << QString();
    };
    auto bad = [](const char* tag, QStringList words, const char* error) {
        QTest::newRow(tag) << words << QByteArray() << QString::fromUtf8(error);
    };
    // 115200 is the fifth of the five bauds the option check lists, so the choice goes out as the
    // digit 5. The relay-time row below counts its list from 0 instead.
    good("choice by name", {"set-baud", "115200"},
         "\x13"
         "5");
    good("choice, zero-based list", {"set-relay-time", "0.5"},
         "\x0c"
         "0");
    // "pdks" matches its choice whatever the case and is sent as its index, 3.
    good("choice, any case", {"set-device-type", "pdks"},
         "\x60"
         "3");
    // The address goes out as one raw byte: 254 is 0xFE. The digit forms only apply to the other
    // fields.
    good("address byte", {"set-address", "254"}, "\x12\xfe");
    good("line number as hex digit", {"write-message-line", "12", "Hi"},
         "\x0f"
         "CHi");
    // Hex input is upper-cased before it is sent, so "6acb68e6" and "6ACB68E6" give the same
    // payload.
    good("hex digits sent upper case", {"delete-card", "6acb68e6"},
         "\x21"
         "6ACB68E6");
    good("fixed field takes no argument", {"erase-logs"},
         "\xfa"
         "DEL");
    // calibrate-clock's one argument defaults to 5 when left out; the next row shows that a signed
    // value given in its place is sent as typed.
    good("default may be left out", {"calibrate-clock"},
         "\x17"
         "5");
    good("default may be given", {"calibrate-clock", "-3"},
         "\x17"
         "-3");
    // Each character of the text becomes one byte of the terminal's code page rather than its
    // UTF-8 bytes, so the payload is one byte per character.
    good("text in the code page", {"write-message-line", "1", "Çağrı Ünal"},
         QByteArray("\x0f"
                    "1") +
             QByteArray("\xc7\x61\xf0r\xfd \xdcnal"));
    good("empty text allowed", {"write-message-line", "1", ""},
         "\x0f"
         "1");
    good("send decimal code and text", {"send", "10", "ab"},
         "\x0a"
         "ab");
    // With --hex, the code 31 is decimal (0x1F) and the data is hex pairs. The length 3 is passed
    // explicitly because the payload holds a NUL, which would end a plain C-string literal.
    good("send hex data", {"send", "--hex", "31", "00ff"}, QByteArray("\x1f\x00\xff", 3));
    good("clock digits", {"write-clock", "10304501280812"},
         "\x15"
         "10304501280812");

    // The add-card arguments are id, type, expiry, asn and name, in that order; the expiry must be
    // exactly six digits.
    bad("digits with a letter", {"add-card", "6ACB68E6", "01", "31121A", "ASN00001", "x"},
        "add-card: argument \"expiry\": \"31121A\" must be 6 digits");
    bad("digits too long", {"add-card", "6ACB68E6", "01", "3112150", "ASN00001", "x"},
        "add-card: argument \"expiry\": \"3112150\" must be 6 digits");
    bad("hex with G", {"delete-card", "6ACB68EG"}, "argument \"id\": \"6ACB68EG\" must be");
    bad("hex too long", {"delete-card", "00000000000000000"}, "argument \"id\"");
    bad("empty digits", {"set-relay-pull", ""}, "argument \"value\"");
    // 22 characters, one over the limit of 21.
    bad("text too long", {"write-message-line", "1", "0123456789012345678901"},
        "must be at most 21 characters");
    bad("text outside the code page", {"write-message-line", "1", "€uro 中"}, "cannot show");
    bad("control character", {"write-message-line", "1", "a\nb"}, "control character");
    bad("exact text width", {"add-card", "6ACB68E6", "01", "311225", "ASN1", "x"},
        "argument \"asn\": \"ASN1\" must be 8 characters");
    bad("unknown choice", {"set-baud", "1200"}, "must be one of: 9600, 19200");
    // Both 255 and 4 sit just outside the 5..254 bus address range that the next row also tests.
    bad("address 255", {"set-address", "255"}, "bus address 5..254");
    bad("address 4", {"set-address", "4"}, "bus address 5..254");
    bad("line 16", {"write-message-line", "16", "x"}, "line number 1..15");
    bad("missing argument", {"set-baud"}, "set-baud: takes BAUD");
    bad("extra argument", {"check", "x"}, "check: takes no arguments");
    bad("unknown command", {"reboot"}, "unknown command \"reboot\"");
    bad("send code 256", {"send", "256"}, "\"code\": \"256\" must be a number 0..255");
    bad("send odd hex", {"send", "--hex", "10", "abc"}, "pairs of hexadecimal digits");
    // 252 characters plus the code byte make 253 bytes, one over the 252-byte payload limit.
    bad("send over 252 bytes", {"send", "10", QString(252, u'x')}, "253 bytes, at most 252");
    // 251 x's and a y make 252 characters; the refusal names the "record" argument.
    bad("answer over 252 bytes", {"answer", QString(251, u'x') + u'y'}, "argument \"record\"");

    // What a field's name says it holds, checked alike for the command line, CSV rows and batch
    // lines (the one check, checkArgument).
    good("answer record", {"answer", "-00000000000000Gec"},
         "\x11"
         "-00000000000000Gec");
    // The sector, block and key selector are joined as typed ("15", "3", "B"), then the 32 data
    // digits follow.
    good("block address", {"write-block", "15", "3", "B", QString(32, u'0')},
         QByteArray("\x3a"
                    "153B") +
             QByteArray(32, '0'));
    // Expiry is DDMMYY and is checked as a real date: 2025 has no 29 February, April has no 31st,
    // and 999999 has day 99.
    bad("expiry 29 February 2025", {"add-card", "6ACB68E6", "01", "290225", "ASN00001", "x"},
        "add-card: argument \"expiry\": \"290225\" is not a date");
    bad("expiry 999999", {"add-card", "6ACB68E6", "01", "999999", "ASN00001", "x"},
        "argument \"expiry\": \"999999\" is not a date");
    bad("expiry 31 April", {"add-card", "6ACB68E6", "01", "310427", "ASN00001", "x"},
        "argument \"expiry\": \"310427\" is not a date");
    // times is two HHMM values back to back, so 2500 fails on the hour.
    bad("meal times 25:00", {"write-meal", "01", "01", "01", "01", "25009999", "01"},
        "write-meal: argument \"times\": \"25009999\" is not two times HHMM");
    // The clock is HHMMSS, a two-digit weekday 01..07, then DDMMYY; an hour of 25 or a weekday of
    // 08 is refused.
    bad("clock hour 25", {"write-clock", "25000001010126"},
        "write-clock: argument \"clock\": \"25000001010126\" is not a clock");
    bad("clock weekday 08", {"write-clock", "10304508280812"}, "is not a clock");
    bad("answer without sign", {"answer", "Welcome"},
        "answer: argument \"record\": \"Welcome\" is not an answer record");
    bad("answer with 13 digits", {"answer", "+0000000000000x"}, "is not an answer record");
    bad("sector 16", {"write-block", "16", "0", "A", QString(32, u'0')},
        "write-block: argument \"sector\": \"16\" is not a sector 0..15");
    bad("block 4", {"write-block", "1", "4", "A", QString(32, u'0')},
        "argument \"block\": \"4\" is not a block 0..3");
    bad("key selector C", {"write-block", "1", "0", "C", QString(32, u'0')},
        "argument \"key\": \"C\" is not a key selector A or B");
    bad("read-text block 4", {"read-text", "4"}, "is not a block 0..3");
    bad("reader key letter C", {"set-reader-key", "C", "FFFFFFFFFFFF"}, "is not a key A or B");
}

// The current time is passed in, but no row here asks for "now", so the expected payloads do not
// depend on it.
void TestCliParsers::arguments() {
    QFETCH(QStringList, words);
    QFETCH(QByteArray, payload);
    QFETCH(QString, error);
    const PlanResult r = planRequest(words, QDateTime::currentDateTime());
    if (error.isEmpty()) {
        QVERIFY2(r.ok(), qPrintable(r.error));
        // The payloads are compared as hex so that a failure prints bytes that can be read,
        // including NULs and code-page bytes.
        QCOMPARE(r.request.payload.toHex(), payload.toHex());
    } else {
        QVERIFY(!r.ok());
        QVERIFY2(r.error.contains(error), qPrintable(r.error));
        // Error messages must fit on one line, since they are printed as a single diagnostic.
        QVERIFY(!r.error.contains(u'\n'));
    }
}

// The weekday numbering runs from Monday 01 to Sunday 07. For example, 31 Dec 2023 23:59:58 gives
// 235958, 07, 311223, and Monday 27 Aug 2012 10:30:45 gives 103045, 01, 270812.
void TestCliParsers::clockNow() {
    // Sunday 31 December 2023 23:59:58 local: weekday 07.
    const QDateTime sunday(QDate(2023, 12, 31), QTime(23, 59, 58));
    const PlanResult r = planRequest({"write-clock", "now"}, sunday);
    QVERIFY2(r.ok(), qPrintable(r.error));
    QCOMPARE(r.request.payload, QByteArray("\x15"
                                           "23595807311223"));
    QCOMPARE(clockText(QDateTime(QDate(2012, 8, 27), QTime(10, 30, 45))), "10304501270812");
}

// Each row lists the fields of each record and the line where that record starts. When the input
// is bad, the row instead lists the "LINE: text" of the first fault.
void TestCliParsers::csv_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QList<QStringList>>("records");
    QTest::addColumn<QList<int>>("lines");
    QTest::addColumn<QString>("error");  // "LINE: text" of the error, empty when none

    QTest::newRow("plain LF") << QByteArray("a,b\nc,d\n")
                              << QList<QStringList>{{"a", "b"}, {"c", "d"}} << QList<int>{1, 2}
                              << QString();
    QTest::newRow("CRLF, no last line end")
        << QByteArray("a,b\r\nc,d") << QList<QStringList>{{"a", "b"}, {"c", "d"}}
        << QList<int>{1, 2} << QString();
    QTest::newRow("BOM skipped") << QByteArray("\xEF\xBB\xBFid,x\n")
                                 << QList<QStringList>{{"id", "x"}} << QList<int>{1} << QString();
    QTest::newRow("quotes, commas, doubled quotes")
        << QByteArray("\"a,b\",\"say \"\"hi\"\"\",\"\"\n")
        << QList<QStringList>{{"a,b", "say \"hi\"", ""}} << QList<int>{1} << QString();
    QTest::newRow("line break in quotes counts lines")
        << QByteArray("\"x\r\ny\",z\n\nlast\n") << QList<QStringList>{{"x\r\ny", "z"}, {"last"}}
        << QList<int>{1, 4} << QString();
    QTest::newRow("empty fields") << QByteArray(",\n\"\"\n") << QList<QStringList>{{"", ""}, {""}}
                                  << QList<int>{1, 2} << QString();
    QTest::newRow("UTF-8 text") << QByteArray("Ayşe,Iğdır\n")
                                << QList<QStringList>{{"Ayşe", "Iğdır"}} << QList<int>{1}
                                << QString();
    QTest::newRow("unclosed quote names its line")
        << QByteArray("a\nb\n\"open,\nmore\n") << QList<QStringList>{} << QList<int>{}
        << QStringLiteral("3: a quoted field is not closed");
    QTest::newRow("quote inside a field")
        << QByteArray("a\nb\"c\n") << QList<QStringList>{} << QList<int>{}
        << QStringLiteral("2: a quote inside an unquoted field");
    QTest::newRow("text after closing quote")
        << QByteArray("\"a\"b\n") << QList<QStringList>{} << QList<int>{}
        << QStringLiteral("1: text after a closing quote");
    // Invalid UTF-8 is reported at the line that holds it, here the third.
    QTest::newRow("not UTF-8") << QByteArray("a\nb\n\xff\xfe\n") << QList<QStringList>{}
                               << QList<int>{} << QStringLiteral("3: not UTF-8 text");
}

void TestCliParsers::csv() {
    QFETCH(QByteArray, bytes);
    QFETCH(QList<QStringList>, records);
    QFETCH(QList<int>, lines);
    QFETCH(QString, error);
    const CsvTable t = parseCsv(bytes);
    if (!error.isEmpty()) {
        // On failure, only the error and its line are checked; the records are not.
        QCOMPARE(QStringLiteral("%1: %2").arg(t.errorLine).arg(t.error), error);
        return;
    }
    QVERIFY2(t.ok(), qPrintable(t.error));
    QList<QStringList> gotRecords;
    QList<int> gotLines;
    for (const CsvRecord& r : t.records) {
        gotRecords << r.fields;
        gotLines << r.line;
    }
    QCOMPARE(gotRecords, records);
    QCOMPARE(gotLines, lines);
}

// Writes rows with csvLine and reads them back with parseCsv, checking that each field
// round-trips.
void TestCliParsers::csvWriteReadsBack() {
    // A first field starting with U+FEFF must not be read back as a byte order mark.
    const QList<QStringList> rows = {{QString(QChar(0xFEFF)) + u'x', "y"},
                                     {"a,b", "\"q\"", " lead", "line\nbreak", ""},
                                     {""},
                                     {"x"}};
    QByteArray bytes;
    // Each row is written as one csvLine plus "\n", so any line break inside a field must come out
    // quoted to survive.
    for (const QStringList& r : rows) bytes += csvLine(r).toUtf8() + "\n";
    const CsvTable t = parseCsv(bytes);
    QVERIFY2(t.ok(), qPrintable(t.error));
    // The {""} row only comes back if its written line is not empty, because a blank line yields
    // no record (see the line-break row in csv_data).
    QCOMPARE(t.records.size(), rows.size());
    for (qsizetype i = 0; i < rows.size(); ++i) QCOMPARE(t.records[i].fields, rows[i]);
}

// Each row gives a batch line, the words splitWords should make of it, and the exact error text;
// an empty error means the line was accepted.
void TestCliParsers::batchLine_data() {
    QTest::addColumn<QString>("line");
    QTest::addColumn<QStringList>("words");
    QTest::addColumn<QString>("error");

    QTest::newRow("blanks and tabs")
        << "  set-baud\t115200  " << QStringList{"set-baud", "115200"} << "";
    QTest::newRow("double quotes keep blanks")
        << R"(write-message-line 1 "Hello, world")"
        << QStringList{"write-message-line", "1", "Hello, world"} << "";
    QTest::newRow("escapes in double quotes")
        << R"(x "a \"b\" \\ \n")" << QStringList{"x", R"(a "b" \ \n)"} << "";
    QTest::newRow("single quotes keep all")
        << R"(x 'a "b" \n')" << QStringList{"x", R"(a "b" \n)"} << "";
    // Quoted and unquoted pieces with no blank between them join into one word, as in a shell.
    QTest::newRow("quotes join a word") << R"(x ab'c d'"e")" << QStringList{"x", "abc de"} << "";
    QTest::newRow("empty quoted word") << R"(x "" '')" << QStringList{"x", "", ""} << "";
    QTest::newRow("backslash outside quotes") << R"(x a\ b)" << QStringList{"x", "a b"} << "";
    // A # starts a comment only at the start of a word; inside a word it is kept, as the next row
    // shows.
    QTest::newRow("comment after words") << "check # is it there" << QStringList{"check"} << "";
    QTest::newRow("hash inside a word") << "x a#b" << QStringList{"x", "a#b"} << "";
    QTest::newRow("comment line") << "# nothing" << QStringList{} << "";
    // Blanks, tabs and a carriage return alone make no words and no error.
    QTest::newRow("blank line") << " \t \r" << QStringList{} << "";
    QTest::newRow("unclosed double") << R"(x "abc)" << QStringList{} << "unclosed double quote";
    QTest::newRow("unclosed single") << "x 'abc" << QStringList{} << "unclosed single quote";
    // The backslash escapes the final quote, so the double-quoted part never closes.
    QTest::newRow("escaped quote does not close")
        << R"(x "abc\")" << QStringList{} << "unclosed double quote";
}

void TestCliParsers::batchLine() {
    QFETCH(QString, line);
    QFETCH(QStringList, words);
    QFETCH(QString, error);
    const LineWords w = splitWords(line);
    QCOMPARE(w.error, error);
    QCOMPARE(w.words, words);
}

void TestCliParsers::batchScript() {
    const BatchScript s = parseBatchScript(u"# setup\r\ncheck\r\n\r\nset-baud 'x\nread-clock\n");
    QCOMPARE(s.lines.size(), 2);
    QCOMPARE(s.lines[0].line, 2);
    QCOMPARE(s.lines[0].words, QStringList{"check"});
    QCOMPARE(s.lines[1].line, 5);
    QCOMPARE(s.errors, QStringList{"4: unclosed single quote"});
}

void TestCliParsers::import_data() {
    QTest::addColumn<QString>("command");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QList<QByteArray>>("payloads");
    QTest::addColumn<QStringList>("errors");

    // These are the add-card columns in argument order; the header names them, and the "columns in
    // any order" row shows that they are matched by name.
    const QByteArray header = "id,type,expiry,asn,name\n";
    // The second row shows that an asn with a blank passes as long as it has exactly 8 characters,
    // and that a quoted name may hold a comma. As with the command line, the name is encoded in
    // the code page.
    QTest::newRow("cards")
        << "add-card"
        << header + "6acb68e6,01,311225,ASN00001,Ayşe\n0000ABCD,02,010130,ASN 0002,\"Kaya, Ali\"\n"
        << QList<QByteArray>{QByteArray("\x1f"
                                        "6ACB68E601311225ASN00001Ay\xfe"
                                        "e"),
                             QByteArray("\x1f"
                                        "0000ABCD02010130ASN 0002Kaya, Ali")}
        << QStringList{};
    QTest::newRow("columns in any order")
        << "add-card" << QByteArray("name,asn,expiry,type,id\nX,ASN00001,311225,01,6ACB68E6\n")
        << QList<QByteArray>{QByteArray("\x1f"
                                        "6ACB68E601311225ASN00001X")}
        << QStringList{};
    // One row can produce several errors (row 4 fails both id and type), and a short row is
    // reported by its column count.
    QTest::newRow("every bad row named, nothing planned")
        << "add-card"
        << header +
               "6ACB68E6,01,311225,ASN00001,ok\n6ACB68E6,01,311315,ASN00001,x\n"
               "6ACB68EG,1,311225,ASN00001,x\n6ACB68E6,01,311225,ASN00001,中\n6ACB68E6,01\n"
        << QList<QByteArray>{}
        << QStringList{
               "cards.csv:3: column \"expiry\": \"311315\" is not a date",
               "cards.csv:4: column \"id\": \"6ACB68EG\" must be 8 hexadecimal digits",
               "cards.csv:4: column \"type\": \"1\" must be 2 digits",
               "cards.csv:5: column \"name\": \"中\" holds a character the terminal cannot show",
               "cards.csv:6: 2 columns, expected 5"};
    // A header missing asn is refused with the full expected header in the message.
    QTest::newRow("header missing a column")
        << "add-card" << QByteArray("id,type,expiry,name\n") << QList<QByteArray>{}
        << QStringList{
               "cards.csv:1: the header must name each column once: id,type,expiry,asn,name"};
    QTest::newRow("CSV fault") << "add-card" << header + "\"open\n"
                               << QList<QByteArray>{}
                               << QStringList{"cards.csv:2: a quoted field is not closed"};
    QTest::newRow("empty file") << "add-card" << QByteArray() << QList<QByteArray>{}
                                << QStringList{
                                       "cards.csv:1: no header line: id,type,expiry,asn,name"};
    QTest::newRow("meals")
        << "write-meal"
        << QByteArray("type,day,meal,on,times,entitlement\r\n01,02,03,01,12001330,04\r\n")
        << QList<QByteArray>{QByteArray("\x22"
                                        "010203011200133004")}
        << QStringList{};
    // 1200 is a valid time, but 2460 has minute 60, so the whole times field is refused.
    QTest::newRow("meal time out of range")
        << "write-meal"
        << QByteArray("type,day,meal,on,times,entitlement\n01,02,03,01,12002460,04\n")
        << QList<QByteArray>{}
        << QStringList{"cards.csv:2: column \"times\": \"12002460\" is not two times HHMM"};
}

void TestCliParsers::import() {
    QFETCH(QString, command);
    QFETCH(QByteArray, bytes);
    QFETCH(QList<QByteArray>, payloads);
    QFETCH(QStringList, errors);
    const ImportPlan plan = planImport(QStringLiteral("cards.csv"), bytes, command);
    QCOMPARE(plan.errors, errors);
    QList<QByteArray> got;
    for (const ImportRow& r : plan.rows) got << r.request.payload;
    // Payloads are only compared when no error is expected; with errors, only the error list is
    // checked.
    if (errors.isEmpty()) QCOMPARE(got, payloads);
}

// The reply is given as one tag byte followed by its data. An empty decoded value means
// decodeReply gives nothing; number marks a numeric result, and shown is the text form, which
// defaults to decoded.
void TestCliParsers::decode_data() {
    QTest::addColumn<QString>("command");
    QTest::addColumn<QByteArray>("reply");  // the tag, then the data
    QTest::addColumn<QString>("decoded");   // empty: nothing decoded
    QTest::addColumn<bool>("number");
    QTest::addColumn<QString>("shown");  // the text output's form

    QTest::newRow("check") << "check" << QByteArray("o") << "ok" << false << "ok";
    QTest::newRow("clock") << "read-clock" << QByteArray("c10304501280812") << "2012-08-28T10:30:45"
                           << false << "2012-08-28T10:30:45";
    // Day 32 fails the date check, so nothing is decoded even though the length is right.
    QTest::newRow("clock, bad date")
        << "read-clock" << QByteArray("c10304501320812") << "" << false << "";
    QTest::newRow("clock, short") << "read-clock" << QByteArray("c103045") << "" << false << "";
    QTest::newRow("card count") << "card-count" << QByteArray("z0042") << "42" << true << "42";
    QTest::newRow("log count not a number")
        << "log-count" << QByteArray("z4x") << "" << false << "";
    QTest::newRow("other command") << "read-code" << QByteArray("fKRVA01") << "" << false << "";
    // In both poll rows, the decoded text drops the first two data characters and names what was
    // read.
    QTest::newRow("poll, a card names its kind")
        << "poll" << QByteArray("b00136ACB68E6") << "card 136ACB68E6" << false << "card 136ACB68E6";
    QTest::newRow("poll, a keypad code")
        << "poll" << QByteArray("t001234") << "keypad 1234" << false << "keypad 1234";
    QTest::newRow("poll, nothing") << "poll" << QByteArray("a") << "nothing" << false << "nothing";
    // 0x0000010A is 266. The text form shows the hex with its decimal value in brackets.
    QTest::newRow("read-value in decimal beside its hex")
        << "read-value" << QByteArray("i0000010A") << "266" << true << "0000010A (266)";
    // The value is read as a signed 32-bit number: 0xFFFFFFFE is -2.
    QTest::newRow("read-value, a negative value")
        << "read-value" << QByteArray("iFFFFFFFE") << "-2" << true << "FFFFFFFE (-2)";
    QTest::newRow("read-value, not 8 digits")
        << "read-value" << QByteArray("i12") << "" << false << "";
}

void TestCliParsers::decode() {
    QFETCH(QString, command);
    QFETCH(QByteArray, reply);
    QFETCH(QString, decoded);
    QFETCH(bool, number);
    QFETCH(QString, shown);
    // Every row has at least the tag byte, so reply[0] is always there to read.
    const auto d = decodeReply(command, quint8(reply[0]), reply.mid(1));
    QCOMPARE(d.has_value(), !decoded.isEmpty());
    if (d) {
        QCOMPARE(d->text, decoded);
        QCOMPARE(d->number, number);
        // An empty shown falls back to text, which matches how the table leaves shown equal to
        // decoded.
        QCOMPARE(d->shown.isEmpty() ? d->text : d->shown, shown);
    }
}

// expected packs port, baud, address, time-out, retries and format into one line, with "-" for no
// port. Error rows give the message with an "error: " prefix instead.
void TestCliParsers::options_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QStringList>("environment");
    QTest::addColumn<QString>("expected");  // "port baud address timeout retries format" or error

    // The defaults when nothing is given: no port, 115200 baud, address 150, 1000 ms, no retries,
    // text output.
    QTest::newRow("defaults") << QStringList{"check"} << QStringList{}
                              << "- 115200 150 1000 0 text";
    QTest::newRow("short options")
        << QStringList{"-p", "/dev/x", "-b", "9600", "-a", "5", "-t", "65535", "-r", "3", "check"}
        << QStringList{} << "/dev/x 9600 5 65535 3 text";
    QTest::newRow("environment") << QStringList{"check"}
                                 << QStringList{"KORVEL_PORT=/dev/e", "KORVEL_BAUD=19200",
                                                "KORVEL_ADDRESS=151", "KORVEL_TIMEOUT=50",
                                                "KORVEL_RETRIES=2",   "KORVEL_FORMAT=json"}
                                 << "/dev/e 19200 151 50 2 json";
    QTest::newRow("option wins over environment")
        << QStringList{"--port", "/dev/o", "--format", "csv", "check"}
        << QStringList{"KORVEL_PORT=/dev/e", "KORVEL_FORMAT=json"}
        << "/dev/o 115200 150 1000 0 csv";
    // Global options may follow the command and are still taken as global; scan's own --bauds is
    // left alone.
    QTest::newRow("global options after the command")
        << QStringList{"scan", "-p", "/dev/x", "--format", "json", "--bauds", "all"}
        << QStringList{} << "/dev/x 115200 150 1000 0 json";
    // The attached forms --port=VALUE and -pVALUE both work, and a later value replaces an earlier
    // one whether it comes before or after the command.
    QTest::newRow("before and after, the last one wins")
        << QStringList{"-a", "151", "--port=/dev/a", "check", "-a", "152", "-p/dev/b"}
        << QStringList{} << "/dev/b 115200 152 1000 0 text";
    // --timeout after scan belongs to scan, while -t is the global time-out, so the settings show
    // 30 ms.
    QTest::newRow("scan's own --timeout stays scan's")
        << QStringList{"scan", "--timeout", "20", "-t", "30"} << QStringList{}
        << "- 115200 150 30 0 text";
    // Words after -- are not read as options, so -q does not reach the global parser.
    QTest::newRow("-- ends the global options")
        << QStringList{"-p", "/dev/x", "write-message-line", "1", "--", "-q"} << QStringList{}
        << "/dev/x 115200 150 1000 0 text";
    QTest::newRow("bad value after the command")
        << QStringList{"check", "-t", "0"} << QStringList{}
        << "error: --timeout: \"0\" must be a number 1..65535";
    QTest::newRow("a bad variable is named")
        << QStringList{"check"} << QStringList{"KORVEL_TIMEOUT=abc"}
        << "error: KORVEL_TIMEOUT=\"abc\": must be a number 1..65535";
    // An option given on the command line replaces its variable before the variable is checked, so
    // a bad variable behind a good option is no error.
    QTest::newRow("a bad variable under a good option")
        << QStringList{"-t", "5", "check"} << QStringList{"KORVEL_TIMEOUT=abc"}
        << "- 115200 150 5 0 text";
    QTest::newRow("bad baud")
        << QStringList{"-b", "1200", "check"} << QStringList{}
        << "error: --baud: \"1200\" must be 9600, 19200, 38400, 57600 or 115200";
    QTest::newRow("bad address from environment")
        << QStringList{"check"} << QStringList{"KORVEL_ADDRESS=255"}
        << "error: KORVEL_ADDRESS=\"255\": must be a number 5..254";
    QTest::newRow("time-out 0") << QStringList{"-t", "0", "check"} << QStringList{}
                                << "error: --timeout: \"0\" must be a number 1..65535";
    QTest::newRow("bad format") << QStringList{"--format", "xml", "check"} << QStringList{}
                                << "error: --format: \"xml\" must be text, json or csv";
    QTest::newRow("unknown option")
        << QStringList{"--colour", "check"} << QStringList{} << "error: Unknown option 'colour'.";
    QTest::newRow("no command") << QStringList{"-p", "x"} << QStringList{}
                                << "error: no command given (korvel help)";
}

void TestCliParsers::options() {
    QFETCH(QStringList, args);
    QFETCH(QStringList, environment);
    QFETCH(QString, expected);
    QProcessEnvironment env;
    // Splits at the first '=' only: section from field 1 to the end keeps any later '=' in the
    // value.
    for (const QString& e : environment) env.insert(e.section(u'=', 0, 0), e.section(u'=', 1));
    const CommandLine cl = parseCommandLine(QStringList{"korvel"} + args, env);
    if (!cl.error.isEmpty()) {
        QCOMPARE(QStringLiteral("error: ") + cl.error, expected);
        return;
    }
    const Settings& s = cl.settings;
    // The lookup relies on the Format enum being ordered text, json, csv.
    const char* formats[] = {"text", "json", "csv"};
    const QString got = QStringLiteral("%1 %2 %3 %4 %5 %6")
                            .arg(s.port.isEmpty() ? QStringLiteral("-") : s.port)
                            .arg(s.baud)
                            .arg(s.address)
                            .arg(s.timeoutMs)
                            .arg(s.retries)
                            .arg(QLatin1StringView(formats[int(s.format)]));
    QCOMPARE(got, expected);
}

// The words column is what remains for the command after global options are taken out, and action
// is the CommandLine::Action chosen.
void TestCliParsers::optionWords_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QStringList>("words");
    QTest::addColumn<int>("action");  // CommandLine::Action

    const int run = int(CommandLine::Action::Run);
    // -p x and -q are taken out as global options, while --addresses and --out stay with
    // collect-logs.
    QTest::newRow("globals taken out after the command")
        << QStringList{"collect-logs", "-p", "x", "--addresses", "150", "-q", "--out", "l.csv"}
        << QStringList{"collect-logs", "--addresses", "150", "--out", "l.csv"} << run;
    QTest::newRow("a command's help stays the command's")
        << QStringList{"scan", "--help", "-p", "x"} << QStringList{"scan", "--help"}
        << int(CommandLine::Action::Help);
    QTest::newRow("--version with a bad variable around")
        << QStringList{"--version"} << QStringList{} << int(CommandLine::Action::Version);
    QTest::newRow("commands with a bad variable around")
        << QStringList{"commands"} << QStringList{"commands"} << int(CommandLine::Action::Commands);
    // The record starting with "-" is not taken for an option, while the trailing -a 151 is.
    QTest::newRow("an answer record starting with -")
        << QStringList{"answer", "-00000000000000x", "-a", "151"}
        << QStringList{"answer", "-00000000000000x"} << run;
    QTest::newRow("words after -- are the command's")
        << QStringList{"write-text", "1", "--", "-q"} << QStringList{"write-text", "1", "-q"}
        << run;
    QTest::newRow("help with a bad variable around")
        << QStringList{"help", "scan"} << QStringList{"help", "scan"}
        << int(CommandLine::Action::Help);
}

void TestCliParsers::optionWords() {
    QFETCH(QStringList, args);
    QFETCH(QStringList, words);
    QFETCH(int, action);
    QProcessEnvironment env;
    // Both variables are invalid, so any row that reads the settings must fail on them.
    env.insert("KORVEL_TIMEOUT", "abc");
    env.insert("KORVEL_FORMAT", "xml");
    const CommandLine cl = parseCommandLine(QStringList{"korvel"} + args, env);
    QCOMPARE(cl.words, words);
    QCOMPARE(int(cl.action), action);
    // The settings are read only to run a command: there the bad variable is the error.
    QCOMPARE(cl.error.isEmpty(), action != int(CommandLine::Action::Run));
}

// Each row gives the words of one batch line and the address the plan should carry, with 0 meaning
// the run's. On refusal, the row gives the expected start of the error.
void TestCliParsers::batchLinePlan_data() {
    QTest::addColumn<QStringList>("words");
    QTest::addColumn<int>("address");  // 0: the run's
    QTest::addColumn<QString>("error");

    QTest::newRow("the run's terminal") << QStringList{"check"} << 0 << QString();
    QTest::newRow("-a names the line's terminal")
        << QStringList{"-a", "151", "check"} << 151 << QString();
    QTest::newRow("--address=N") << QStringList{"--address=7", "read-clock"} << 7 << QString();
    // With -a 255, the value's range is checked before the command is looked at.
    QTest::newRow("address out of range")
        << QStringList{"-a", "255", "check"} << 0 << "-a: \"255\" must be a number 5..254";
    // A batch line takes no option but -a before its command; -p is refused.
    QTest::newRow("another option") << QStringList{"-p", "/dev/x", "check"} << 0
                                    << "-p: a batch line takes only -a ADDRESS before its command";
    QTest::newRow("a check of the argument as anywhere")
        << QStringList{"-a", "151", "write-clock", "25000001010126"} << 0
        << "write-clock: argument \"clock\": \"25000001010126\" is not a clock";
    // Commands that run their own loop or read files are each refused with the same message, built
    // from the command's name.
    for (const char* job : {"batch", "scan", "monitor", "collect-logs", "import-cards",
                            "import-meals", "export-meals"})
        QTest::newRow(job) << QStringList{QString::fromLatin1(job), "x"} << 0
                           << QStringLiteral(
                                  "%1: not in a batch: a batch runs single requests on "
                                  "one port; run %1 as a command of its own")
                                  .arg(QLatin1StringView(job));
}

void TestCliParsers::batchLinePlan() {
    QFETCH(QStringList, words);
    QFETCH(int, address);
    QFETCH(QString, error);
    const PlanResult plan = planBatchLine(words, QDateTime::currentDateTime());
    if (!error.isEmpty()) {
        // Only the start is compared, so the message may carry more after it.
        QVERIFY2(plan.error.startsWith(error), qPrintable(plan.error));
        return;
    }
    QVERIFY2(plan.ok(), qPrintable(plan.error));
    // An address of 0 in the plan means the line named none, which leaves the run's address to be
    // filled in later.
    QCOMPARE(plan.request.address, address);
}

// Each row gives a batch line and the link::Request it should become when the run's defaults are
// address 150 and a time-out of 700 ms.
void TestCliParsers::linkRequests_data() {
    QTest::addColumn<QStringList>("words");  // a batch line's
    QTest::addColumn<int>("address");
    QTest::addColumn<int>("timeoutMs");
    QTest::addColumn<bool>("awaitReply");
    QTest::addColumn<bool>("secret");
    QTest::newRow("the run's terminal and time-out")
        << QStringList{"check"} << 150 << 700 << true << false;
    QTest::newRow("the line's own terminal")
        << QStringList{"-a", "151", "read-clock"} << 151 << 700 << true << false;
    // Both the named login and a raw send with a key payload are expected to be secret, so the
    // mark does not depend on which word was typed.
    QTest::newRow("a key by name")
        << QStringList{"login", "A1", "FFFFFFFFFFFF"} << 150 << 700 << true << true;
    QTest::newRow("a key by its code")
        << QStringList{"send", "54", "A1FFFFFFFFFFFF"} << 150 << 700 << true << true;
    // A request that awaits no reply gets a time-out of 0 rather than the run's 700.
    QTest::newRow("no reply: no pause either")
        << QStringList{"send", "111"} << 150 << 0 << false << false;
    // A code the vocabulary does not know still awaits a reply with the run's time-out, and is not
    // secret.
    QTest::newRow("a code the vocabulary lacks")
        << QStringList{"send", "245", "x"} << 150 << 700 << true << false;
}

// The request a plan goes out as, the same for korvel and the gateway: whose terminal, how long
// it waits, and whether traces and captures mask it.
void TestCliParsers::linkRequests() {
    QFETCH(QStringList, words);
    QFETCH(int, address);
    QFETCH(int, timeoutMs);
    QFETCH(bool, awaitReply);
    QFETCH(bool, secret);
    const PlanResult plan = planBatchLine(words, QDateTime::currentDateTime());
    QVERIFY2(plan.ok(), qPrintable(plan.error));
    // 150 and 700 are the run's address and time-out; a line without -a takes 150.
    const korvel::link::Request r = plan.request.linkRequest(150, 700);
    QCOMPARE(r.address, address);
    QCOMPARE(r.payload, plan.request.payload);
    QCOMPARE(r.timeoutMs, timeoutMs);
    QCOMPARE(r.awaitReply, awaitReply);
    QCOMPARE(r.secret, secret);
}

// Each row gives a batch line, a result code, reply bytes with the tag first, and the exact
// compact JSON. QJsonObject keeps its keys sorted, which is why the expected text lists them
// alphabetically.
void TestCliParsers::records_data() {
    QTest::addColumn<QStringList>("words");
    QTest::addColumn<int>("resultCode");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QByteArray>("json");  // the record's JSON object, time and rtt_ms left out
    // data is the reply after the tag, and data_hex is those same bytes in hex. decoded appears
    // only when the decoder gives a value.
    QTest::newRow("accepted, decoded")
        << QStringList{"-a", "151", "read-clock"} << 1000 << QByteArray("c10304501280812")
        << QByteArray(R"({"address":151,"code":22,"command":"read-clock","data":"10304501280812",)"
                      R"("data_hex":"3130333034353031323830383132",)"
                      R"("decoded":"2012-08-28T10:30:45","outcome":"ok","port":"p",)"
                      R"("result_code":1000,"tag":"c"})");
    // The refusal tag n gives the outcome "refused" and no "decoded" key at all.
    QTest::newRow("refused: nothing decoded")
        << QStringList{"read-value", "1", "2", "A"} << 1000 << QByteArray("n")
        << QByteArray(R"({"address":150,"code":56,"command":"read-value","data":"",)"
                      R"("data_hex":"","outcome":"refused","port":"p","result_code":1000,)"
                      R"("tag":"n"})");
    // A numeric decode appears as a JSON number, 42, not as text.
    QTest::newRow("a count as a number")
        << QStringList{"card-count"} << 1000 << QByteArray("z00042")
        << QByteArray(R"({"address":150,"code":248,"command":"card-count","data":"00042",)"
                      R"("data_hex":"3030303432","decoded":42,"outcome":"ok","port":"p",)"
                      R"("result_code":1000,"tag":"z"})");
    // The code field is the request's code byte: send 111 shows 111. With no reply awaited and
    // result code 0, the tag is empty and the outcome is ok.
    QTest::newRow("no reply awaited: ok")
        << QStringList{"send", "111"} << 0 << QByteArray()
        << QByteArray(R"({"address":150,"code":111,"command":"send","data":"","data_hex":"",)"
                      R"("outcome":"ok","port":"p","result_code":0,"tag":""})");
    QTest::newRow("time-out") << QStringList{"check"} << 2000 << QByteArray()
                              << QByteArray(R"({"address":150,"code":10,"command":"check",)"
                                            R"("data":"","data_hex":"","outcome":"timeout",)"
                                            R"("port":"p","result_code":2000,"tag":""})");
}

// The record of a sent plan and its JSON object, the one korvel prints and the gateway answers:
// judged by the plan's row, decoded only when accepted, addressed as the request went.
void TestCliParsers::records() {
    QFETCH(QStringList, words);
    QFETCH(int, resultCode);
    QFETCH(QByteArray, reply);
    QFETCH(QByteArray, json);
    const PlanResult plan = planBatchLine(words, QDateTime::currentDateTime());
    QVERIFY2(plan.ok(), qPrintable(plan.error));
    const korvel::link::Request sent = plan.request.linkRequest(150, 700);
    korvel::link::Outcome o;
    o.resultCode = resultCode;
    o.reply = reply;
    // Milliseconds since the epoch; the record shows them as UTC with milliseconds,
    // 2012-08-28T07:30:45.120Z.
    o.sentAtMs = 1346139045120;
    // 3412 µs is reported as rtt_ms 3.412.
    o.elapsedUs = 3412;
    QJsonObject object = recordObject(recordOf(plan.request, sent, o, QStringLiteral("p")));
    // take() removes each key after its check, so the compact comparison below covers only the
    // remaining keys.
    QCOMPARE(object.take("time").toString(), QStringLiteral("2012-08-28T07:30:45.120Z"));
    QCOMPARE(object.take("rtt_ms").toDouble(), 3.412);
    QCOMPARE(QJsonDocument(object).toJson(QJsonDocument::Compact), json);
}

// The help texts: each command's description its own, no width said twice in one argument's
// line ("8 hexadecimal digits; card id, 8 hexadecimal digits"), and every value a list names taken
// by the parser.
void TestCliParsers::helpTexts() {
    // Maps each description to the command that first used it, so a duplicate can be reported with
    // both names.
    QHash<QString, QString> byDescription;
    static const QRegularExpression listRow(QStringLiteral("^  (\\S+) +(.*)$"),
                                            QRegularExpression::MultilineOption);
    // Matches each "  name  description" row of the command list; the " (never repeated)" note is
    // removed first, so it alone does not make two descriptions different.
    for (auto it = listRow.globalMatch(commandList()); it.hasNext();) {
        const auto m = it.next();
        const QString description = m.captured(2).remove(QStringLiteral(" (never repeated)"));
        QVERIFY2(!byDescription.contains(description),
                 qPrintable(m.captured(1) + u'/' + byDescription.value(description) +
                            QStringLiteral(": ") + description));
        byDescription.insert(description, m.captured(1));
    }
    static const QRegularExpression width(
        QStringLiteral("\\d+ (hexadecimal digits?|digits?|characters?)"));
    static const QRegularExpression choices(QStringLiteral("one of: (.*)$"),
                                            QRegularExpression::MultilineOption);
    for (const korvel::protocol::Command& c : korvel::protocol::vocabulary()) {
        const QString name = QString::fromLatin1(c.name);
        const QString help = commandHelp(name);
        for (const QString& line : help.split(u'\n')) {
            auto found = width.globalMatch(line);
            QStringList widths;
            while (found.hasNext()) widths << found.next().captured(0);
            // removeDuplicates returns how many it dropped, so any nonzero count means a width was
            // stated twice on one line.
            QVERIFY2(widths.removeDuplicates() == 0,
                     qPrintable(name + QStringLiteral(": ") + line));
        }
        // Only commands with a single field are tried, because each listed value is passed as the
        // sole argument.
        if (c.fields.size() != 1) continue;
        const auto m = choices.match(help);
        if (!m.hasMatch()) continue;
        for (const QString& value : m.captured(1).split(QStringLiteral(", "))) {
            // An empty QDateTime is passed, since none of these choice values asks for the current
            // time.
            const PlanResult plan = planRequest({name, value}, {});
            QVERIFY2(plan.ok(), qPrintable(plan.error));
        }
    }
}

void TestCliParsers::reporterForms_data() {
    QTest::addColumn<int>("format");
    QTest::addColumn<QString>("command");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<int>("row");
    QTest::addColumn<QByteArray>("out");  // a part of stdout
    // The explicit length of 5 keeps the leading NUL, which a C-string would cut off.
    const QByteArray controls(
        "\x00\x11"
        "A\\B",
        5);
    QTest::newRow("text: control bytes escaped")
        << int(Format::Text) << "read-text" << controls << 0 << QByteArray("\\x00\\x11A\\\\B\n");
    QTest::newRow("json: the exact data") << int(Format::Json) << "read-text" << controls << 0
                                          << QByteArray("\"data\":\"\\u0000\\u0011A\\\\B\"");
    // A nonzero row makes the record carry the import line and the row's key, and the JSON form
    // shows both.
    QTest::newRow("json: an import row's line and key")
        << int(Format::Json) << "add-card" << QByteArray() << 7
        << QByteArray(
               "\"key\":\"6ACB68E6\",\"outcome\":\"ok\",\"port\":\"p\",\"result_code\":1000,"
               "\"row\":7");
    QTest::newRow("text: read-value beside its hex")
        << int(Format::Text) << "read-value" << QByteArray("0000010A") << 0
        << QByteArray("0000010A (266)\n");
}

// The reporter's lines: text never raw control bytes, JSON the exact data and an import row's
// place.
void TestCliParsers::reporterForms() {
    QFETCH(int, format);
    QFETCH(QString, command);
    QFETCH(QByteArray, data);
    QFETCH(int, row);
    QFETCH(QByteArray, out);
    FILE* stdoutFile = std::tmpfile();
    FILE* stderrFile = std::tmpfile();
    QVERIFY(stdoutFile && stderrFile);
    {
        // The inner block ends the reporter's life before the file is rewound and read back below.
        Reporter reporter(Format(format), false, stdoutFile, stderrFile);
        RequestRecord r;
        r.port = QStringLiteral("p");
        r.command = command;
        r.outcome = QStringLiteral("ok");
        r.resultCode = 1000;
        r.tag = 'g';
        r.data = data;
        r.row = row;
        r.key = row ? QStringLiteral("6ACB68E6") : QString();
        // The data is decoded as if it came with tag 'i', which is how the read-value row gets its
        // "0000010A (266)" form; r.tag itself stays 'g'.
        r.decoded = decodeReply(command, 'i', data);
        reporter.request(r);
    }
    QByteArray written(4096, '\0');
    std::rewind(stdoutFile);
    // Reads at most 4096 bytes and shrinks the buffer to what fread returned, so the contains
    // check sees only written output.
    written.resize(qsizetype(std::fread(written.data(), 1, size_t(written.size()), stdoutFile)));
    std::fclose(stdoutFile);
    std::fclose(stderrFile);
    QVERIFY2(written.contains(out), written.constData());
}

// Each row gives the code byte of a one-byte request, the link's result code, the reply with its
// tag first, and the outcome name expected.
void TestCliParsers::verdicts_data() {
    QTest::addColumn<int>("code");        // the request's code byte
    QTest::addColumn<int>("resultCode");  // the link's judgement of the reply
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("outcome");
    QTest::newRow("check taken") << 10 << 1000 << QByteArray("o") << "ok";
    QTest::newRow("check refused") << 10 << 1000 << QByteArray("n") << "refused";
    // For check, any tag other than o counts as refused, not only n.
    QTest::newRow("check, another tag") << 10 << 1000 << QByteArray("x") << "refused";
    QTest::newRow("read-code taken by its own tag") << 30 << 1000 << QByteArray("f") << "ok";
    QTest::newRow("ack awaits nothing") << 111 << 0 << QByteArray() << "ok";
    QTest::newRow("time-out") << 10 << 2000 << QByteArray() << "timeout";
    // 2004 gives "bad-frame" even though the reply carries the taking tag o, so the result code is
    // judged before the tag.
    QTest::newRow("bad frame") << 10 << 2004 << QByteArray("o") << "bad-frame";
    // A code the vocabulary lacks: any tag but the refusal one is taken.
    QTest::newRow("unknown code, o") << 245 << 1000 << QByteArray("o") << "ok";
    QTest::newRow("unknown code, n") << 245 << 1000 << QByteArray("n") << "refused";
}

// One judgement for the window, the inspector and korvel: what korvel names it.
void TestCliParsers::verdicts() {
    QFETCH(int, code);
    QFETCH(int, resultCode);
    QFETCH(QByteArray, reply);
    QFETCH(QString, outcome);
    korvel::link::Request request;
    request.address = 150;
    // judge is given only the code byte, so the verdict depends on the code, the result code and
    // the reply tag.
    request.payload = QByteArray(1, char(code));
    korvel::link::Outcome o;
    o.resultCode = resultCode;
    o.reply = reply;
    QCOMPARE(outcomeName(korvel::protocol::judge(request, o), resultCode), outcome);
}

// Runs the tests with a QCoreApplication, since nothing here needs a GUI.
QTEST_GUILESS_MAIN(TestCliParsers)
#include "tst_cli_parsers.moc"
