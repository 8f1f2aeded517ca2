// Card lists: the gateway's reading of a list (each row judged alone, each id once), the plan of a
// list against a terminal's ledger, the ledger in the store, the watch on a list's file, and
// `korvel-gateway plan-cards` as a process.
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QSignalSpy>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>
#include <functional>

#include "gateway/CardLedger.h"
#include "gateway/ListAudit.h"
#include "gateway/ListSource.h"
#include "gateway/CardPlan.h"
#include "gateway/CardSourceWatch.h"
#include "gateway/Store.h"
#include "protocol/TableImport.h"
#include "tests/gateway/GatewayFixture.h"

using namespace korvel::gateway;
using korvel::protocol::ImportPlan;
using korvel::protocol::planImport;
using korvel::protocol::planImportOnce;

namespace {

// The five column names in the order the add-card reading expects; every test list starts with it,
// and a list made of this line alone holds no cards.
const QByteArray kHeader = "id,type,expiry,asn,name\n";

// Uses the gateway's reading (planImportOnce), so a second row of an id is left out. The name
// "cards.csv" is the prefix of every error and line reference that the tests compare.
ImportPlan readCards(const QByteArray& csv) {
    return planImportOnce(QStringLiteral("cards.csv"), csv, QStringLiteral("add-card"));
}

// A ledger as if `csv`'s cards had been written.
QList<LedgerCard> ledgerOf(const QByteArray& csv) {
    // Only rows the reading keeps enter the ledger. Each gets cardHash of its payload, which is
    // the hash the plan compares, and a fixed time of 1, so planning the same list against this
    // ledger finds every card unchanged.
    QList<LedgerCard> ledger;
    for (const auto& row : readCards(csv).rows)
        ledger << LedgerCard{row.request.key, cardHash(row.request.payload), 1};
    return ledger;
}

// A plan's steps as "delete ID", "add ID:LINE", "update ID:LINE".
QStringList stepsOf(const TerminalCardPlan& plan) {
    QStringList out;
    // Steps are listed in the plan's own order, so comparing the lists also checks that deletes
    // come before adds and updates. A delete carries no line, because its card is not in the
    // source.
    for (const CardStep& s : plan.steps) {
        if (s.op == CardOp::Delete)
            out << QStringLiteral("delete ") + s.id;
        else
            out << QStringLiteral("%1 %2:%3")
                       .arg(s.op == CardOp::Add ? QStringLiteral("add") : QStringLiteral("update"),
                            s.id)
                       .arg(s.line);
    }
    return out;
}

// A card row with a serial id.
QByteArray cardLine(int n, const QByteArray& name) {
    // The id is n in upper-case hexadecimal padded to eight digits: 255 gives "000000FF" and 10001
    // gives "00002711". Type, expiry and asn are fixed, so two versions of a card differ only in
    // the name.
    return QByteArray::number(n, 16).toUpper().rightJustified(8, '0') + ",01,311230,ASN00001," +
           name + '\n';
}

bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    // Truncates, so a shorter rewrite leaves no tail of the old bytes; true only when the open
    // succeeds and every byte is written.
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

}  // namespace

// Each *_data slot supplies the rows for the slot of the same name, which QTest runs once per row.
class TestGatewayCards : public QObject {
    Q_OBJECT
private slots:
    void readsEachRowAlone_data();
    void readsEachRowAlone();
    void plan_data();
    void plan();
    void onePercentOfTenThousand();
    void ledgerReadOnlyBesideAWriter();
    void auditTrailInOrder();
    void watchFollowsSaves();
    void fileSourceReadsEachVersion();
    void planCardsProgram();
    void planCardsFaults_data();
    void planCardsFaults();
};

// The gateway's reading: a bad row or a second row of an id is left out with an error naming its
// line, the rest kept; korvel's own reading (once false) keeps both rows of an id.
void TestGatewayCards::readsEachRowAlone_data() {
    // Selects the import command, which sets the expected columns and the key of a row (an id for
    // add-card, type/day/meal for write-meal).
    QTest::addColumn<QString>("command");
    QTest::addColumn<bool>("once");
    QTest::addColumn<QByteArray>("csv");
    QTest::addColumn<QList<int>>("lines");  // of the rows kept
    QTest::addColumn<QStringList>("errors");
    // False when the file as a whole cannot be read (header or quoting), as opposed to single rows
    // failing.
    QTest::addColumn<bool>("readable");
    QTest::addColumn<QStringList>("leftOut");  // "LINE:KEY"

    const QString card = QStringLiteral("add-card");
    QTest::newRow("all good") << card << true
                              << kHeader +
                                     "6ACB68E6,01,311230,ASN00001,Ali Kaya\n"
                                     "0000ABCD,02,010130,ASN00002,Ayse\n"
                              << QList<int>{2, 3} << QStringList{} << true << QStringList{};
    QTest::newRow("a bad expiry between good rows")
        << card << true
        << kHeader +
               "6ACB68E6,01,311230,ASN00001,Ali\n0000ABCD,02,311330,ASN00002,Ayse\n"
               "0000ABCE,02,010130,ASN00003,Can\n"
        << QList<int>{2, 4}
        << QStringList{"cards.csv:3: column \"expiry\": \"311330\" is not a date"} << true
        << QStringList{"3:0000ABCD"};
    QTest::newRow("an id twice, in other case: the first kept")
        << card << true
        << kHeader +
               "6acb68e6,01,311230,ASN00001,Ali\n0000ABCD,02,010130,ASN00002,Ayse\n"
               "6ACB68E6,03,010130,ASN00003,Veli\n"
        << QList<int>{2, 3}
        << QStringList{"cards.csv:4: id \"6ACB68E6\" again, first on line 2: this row left out"}
        << true << QStringList{};
    // With once false (planImport) both rows of the id are kept and no error is raised.
    QTest::newRow("an id twice, korvel's reading sends both")
        << card << false
        << kHeader + "6ACB68E6,01,311230,ASN00001,Ali\n6ACB68E6,03,010130,ASN00003,Veli\n"
        << QList<int>{2, 3} << QStringList{} << true << QStringList{};
    QTest::newRow("a bad row of an id, then a good one: the good one kept")
        << card << true
        << kHeader + "6ACB68E6,01,991230,ASN00001,Ali\n6ACB68E6,03,010130,ASN00003,Veli\n"
        << QList<int>{3} << QStringList{"cards.csv:2: column \"expiry\": \"991230\" is not a date"}
        << true << QStringList{"2:6ACB68E6"};
    QTest::newRow("a short row and a bad id: the key known only where it reads")
        << card << true << kHeader + "6ACB68E6,01,311230\nXYZ,01,311230,ASN00001,Ali\n"
        << QList<int>{}
        << QStringList{"cards.csv:2: 3 columns, expected 5",
                       "cards.csv:3: column \"id\": \"XYZ\" must be 8 hexadecimal digits"}
        << true << QStringList{"2:6ACB68E6", "3:"};
    // The header lacks asn, so readable is false and no row is read at all.
    QTest::newRow("a bad header: nothing known")
        << card << true << QByteArray("id,type,expiry,name\n6ACB68E6,01,311230,Ali\n")
        << QList<int>{}
        << QStringList{"cards.csv:1: the header must name each column once: id,type,expiry,asn,name"}
        << false << QStringList{};
    QTest::newRow("an unclosed quote: nothing known")
        << card << true << kHeader + "6ACB68E6,01,311230,ASN00001,\"Ali\n0000ABCD,02,010130,A,B\n"
        << QList<int>{} << QStringList{"cards.csv:2: a quoted field is not closed"} << false
        << QStringList{};
    QTest::newRow("a meal entry twice: its key is type, day and meal")
        << QStringLiteral("write-meal") << true
        << QByteArray("type,day,meal,on,times,entitlement\n01,02,03,01,12001330,04\n"
                      "01,02,04,01,12001330,04\n01,02,03,00,12001330,04\n")
        << QList<int>{2, 3}
        << QStringList{
               "cards.csv:4: type/day/meal \"01/02/03\" again, first on line 2: this row left out"}
        << true << QStringList{};
}

void TestGatewayCards::readsEachRowAlone() {
    QFETCH(QString, command);
    QFETCH(bool, once);
    QFETCH(QByteArray, csv);
    QFETCH(QList<int>, lines);
    QFETCH(QStringList, errors);
    QFETCH(bool, readable);
    QFETCH(QStringList, leftOut);
    // once chooses between the gateway's reading and korvel's own reading of the same bytes.
    const ImportPlan plan = once ? planImportOnce(QStringLiteral("cards.csv"), csv, command)
                                 : planImport(QStringLiteral("cards.csv"), csv, command);
    QList<int> kept;
    for (const auto& row : plan.rows) kept << row.line;
    QCOMPARE(kept, lines);
    QCOMPARE(plan.errors, errors);
    QCOMPARE(plan.readable, readable);
    QStringList left;
    // Written as "LINE:KEY" with an empty key when none was read, to match the data column.
    for (const auto& row : plan.leftOut) left << QStringLiteral("%1:%2").arg(row.line).arg(row.key);
    QCOMPARE(left, leftOut);
}

void TestGatewayCards::plan_data() {
    QTest::addColumn<QByteArray>("source");
    // Turned into a ledger by ledgerOf, so it must be a readable list itself.
    QTest::addColumn<QByteArray>("written");  // the list the ledger says was written
    QTest::addColumn<QStringList>("steps");
    // Source cards whose hash matches the ledger entry for their id.
    QTest::addColumn<int>("unchanged");
    // Ledger cards whose source row failed to read: they are neither deleted nor rewritten.
    QTest::addColumn<int>("kept");

    const QByteArray a = "0000000A,01,311230,ASN00001,Ali\n";
    const QByteArray b = "0000000B,01,311230,ASN00002,Banu\n";
    const QByteArray c = "0000000C,01,311230,ASN00003,Cem\n";
    const QByteArray bRenamed = "0000000B,01,311230,ASN00002,Banu Kaya\n";
    const QByteArray bBad = "0000000B,01,011399,ASN00002,Banu\n";
    QTest::newRow("nothing written: every card added")
        << kHeader + a + b << kHeader << QStringList{"add 0000000A:2", "add 0000000B:3"} << 0 << 0;
    QTest::newRow("the same list: nothing to send")
        << kHeader + a + b << kHeader + a + b << QStringList{} << 2 << 0;
    // Same id with a different hash becomes an update at the row's line; the card A counts as
    // unchanged.
    QTest::newRow("one name changed")
        << kHeader + a + bRenamed << kHeader + a + b << QStringList{"update 0000000B:3"} << 1 << 0;
    QTest::newRow("one card gone")
        << kHeader + a << kHeader + a + b << QStringList{"delete 0000000B"} << 1 << 0;
    QTest::newRow("new, changed, gone and unchanged: the deletes first")
        << kHeader + c + bRenamed << kHeader + a + b + "00000009,01,311230,ASN00009,Dora\n"
        << QStringList{"delete 00000009", "delete 0000000A", "add 0000000C:2", "update 0000000B:3"}
        << 0 << 0;
    // B's new row fails, but B is in the ledger, so it counts as kept rather than deleted:
    // unchanged is 1 (A) and kept is 1 (B).
    QTest::newRow("a bad row of a written card: kept as written")
        << kHeader + a + bBad << kHeader + a + b << QStringList{} << 1 << 1;
    // The failed row's card was never written, so it is neither added nor counted as kept.
    QTest::newRow("a bad row of a card never written: nothing")
        << kHeader + a + bBad << kHeader + a << QStringList{} << 1 << 0;
    // A header with no rows is a readable, empty list, so every ledger card is deleted.
    QTest::newRow("a header alone: every written card deleted")
        << kHeader << kHeader + a + b << QStringList{"delete 0000000A", "delete 0000000B"} << 0
        << 0;
}

void TestGatewayCards::plan() {
    QFETCH(QByteArray, source);
    QFETCH(QByteArray, written);
    QFETCH(QStringList, steps);
    QFETCH(int, unchanged);
    QFETCH(int, kept);
    const TerminalCardPlan plan =
        planTerminalCards(QStringLiteral("hall"), 150, readCards(source), ledgerOf(written));
    QCOMPARE(stepsOf(plan), steps);
    QCOMPARE(plan.unchanged, unchanged);
    QCOMPARE(plan.kept, kept);
    // Every add and update must carry a payload that begins with the byte 31.
    for (const CardStep& s : plan.steps)
        if (s.op != CardOp::Delete) QVERIFY(s.payload.startsWith(char(31)));
}

// A full terminal's list with 1% of its cards renamed, 1% gone and 1% new: exactly those cards
// are sent, and sending them leaves nothing to send.
void TestGatewayCards::onePercentOfTenThousand() {
    constexpr int kCards = 10000;
    QByteArray before = kHeader, after = kHeader;
    QSet<QString> renamed, gone, added;
    // Ids 1 to 10000: those with n % 100 == 1 (1, 101, …, 9901) are renamed, those with n % 100 ==
    // 2 are gone, giving 100 of each, and the other 9800 are kept as they were.
    for (int n = 1; n <= kCards; ++n) {
        const QString id = QString::number(n, 16).toUpper().rightJustified(8, u'0');
        before += cardLine(n, "Kisi");
        if (n % 100 == 1) {
            after += cardLine(n, "Kisi Yeni");
            renamed.insert(id);
        } else if (n % 100 == 2) {
            gone.insert(id);
        } else {
            after += cardLine(n, "Kisi");
        }
    }
    // 100 new ids, 10001 to 10100, none of which is in the ledger.
    for (int n = kCards + 1; n <= kCards + kCards / 100; ++n) {
        after += cardLine(n, "Yeni");
        added.insert(QString::number(n, 16).toUpper().rightJustified(8, u'0'));
    }
    // Planned against its own ledger, the full list must produce no step at all.
    const TerminalCardPlan unchangedPlan =
        planTerminalCards(QStringLiteral("hall"), 150, readCards(before), ledgerOf(before));
    QVERIFY(unchangedPlan.steps.isEmpty());
    QCOMPARE(unchangedPlan.unchanged, kCards);

    const TerminalCardPlan plan =
        planTerminalCards(QStringLiteral("hall"), 150, readCards(after), ledgerOf(before));
    QSet<QString> updates, deletes, adds;
    for (const CardStep& s : plan.steps)
        (s.op == CardOp::Update ? updates : s.op == CardOp::Delete ? deletes : adds).insert(s.id);
    QCOMPARE(updates, renamed);
    QCOMPARE(deletes, gone);
    QCOMPARE(adds, added);
    // 10000 - 100 - 100 = 9800 cards unchanged.
    QCOMPARE(plan.unchanged, kCards - renamed.size() - gone.size());
}

// The ledger kept through the store's connection reads back through a read-only one of its own,
// also while the store holds a write transaction open; the read-only one writes nothing.
void TestGatewayCards::ledgerReadOnlyBesideAWriter() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    Store store;
    QVERIFY2(store.open(dir.path()), qPrintable(store.error()));
    {
        // Opened before any ledger table exists: it reads nothing, reports no count and sets no
        // error.
        CardLedger empty;
        QVERIFY2(empty.openReadOnly(dir.path()), qPrintable(empty.error()));
        QVERIFY(empty.cards(QStringLiteral("hall"), 150).isEmpty());
        QVERIFY(!empty.lastCount(QStringLiteral("hall"), 150));
        QVERIFY(empty.error().isEmpty());
    }
    // Bound to the store's own connection; create() must succeed before it writes anything.
    CardLedger ledger(store);
    QVERIFY2(ledger.create(), qPrintable(ledger.error()));
    const QString hall = QStringLiteral("hall");
    // The lower-case id and the later "0000000A" are one card: the reader returns a single entry
    // carrying the later hash h3 and time 2000.
    QVERIFY(ledger.written(hall, 150, QStringLiteral("0000000a"), "h1", 1000));
    QVERIFY(ledger.written(hall, 150, QStringLiteral("0000000B"), "h2", 1000));
    QVERIFY(ledger.written(hall, 150, QStringLiteral("0000000A"), "h3", 2000));  // replaced
    QVERIFY(ledger.written(hall, 150, QStringLiteral("0000000C"), "h4", 2000));
    // Deleted in lower case, yet it removes the card written as "0000000C".
    QVERIFY(ledger.deleted(hall, 150, QStringLiteral("0000000c")));
    QVERIFY(ledger.written(hall, 151, QStringLiteral("0000000D"), "h5", 2000));
    QVERIFY(ledger.written(QStringLiteral("yard"), 150, QStringLiteral("0000000E"), "h6", 2000));
    // Clears only hall 151; hall 150 and yard 150 keep their cards.
    QVERIFY(ledger.cleared(hall, 151));
    QVERIFY(ledger.counted(hall, 150, 7, 3000));
    // lastCount must return this later count (2 at 4000), not the count of 7.
    QVERIFY(ledger.counted(hall, 150, 2, 4000));

    QSqlDatabase db = store.database();
    // Opens a write transaction on the store's connection; the card written next stays
    // uncommitted.
    QVERIFY(db.transaction());
    QVERIFY(ledger.written(hall, 150, QStringLiteral("0000000F"), "h7", 5000));  // not committed

    CardLedger reader;
    QVERIFY2(reader.openReadOnly(dir.path()), qPrintable(reader.error()));
    QStringList got;
    for (const LedgerCard& c : reader.cards(hall, 150))
        got << QStringLiteral("%1 %2 %3").arg(c.id, QString::fromLatin1(c.hash)).arg(c.timeMs);
    // Sorted by id, with F missing because its write is not committed.
    QCOMPARE(got, (QStringList{"0000000A h3 2000", "0000000B h2 1000"}));
    QVERIFY(reader.cards(hall, 151).isEmpty());
    QCOMPARE(reader.cards(QStringLiteral("yard"), 150).size(), 1);
    const auto count = reader.lastCount(hall, 150);
    QVERIFY(count);
    QCOMPARE(count->count, 2);
    QCOMPARE(count->timeMs, 4000);
    QVERIFY(reader.error().isEmpty());
    // The read-only ledger refuses writes.
    QVERIFY(!reader.written(hall, 150, QStringLiteral("00000010"), "h8", 6000));
    // After the rollback the reader still sees the same two cards.
    QVERIFY(db.rollback());
    QCOMPARE(reader.cards(hall, 150).size(), 2);

    CardLedger nowhere;
    // A directory with no store fails the open and sets an error instead of creating a store.
    QVERIFY(!nowhere.openReadOnly(dir.filePath(QStringLiteral("missing"))));
    QVERIFY(nowhere.error().contains(QStringLiteral("no store here")));
}

// Audit rows come back in the order kept, with rising ids, through a read-only connection too;
// a page goes on after the last id read; rows before a time are forgotten, the rest stay.
void TestGatewayCards::auditTrailInOrder() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    Store store;
    QVERIFY2(store.open(dir.path()), qPrintable(store.error()));
    {
        ListAudit none;
        // Like the ledger, the audit can be read before its table exists, giving no rows and no
        // error.
        QVERIFY2(none.openReadOnly(dir.path()), qPrintable(none.error()));
        QVERIFY(none.rows(0, 0, 10).isEmpty());
        QVERIFY(none.error().isEmpty());
    }
    ListAudit audit(store);
    QVERIFY2(audit.create(), qPrintable(audit.error()));
    const auto row = [](qint64 t, int address, const char* entry, const char* op,
                        const char* outcome) {
        // The id is left at 0; append sets the real id in the caller's list.
        return AuditRow{0,        t,
                        QStringLiteral("hall"), address,
                        QStringLiteral("cards"), QString::fromLatin1(entry),
                        QString::fromLatin1(op), QString::fromLatin1(outcome),
                        QStringLiteral("Kart listesi dolu"), QStringLiteral("cards.csv:3")};
    };
    QList<AuditRow> first{row(1000, 150, "0000000B", "write", "done"),
                          row(1000, 150, "0000000A", "delete", "refused")};
    QList<AuditRow> second{row(2000, 151, "", "count", "failed")};
    QVERIFY2(audit.append(first), qPrintable(audit.error()));
    QVERIFY2(audit.append(second), qPrintable(audit.error()));
    // Ids rise in append order, also across separate append calls.
    QVERIFY(first[0].id > 0 && first[1].id > first[0].id && second[0].id > first[1].id);

    ListAudit reader;
    QVERIFY2(reader.openReadOnly(dir.path()), qPrintable(reader.error()));
    // rows(after, since, limit): 0 and 0 return every row, up to 10.
    QCOMPARE(reader.rows(0, 0, 10), first + second);
    // Paging resumes after the given id, and limit 1 returns only the next row.
    QCOMPARE(reader.rows(first[0].id, 0, 1), QList<AuditRow>{first[1]});
    // A since time of 2000 drops the rows at 1000 and keeps the one at 2000.
    QCOMPARE(reader.rows(0, 2000, 10), second);
    QList<AuditRow> more{row(3000, 150, "0000000C", "write", "done")};
    // The read-only reader cannot append.
    QVERIFY(!reader.append(more));
    // Only rows strictly before 2000 are removed; the row at 2000 stays, and the reader sees that
    // at once.
    QVERIFY(audit.removeBefore(2000));
    QCOMPARE(reader.rows(0, 0, 10), second);
}

// Written in place, saved by a rename over it, written in place again (the watch set anew on the
// renamed file), removed and made again: each is told.
void TestGatewayCards::watchFollowsSaves() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("cards.csv"));
    QVERIFY(writeFile(file, kHeader));
    // Watches one file path; the spy records the path sent with each changed signal.
    CardSourceWatch watch(file);
    QSignalSpy spy(&watch, &CardSourceWatch::changed);

    // Clears the spy, applies the change, and is true only if a signal carrying this file's path
    // arrives within 5 seconds.
    const auto toldAfter = [&](const std::function<bool()>& change) {
        spy.clear();
        if (!change()) return false;
        return spy.wait(5000) && spy.first().first().toString() == file;
    };
    QVERIFY(toldAfter([&] { return writeFile(file, kHeader + cardLine(1, "A")); }));
    QVERIFY(toldAfter([&] {
        // The new contents go to a hidden file in the same folder and then replace cards.csv by
        // rename, so the watched path now names a different file.
        const QString temp = dir.filePath(QStringLiteral(".cards.csv.new"));
        return writeFile(temp, kHeader + cardLine(2, "B")) &&
               ::rename(qPrintable(temp), qPrintable(file)) == 0;
    }));
    // Passes only if the watch was placed again on the renamed file.
    QVERIFY(toldAfter([&] { return writeFile(file, kHeader + cardLine(3, "C")); }));
    // Removing the file must be told, and so must its creation afterwards.
    QVERIFY(toldAfter([&] { return QFile::remove(file); }));
    QVERIFY(toldAfter([&] { return writeFile(file, kHeader + cardLine(4, "D")); }));
    QVERIFY(toldAfter([&] { return writeFile(file, kHeader + cardLine(5, "E")); }));
    // Another file of the folder is not this one's change.
    spy.clear();
    // A file beside it must not trigger a signal within 500 ms.
    QVERIFY(writeFile(dir.filePath(QStringLiteral("other.csv")), kHeader));
    QVERIFY(!spy.wait(500));
}

// plan-cards on a config, its lists and a store: the text and the JSON say the same steps, the
// A file source reads the list when started and after each save; a missing file is said, not
// read as an empty list, and its coming back is read.
void TestGatewayCards::fileSourceReadsEachVersion() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("cards.csv"));
    // Its name is the path it reads.
    FileListSource source(file);
    QCOMPARE(source.name(), file);
    QSignalSpy reads(&source, &ListSource::read);
    QSignalSpy faults(&source, &ListSource::unreadable);
    // The file does not exist yet: start reports one fault and emits no read, instead of reading
    // an empty list.
    source.start();
    QCOMPARE(reads.size(), 0);
    QCOMPARE(faults.size(), 1);
    // The fault message begins with the file path.
    QVERIFY(faults.first().first().toString().startsWith(file));

    const QByteArray one = kHeader + cardLine(1, "A");
    QVERIFY(writeFile(file, one));
    // Polls until the latest read carries exactly the bytes written.
    QTRY_VERIFY_WITH_TIMEOUT(!reads.isEmpty() && reads.last().first().toByteArray() == one, 5000);
    const QByteArray two = kHeader + cardLine(1, "A") + cardLine(2, "B");
    QVERIFY(writeFile(file, two));
    QTRY_VERIFY_WITH_TIMEOUT(reads.last().first().toByteArray() == two, 5000);
    // Still one fault: reading the file again after it appears adds no fault.
    QCOMPARE(faults.size(), 1);
}

// ones the ledger asks for, and the store is left as it was.
void TestGatewayCards::planCardsProgram() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString data = dir.filePath(QStringLiteral("data"));
    const QString list = dir.filePath(QStringLiteral("hall.csv"));
    const QString config = dir.filePath(QStringLiteral("gateway.ini"));
    QVERIFY(writeFile(list, kHeader + "0000000A,01,311230,ASN00001,Ali\n"
                                      "0000000B,01,311230,ASN00002,Banu Kaya\n"
                                      "0000000C,01,311230,ASN00003,Cem\n"));
    // hall has addresses 150 and 151 and a card list; yard has no cards setting, so no plan is
    // printed for it.
    QVERIFY(writeFile(config, QStringLiteral("[gateway]\ndata = %1\n[hall]\nport = /dev/null\n"
                                             "addresses = 150,151\ncards = %2\n[yard]\nport = "
                                             "/dev/zero\naddresses = 160\n")
                                  .arg(data, list)
                                  .toUtf8()));
    {
        Store store;
        QVERIFY2(store.open(data), qPrintable(store.error()));
        CardLedger ledger(store);
        QVERIFY(ledger.create());
        // The hall 150 ledger holds A, B (the old name) and F. The source has A, B renamed and C,
        // and no F.
        for (const auto& c : ledgerOf(kHeader + "0000000A,01,311230,ASN00001,Ali\n"
                                                "0000000B,01,311230,ASN00002,Banu\n"
                                                "0000000F,01,311230,ASN00009,Zeki\n"))
            QVERIFY(ledger.written(QStringLiteral("hall"), 150, c.id, c.hash, 1000));
        // hall 151 gets only a count, so its ledger is empty while its last count still appears in
        // the text.
        QVERIFY(ledger.counted(QStringLiteral("hall"), 151, 4, 1765670400000));
    }
    // Summary fields are add, update, delete, unchanged, kept and ledger size. For hall 150: 1 add
    // (C), 1 update (B), 1 delete (F), 1 unchanged (A), 0 kept, 3 in the ledger.
    const QStringList expected{
        "hall 150 delete 0000000F",     "hall 150 update 0000000B 3",   "hall 150 add 0000000C 4",
        "hall 150 summary 1 1 1 1 0 3", "hall 151 add 0000000A 2",      "hall 151 add 0000000B 3",
        "hall 151 add 0000000C 4",      "hall 151 summary 3 0 0 0 0 0",
    };

    const korvel::gwtest::Run text = korvel::gwtest::runGateway({"plan-cards", "--config", config});
    QCOMPARE(text.code, 0);
    QVERIFY2(text.err.isEmpty(), text.err.constData());
    QStringList fromText;
    // A step line looks like "hall 150: add ID (hall.csv:LINE)": the colon is cut from word 1, and
    // the line number is the part of word 4 after its last colon, without the closing bracket.
    for (const QByteArray& line : text.out.split('\n')) {
        if (line.isEmpty()) continue;
        const QStringList w = QString::fromUtf8(line).split(u' ');
        const QString who = w[0] + u' ' + w[1].chopped(1);
        if (w[2] == u"delete")
            fromText << who + QStringLiteral(" delete ") + w[3];
        else if (w[2] == u"add" || w[2] == u"update")
            fromText << who + u' ' + w[2] + u' ' + w[3] + u' ' + w[4].section(u':', -1).chopped(1);
        else  // N to add, N to update, N to delete, N unchanged; the ledger has N cards
            fromText << who + QStringLiteral(" summary %1 %2 %3 %4 0 %5")
                                  .arg(w[2], w[5], w[8], w[11], w[16]);
    }
    QCOMPARE(fromText, expected);
    // The ledger for 151 is empty, yet the terminal's last recorded count is still printed with
    // its time.
    QVERIFY(text.out.contains(
        "hall 151: 3 to add, 0 to update, 0 to delete, 0 unchanged; the "
        "ledger has 0 cards, the terminal counted 4 at 2025-12-14T00:00:00.000Z"));

    const korvel::gwtest::Run json =
        korvel::gwtest::runGateway({"plan-cards", "-c", config, "--json"});
    QCOMPARE(json.code, 0);
    QStringList fromJson;
    for (const QByteArray& line : json.out.split('\n')) {
        if (line.isEmpty()) continue;
        const QJsonObject o = QJsonDocument::fromJson(line).object();
        const QString who = o[u"bus"].toString() + u' ' + QString::number(o[u"address"].toInt());
        // A summary object carries all six counts, including kept, so it is compared in full.
        if (o.contains(u"summary")) {
            const QJsonObject s = o[u"summary"].toObject();
            fromJson << who + QStringLiteral(" summary %1 %2 %3 %4 %5 %6")
                                  .arg(s[u"add"].toInt())
                                  .arg(s[u"update"].toInt())
                                  .arg(s[u"delete"].toInt())
                                  .arg(s[u"unchanged"].toInt())
                                  .arg(s[u"kept"].toInt())
                                  .arg(s[u"ledger"].toInt());
        } else if (o[u"op"].toString() == u"delete") {
            fromJson << who + QStringLiteral(" delete ") + o[u"card"].toString();
        } else {
            // Any step that is not a delete must be a write, and its "new" flag tells an add from
            // an update.
            QCOMPARE(o[u"op"].toString(), QStringLiteral("write"));
            fromJson << who +
                            (o[u"new"].toBool() ? QStringLiteral(" add ")
                                                : QStringLiteral(" update ")) +
                            o[u"card"].toString() + u' ' + QString::number(o[u"line"].toInt());
        }
    }
    QCOMPARE(fromJson, expected);

    // Read-only: no ledger change, no store file rewritten.
    CardLedger after;
    QVERIFY(after.openReadOnly(data));
    // Still three cards and none for 151, so plan-cards wrote nothing.
    QCOMPARE(after.cards(QStringLiteral("hall"), 150).size(), 3);
    QVERIFY(after.cards(QStringLiteral("hall"), 151).isEmpty());
}

// What plan-cards says and returns when a list or the command is wrong; the good lists are still
// planned.
void TestGatewayCards::planCardsFaults_data() {
    QTest::addColumn<QByteArray>("list");   // the hall's list; the yard's is always good
    // Relative names in gateway.ini resolve in the temporary folder, which is both the working
    // directory and the config's folder.
    QTest::addColumn<QStringList>("args");  // after plan-cards --config FILE
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("said");         // a line of stderr
    QTest::addColumn<QStringList>("planned");  // the buses with a plan printed

    const QByteArray good = kHeader + "0000000A,01,311230,ASN00001,Ali\n";
    // One row left out makes the exit code 65, yet both buses are still planned.
    QTest::newRow("a bad row: left out, the rest planned")
        << kHeader + "0000000A,01,311230,ASN00001,Ali\n0000000B,01,991230,ASN00002,Banu\n"
        << QStringList{} << 65 << "hall.csv:3: column \"expiry\": \"991230\" is not a date"
        << QStringList{"hall", "yard"};
    // A list without the card columns leaves its bus unplanned; yard still gets its plan.
    QTest::newRow("a list that is no card list: no plan for its bus")
        << QByteArray("id,name\n0000000A,Ali\n") << QStringList{} << 65
        << "[hall]: hall.csv is no card list: no plan for its terminals" << QStringList{"yard"};
    // The duplicate differs only in case and is reported by its upper-case id.
    QTest::newRow("an id twice")
        << good + "0000000a,02,311230,ASN00001,Veli\n"
        << QStringList{} << 65
        << "hall.csv:3: id \"0000000A\" again, first on line 2: this row left out"
        << QStringList{"hall", "yard"};
    // A data folder with no store is not a fault: exit code 0, and every card is planned as new.
    QTest::newRow("no store yet: every card new")
        << good << QStringList{"--data", "nowhere"} << 0
        << "nowhere/korvel.db: no store yet: every card is new" << QStringList{"hall", "yard"};
    // An option error gives exit code 64 and no plan for any bus.
    QTest::newRow("an unknown option")
        << good << QStringList{"--dry"} << 64 << "Unknown option 'dry'." << QStringList{};
}

void TestGatewayCards::planCardsFaults() {
    QFETCH(QByteArray, list);
    QFETCH(QStringList, args);
    QFETCH(int, code);
    QFETCH(QString, said);
    QFETCH(QStringList, planned);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(writeFile(dir.filePath(QStringLiteral("hall.csv")), list));
    QVERIFY(writeFile(dir.filePath(QStringLiteral("yard.csv")),
                      kHeader + "000000EE,01,311230,ASN00001,Yusuf\n"));
    QVERIFY(writeFile(dir.filePath(QStringLiteral("gateway.ini")),
                      "[gateway]\ndata = data\n[hall]\nport = /dev/null\naddresses = 150\ncards = "
                      "hall.csv\n[yard]\nport = /dev/zero\naddresses = 160\ncards = yard.csv\n"));
    QProcess p;
    p.setWorkingDirectory(dir.path());
    p.start(korvel::gwtest::binary("korvel-gateway"),
            QStringList{"plan-cards", "--config", "gateway.ini"} + args);
    // Up to 30 seconds for the process to end.
    QVERIFY(p.waitForFinished(30000));
    QCOMPARE(p.exitCode(), code);
    const QStringList err = QString::fromUtf8(p.readAllStandardError()).split(u'\n');
    // One stderr line must equal the program and command prefix followed by `said`, exactly.
    QVERIFY2(err.contains(QStringLiteral("korvel-gateway: plan-cards: ") + said),
             qPrintable(err.join(u'\n')));
    QStringList buses;
    // Only summary lines contain "unchanged", and their first word is the bus.
    for (const QByteArray& line : p.readAllStandardOutput().split('\n'))
        if (line.contains("unchanged")) buses << QString::fromUtf8(line.split(' ').first());
    QCOMPARE(buses, planned);
}

// A QCoreApplication is enough: the spies and waits need only its event loop.
QTEST_GUILESS_MAIN(TestGatewayCards)
#include "tst_gateway_cards.moc"
