/*
 * Tests the gateway against a central PostgreSQL database: card rows turned into CSV, the `cards`
 * setting and its source factory, PostgresListSource reading a list and reading it again after
 * each change, refused logins, plan-cards on a central list, the audit trail's export, its
 * delivery to korvel_list_audit, and retention. initTestCase starts one server for the whole run
 * and prepares its schema with the gateway's own code. Tests that need the server call
 * needPostgres first and return when it skips them. korvel_card_lists is shared by every test, so
 * each test clears the list names it uses before inserting its rows. databaseAwayAndBack must run
 * last because it stops the server and starts it again.
 */
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QSqlQuery>
#include <QTest>
#include <functional>

#include "gateway/CardListCsv.h"
#include "gateway/CardSource.h"
#include "gateway/GatewayConfig.h"
#include "gateway/ListAudit.h"
#include "gateway/PostgresListSource.h"
#include "gateway/PostgresSchema.h"
#include "gateway/Settings.h"
#include "gateway/Store.h"
#include "protocol/CsvParser.h"
#include "tests/gateway/PostgresFixture.h"

using namespace korvel::gateway;
using namespace korvel::gwtest;

namespace {

bool writeFile(const QString& name, const QByteArray& bytes) {
    QFile f(name);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size()) return false;
    f.close();
    // Mode 0600 leaves the file readable by its owner only; success also depends on the chmod.
    return ::chmod(QFile::encodeName(name).constData(), 0600) == 0;
}

// 24 × 3600 × 1000 = 86,400,000 ms.
constexpr qint64 kDayMs = 24LL * 3600 * 1000;

AuditRow auditRow(qint64 timeMs, const QString& entry, const QString& detail) {
    // Every row has the same bus, address, list, op, outcome and source; only the time, entry and
    // detail vary, and the id stays 0 until append sets it.
    return {0,       timeMs, QStringLiteral("hall"), 150, QStringLiteral("cards"), entry,
            QStringLiteral("write"), QStringLiteral("refused"), detail,
            QStringLiteral("postgres:staff")};
}

// Appends rows to the trail of the store in `dir`; their ids set.
bool appendAudit(const QString& dir, QList<AuditRow>& rows) {
    // Opens, and so creates, the store, makes the audit table and appends. The store closes when
    // this function returns, before any gateway process opens it.
    Store store;
    if (!store.open(dir)) return false;
    ListAudit audit(store);
    return audit.create() && audit.append(rows);
}

QList<AuditRow> auditOf(const QString& dir) {
    ListAudit reader;
    // No store gives an empty list; otherwise up to 1000 rows from the start.
    if (!reader.openReadOnly(dir)) return {};
    return reader.rows(0, 0, 1000);
}

}  // namespace

// Card lists kept in the central database and read by the gateway as they change; the lists'
// audit trail exported from the store, copied to the central database once, and given up by
// retention.
class TestGatewayCentral : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void csvOfRows_data();
    void csvOfRows();
    void cardsSetting_data();
    void cardsSetting();
    void readsItsOwnList();
    void changesAreReadAgain_data();
    void changesAreReadAgain();
    void refusedLogin();
    void planFromCentralList_data();
    void planFromCentralList();
    void auditExported();
    void auditToCentralOnce();
    void auditRetention_data();
    void auditRetention();
    // Last: it stops and starts the server.
    void databaseAwayAndBack();

private:
    bool needPostgres();
    PostgresListSource* source(const QString& list, QObject* parent);
    bool set(const QString& sql, QString* error);
    QStringList gatewayArgs(const QString& name, const QString& data,
                            const QString& conninfo) const;

    // Holds the server's files and the password file for the whole run.
    QTemporaryDir m_dir;
    Postgres m_pg;
    // True only once the server runs and its schema is Ready; needPostgres reads it.
    bool m_pgUp = false;
    // Written even without a server, because the "away" rows of planFromCentralList name it in
    // their config.
    QString m_passwordFile;
};

void TestGatewayCentral::initTestCase() {
    QVERIFY(m_dir.isValid());
    m_passwordFile = m_dir.path() + QStringLiteral("/db.password");
    QVERIFY(writeFile(m_passwordFile, Postgres::gatewayPassword() + "\n"));
    // Without the server programs, setup stops here, leaving m_pgUp false.
    if (!Postgres::available()) return;
    QString why;
    QVERIFY2(m_pg.init(m_dir.path(), &why), qPrintable(why));
    // The schema as every gateway makes it, here by the gateway's own code.
    const QByteArray conninfo = m_pg.conninfo().toUtf8(), password = Postgres::gatewayPassword();
    const char* keys[] = {"dbname", "password", nullptr};
    const char* values[] = {conninfo.constData(), password.constData(), nullptr};
    // With expand_dbname 1, the "dbname" value is expanded by libpq as a full conninfo string, and
    // the password is supplied beside it.
    PGconn* c = PQconnectdbParams(keys, values, 1);
    QVERIFY2(PQstatus(c) == CONNECTION_OK, PQerrorMessage(c));
    // Has 30 seconds to bring the schema to Ready before setup fails.
    const PostgresSchema::Result schema = PostgresSchema::prepare(c, QDeadlineTimer(30000), nullptr);
    PQfinish(c);
    QVERIFY2(schema.outcome == PostgresSchema::Outcome::Ready, qPrintable(schema.error));
    m_pgUp = true;
}

bool TestGatewayCentral::needPostgres() {
    if (m_pgUp) return true;
    // Marks the current test as skipped; the caller must return at once when this gives false.
    QTest::qSkip(
        "PostgreSQL 15's server programs are not installed (apt-get install postgresql-15): the "
        "central lists' tests need a real server",
        __FILE__, __LINE__);
    return false;
}

PostgresListSource* TestGatewayCentral::source(const QString& list, QObject* parent) {
    // The source reads one named list with the server's conninfo and the shared password file, and
    // is owned by parent.
    return new PostgresListSource({m_pg.conninfo(), m_passwordFile, list}, parent);
}

bool TestGatewayCentral::set(const QString& sql, QString* error) {
    // Runs the statements in the korvel database; false with a message in error on failure.
    return m_pg.exec(QStringLiteral("korvel"), sql, error);
}

// The rows in id order whatever order they come in, a header first, and every field back as it
// was when the text is read as CSV: commas, quotes, line breaks, blanks at the ends, Turkish.
void TestGatewayCentral::csvOfRows_data() {
    QTest::addColumn<QList<CardListRow>>("rows");
    QTest::addColumn<QByteArray>("csv");
    // No rows still gives the header line.
    QTest::newRow("none") << QList<CardListRow>{} << QByteArray("id,type,expiry,asn,name\n");
    // Input order is B then A; output sorts by id, and empty fields stay empty between commas.
    QTest::newRow("ordered by id")
        << QList<CardListRow>{{"6ACB68E6", "2", "311225", "", "Ayşe Çelik"},
                              {"0000ABCD", "1", "", "17", "Ömer"}}
        << QByteArray("id,type,expiry,asn,name\n0000ABCD,1,,17,Ömer\n"
                      "6ACB68E6,2,311225,,Ayşe Çelik\n");
    // A comma and leading or trailing blanks force quotes, an inner quote is doubled, and a line
    // break stays inside quotes.
    QTest::newRow("awkward names")
        << QList<CardListRow>{{"00000001", "1", "", "", "Yılmaz, İsmail"},
                              {"00000002", "1", "", "", "Ali \"Deli\" Şahin"},
                              {"00000003", "1", "", "", " Ğ boşluklu "},
                              {"00000004", "1", "", "", "iki\nsatır"}}
        << QByteArray("id,type,expiry,asn,name\n00000001,1,,,\"Yılmaz, İsmail\"\n"
                      "00000002,1,,,\"Ali \"\"Deli\"\" Şahin\"\n00000003,1,,,\" Ğ boşluklu \"\n"
                      "00000004,1,,,\"iki\nsatır\"\n");
}

void TestGatewayCentral::csvOfRows() {
    QFETCH(QList<CardListRow>, rows);
    QFETCH(QByteArray, csv);
    QCOMPARE(cardListCsv(rows), csv);
    // Reversing the input must give the same bytes, so the output order comes from the ids alone.
    QList<CardListRow> reversed(rows.rbegin(), rows.rend());
    QCOMPARE(cardListCsv(reversed), csv);
    // The text is read back with the protocol's CSV parser, and every row must come back field for
    // field.
    const korvel::protocol::CsvTable table = korvel::protocol::parseCsv(csv);
    QVERIFY2(table.ok(), qPrintable(table.error));
    QList<QStringList> fields;
    for (const korvel::protocol::CsvRecord& record : table.records) fields << record.fields;
    QCOMPARE(fields.size(), rows.size() + 1);
    QCOMPARE(fields.first(), (QStringList{"id", "type", "expiry", "asn", "name"}));
    for (const CardListRow& r : rows)
        QVERIFY2(fields.contains(QStringList{r.id, r.type, r.expiry, r.asn, r.name}),
                 qPrintable(r.name));
}

// `cards` takes a file or postgres:NAME; a postgres: list is a central database's, which must
// be configured; the factory makes the source the setting names.
void TestGatewayCentral::cardsSetting_data() {
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("postgres");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("sourceName");
    // A configured central database, needed by the postgres: rows.
    const QString db = QStringLiteral("host=127.0.0.1 dbname=korvel user=gateway");
    QTest::newRow("file") << "cards.csv" << "" << "" << "cards.csv";
    QTest::newRow("central") << "postgres:staff" << db << "" << "postgres:staff";
    // applySetting accepts the value; centralListRule then rejects it because config.postgres is
    // empty.
    QTest::newRow("central without a database")
        << "postgres:staff" << ""
        << "bus hall: cards = postgres:staff is a list of the central database, and there is "
           "none (postgres)"
        << "postgres:staff";
    // Rejected by applySetting itself; the empty sourceName means the factory is not tried.
    QTest::newRow("no name") << "postgres:" << db
                             << "\"postgres:\" is not a file, or postgres:NAME with NAME 1-64 "
                                "letters, digits, - or _"
                             << "";
    QTest::newRow("bad name") << "postgres:a b" << db
                              << "\"postgres:a b\" is not a file, or postgres:NAME with NAME "
                                 "1-64 letters, digits, - or _"
                              << "";
}

void TestGatewayCentral::cardsSetting() {
    QFETCH(QString, value);
    QFETCH(QString, postgres);
    QFETCH(QString, error);
    QFETCH(QString, sourceName);
    const Setting* s = settingOfKey(Scope::Bus, QStringLiteral("cards"));
    QVERIFY(s);
    GatewayConfig config;
    config.postgres = postgres;
    BusConfig bus;
    bus.name = QStringLiteral("hall");
    // Returns an error text, empty on success; only an accepted bus is added and checked against
    // the rule for central lists.
    QString found = applySetting(*s, config, bus, value);
    if (found.isEmpty()) {
        config.buses << bus;
        found = centralListRule(config);
    }
    QCOMPARE(found, error);
    if (sourceName.isEmpty()) return;
    QObject parent;
    // The factory must give a PostgresListSource exactly when the value starts with postgres:.
    ListSource* made = makeCardSource(value, config, &parent);
    QCOMPARE(made->name(), sourceName);
    QCOMPARE(qobject_cast<PostgresListSource*>(made) != nullptr,
             value.startsWith(QLatin1String("postgres:")));
}

// A source reads the rows of its list only, as CSV in id order.
void TestGatewayCentral::readsItsOwnList() {
    if (!needPostgres()) return;
    QString error;
    // Rows of another list are inserted beside this one and must not be read.
    QVERIFY2(set("INSERT INTO korvel_card_lists(list, id, type, expiry, asn, name) VALUES "
                 "('own', '6ACB68E6', '2', '311225', '', 'Ayşe, Çelik'), "
                 "('own', '0000ABCD', '1', '', '17', 'Ömer'), "
                 "('other', '11111111', '1', '', '', 'Başka')",
                 &error),
             qPrintable(error));
    QObject parent;
    PostgresListSource* s = source(QStringLiteral("own"), &parent);
    QSignalSpy read(s, &ListSource::read);
    QSignalSpy unreadable(s, &ListSource::unreadable);
    s->start();
    QVERIFY(read.wait(15000));
    QCOMPARE(unreadable.count(), 0);
    // 0000ABCD sorts before 6ACB68E6, and the name with a comma is quoted.
    QCOMPARE(read.at(0).at(0).toByteArray(),
             QByteArray("id,type,expiry,asn,name\n0000ABCD,1,,17,Ömer\n"
                        "6ACB68E6,2,311225,,\"Ayşe, Çelik\"\n"));
}

// Each kind of change of the table, by any client, reaches the source as a new read; a burst of
// statements in one go is read once it is over.
void TestGatewayCentral::changesAreReadAgain_data() {
    QTest::addColumn<QString>("change");
    QTest::addColumn<QByteArray>("after");
    const QByteArray header("id,type,expiry,asn,name\n");
    // Inserts without column names, so the values follow the table's column order.
    QTest::newRow("insert") << "INSERT INTO korvel_card_lists VALUES ('ch', '00000002', '1', "
                               "'', '', 'Yeni')"
                            << header + "00000001,1,,,Eski\n00000002,1,,,Yeni\n";
    QTest::newRow("update") << "UPDATE korvel_card_lists SET name = 'Değişti' WHERE list = 'ch'"
                            << header + "00000001,1,,,Değişti\n";
    QTest::newRow("delete") << "DELETE FROM korvel_card_lists WHERE list = 'ch'" << header;
    // Truncate empties every list; the source must then read a header alone.
    QTest::newRow("truncate") << "TRUNCATE korvel_card_lists" << header;
    // A row moved from another list by changing its list column must appear in this one.
    QTest::newRow("moved in from another list")
        << "UPDATE korvel_card_lists SET list = 'ch' WHERE list = 'ch-old'"
        << header + "00000001,1,,,Eski\n00000009,1,,,Taşınan\n";
    // Three statements sent in one call; the last read must show their combined result.
    QTest::newRow("a burst") << "INSERT INTO korvel_card_lists VALUES ('ch', '0000000A', '1', "
                                "'', '', 'a'); INSERT INTO korvel_card_lists VALUES ('ch', "
                                "'0000000B', '1', '', '', 'b'); DELETE FROM korvel_card_lists "
                                "WHERE id = '00000001'"
                             << header + "0000000A,1,,,a\n0000000B,1,,,b\n";
}

void TestGatewayCentral::changesAreReadAgain() {
    if (!needPostgres()) return;
    QFETCH(QString, change);
    QFETCH(QByteArray, after);
    QString error;
    // Resets both list names before each row, so every row starts from the same two cards.
    QVERIFY2(set("DELETE FROM korvel_card_lists WHERE list IN ('ch', 'ch-old'); "
                 "INSERT INTO korvel_card_lists VALUES ('ch', '00000001', '1', '', '', 'Eski'), "
                 "('ch-old', '00000009', '1', '', '', 'Taşınan')",
                 &error),
             qPrintable(error));
    QObject parent;
    PostgresListSource* s = source(QStringLiteral("ch"), &parent);
    QSignalSpy read(s, &ListSource::read);
    s->start();
    // The first read comes before the change; a count of two or more means it was read again.
    QVERIFY(read.wait(15000));
    QVERIFY2(set(change, &error), qPrintable(error));
    QTRY_VERIFY_WITH_TIMEOUT(read.count() >= 2, 15000);
    QCOMPARE(read.last().at(0).toByteArray(), after);
}

// A login the database refuses, or a password file that cannot be read, make the list
// unreadable, said once with the reason and never with the password.
void TestGatewayCentral::refusedLogin() {
    if (!needPostgres()) return;
    const QString wrong = m_dir.path() + QStringLiteral("/wrong.password");
    QVERIFY(writeFile(wrong, "not-Secret-9906\n"));
    // Once with a wrong password and once with a password file that does not exist.
    for (const QString& file : {wrong, m_dir.path() + QStringLiteral("/missing.password")}) {
        QObject parent;
        auto* s = new PostgresListSource({m_pg.conninfo(), file, QStringLiteral("own")}, &parent);
        QSignalSpy unreadable(s, &ListSource::unreadable);
        QSignalSpy read(s, &ListSource::read);
        s->start();
        // Waits up to 15 seconds for the single fault.
        QTRY_COMPARE_WITH_TIMEOUT(unreadable.count(), 1, 15000);
        const QString why = unreadable.at(0).at(0).toString();
        QVERIFY2(why.startsWith(QStringLiteral("postgres:own: database: ")), qPrintable(why));
        // The password written in the file must not appear in the reason.
        QVERIFY2(!why.contains(QStringLiteral("not-Secret")), qPrintable(why));
        if (file == wrong)
            QVERIFY2(why.contains(QStringLiteral("password authentication failed")),
                     qPrintable(why));
        else
            QVERIFY2(why.contains(file), qPrintable(why));
        // A failed login never yields a read.
        QCOMPARE(read.count(), 0);
    }
}

// plan-cards reads a postgres:NAME list once, on the config's database with its password file,
// and plans from it as from a file, its lines and faults named postgres:NAME:LINE (the rows in id
// order); a database that cannot be reached, or none configured, is an error naming the list
// (65) and no plan for its terminals.
void TestGatewayCentral::planFromCentralList_data() {
    QTest::addColumn<QString>("database");  // "server", "away" (nothing listens) or "none"
    QTest::addColumn<QString>("list");
    QTest::addColumn<int>("code");
    QTest::addColumn<QByteArray>("out");
    QTest::addColumn<QByteArrayList>("err");  // what stderr holds, in this order
    QTest::newRow("its own list")
        << "server" << "plan" << 0
        << QByteArray("hall 150: add 0000ABCD (postgres:plan:2)\n"
                      "hall 150: add 6ACB68E6 (postgres:plan:3)\n"
                      "hall 150: 2 to add, 0 to update, 0 to delete, 0 unchanged; the ledger has "
                      "0 cards\n")
        << QByteArrayList{": no store yet: every card is new"};
    QTest::newRow("a bad row left out")
        << "server" << "plan-bad" << 65
        << QByteArray("hall 150: add 6ACB68E6 (postgres:plan-bad:3)\n"
                      "hall 150: 1 to add, 0 to update, 0 to delete, 0 unchanged; the ledger has "
                      "0 cards\n")
        << QByteArrayList{"korvel-gateway: plan-cards: postgres:plan-bad:2: column \"expiry\": "
                          "\"311315\" is not a date"};
    // plan-none has no rows, so its CSV is a header alone: exit code 0 and an all-zero summary.
    QTest::newRow("an empty list") << "server" << "plan-none" << 0
                                   << QByteArray("hall 150: 0 to add, 0 to update, 0 to delete, 0 "
                                                 "unchanged; the ledger has 0 cards\n")
                                   << QByteArrayList{"no store yet"};
    // Nothing listens on a free port, so the connection is refused; no plan and empty stdout.
    QTest::newRow("a database that cannot be reached")
        << "away" << "plan" << 65 << QByteArray()
        << QByteArrayList{"korvel-gateway: plan-cards: [hall]: postgres:plan: database: ",
                          "Connection refused", ": no plan for its terminals\n"};
    // No postgres key in the config, so the cards rule rejects the bus before anything is read.
    QTest::newRow("no database") << "none" << "plan" << 65 << QByteArray()
                                 << QByteArrayList{"korvel-gateway: plan-cards: bus hall: cards = "
                                                   "postgres:plan is a list of the central "
                                                   "database, and there is none (postgres)\n"};
}

void TestGatewayCentral::planFromCentralList() {
    QFETCH(QString, database);
    QFETCH(QString, list);
    QFETCH(int, code);
    QFETCH(QByteArray, out);
    QFETCH(QByteArrayList, err);
    if (database == u"server" && !needPostgres()) return;
    if (database == u"server") {
        QString error;
        // LIKE 'plan%' clears plan, plan-bad, plan-none and planx; planx's row must not reach a
        // plan of plan.
        QVERIFY2(set("DELETE FROM korvel_card_lists WHERE list LIKE 'plan%'; INSERT INTO "
                     "korvel_card_lists VALUES "
                     "('plan', '6ACB68E6', '01', '311230', 'ASN00001', 'Ali Kaya'), "
                     "('plan', '0000ABCD', '02', '010130', 'ASN00002', 'Ayşe Yılmaz'), "
                     "('plan-bad', '6ACB68E6', '01', '311230', 'ASN00001', 'Ali Kaya'), "
                     "('plan-bad', '00000001', '01', '311315', 'ASN00001', 'Bozuk'), "
                     "('planx', '11111111', '01', '', '', 'Başka listenin')",
                     &error),
                 qPrintable(error));
    }
    QTemporaryDir dir;
    const QString conninfo =
        database == u"server" ? m_pg.conninfo()
                              : QStringLiteral("host=127.0.0.1 port=%1 dbname=korvel user=gateway")
                                    .arg(freePort());
    // The conninfo is quoted because it contains spaces.
    const QString postgres =
        database == u"none" ? QString()
                            : QStringLiteral("postgres = \"%1\"\npostgres-password-file = %2\n")
                                  .arg(conninfo, m_passwordFile);
    const QString config = dir.filePath(QStringLiteral("gateway.ini"));
    QVERIFY(writeFile(config, QStringLiteral("[gateway]\ndata = %1\n%2[hall]\nport = "
                                             "tcp://127.0.0.1:9\naddresses = 150\ncards = "
                                             "postgres:%3\n")
                                  .arg(dir.filePath(QStringLiteral("data")), postgres, list)
                                  .toUtf8()));
    const Run plan = runGateway({"plan-cards", "--config", config});
    // Each piece is searched from where the previous one was found, so the pieces must appear in
    // this order.
    qsizetype at = 0;
    for (const QByteArray& piece : err) {
        at = plan.err.indexOf(piece, at);
        QVERIFY2(at >= 0, plan.err.constData());
    }
    QCOMPARE(plan.out, out);
    QCOMPARE(plan.code, code);
    // Whatever happens, the password must not appear on stderr.
    QVERIFY2(!plan.err.contains(Postgres::gatewayPassword()), plan.err.constData());
}

// export --audit: the rows as CSV with a header or as JSON lines, from an id or a time on.
void TestGatewayCentral::auditExported() {
    QTemporaryDir dir;
    const QString data = dir.path() + QStringLiteral("/data");
    // Two rows 60,000 ms apart; the first detail holds a comma and quotes.
    QList<AuditRow> rows{auditRow(1700000000000, "6ACB68E6", "Kart listesi dolu, \"hata\" 3"),
                         auditRow(1700000060000, "", "Çığ")};
    rows[1].op = QStringLiteral("count");
    rows[1].outcome = QStringLiteral("done");
    QVERIFY(appendAudit(data, rows));

    // CSV export uses CRLF line ends, times in UTC with milliseconds, and doubled quotes inside
    // quoted fields.
    Run csv = runGateway({"export", "--data", data, "--audit"});
    QCOMPARE(csv.code, 0);
    QCOMPARE(csv.out, QStringLiteral("id,time,bus,address,list,entry,op,outcome,detail,source\r\n"
                                     "%1,2023-11-14T22:13:20.000Z,hall,150,cards,6ACB68E6,write,"
                                     "refused,\"Kart listesi dolu, \"\"hata\"\" 3\",postgres:staff"
                                     "\r\n%2,2023-11-14T22:14:20.000Z,hall,150,cards,,count,done,"
                                     "Çığ,postgres:staff\r\n")
                          .arg(rows[0].id)
                          .arg(rows[1].id)
                          .toUtf8());

    // Parses one JSON object per line and returns an empty list when the exit code is not 0.
    const auto json = [&](const QString& since) {
        Run r = runGateway(
            {"export", "--data", data, "--audit", "--format", "json", "--since", since});
        QList<QJsonObject> objects;
        for (const QByteArray& line : r.out.split('\n'))
            if (!line.isEmpty()) objects << QJsonDocument::fromJson(line).object();
        return r.code == 0 ? objects : QList<QJsonObject>{};
    };
    const QList<QJsonObject> all = json(QStringLiteral("0"));
    QCOMPARE(all.size(), 2);
    QCOMPARE(all[0], (QJsonObject{{"id", rows[0].id},
                                  {"time", "2023-11-14T22:13:20.000Z"},
                                  {"bus", "hall"},
                                  {"address", 150},
                                  {"list", "cards"},
                                  {"entry", "6ACB68E6"},
                                  {"op", "write"},
                                  {"outcome", "refused"},
                                  {"detail", "Kart listesi dolu, \"hata\" 3"},
                                  {"source", "postgres:staff"}}));
    // An id bound includes that row: --since with the second row's id returns the second row.
    QCOMPARE(json(QString::number(rows[1].id)), all.mid(1));
    // A time between the two rows returns only the later one.
    QCOMPARE(json(QStringLiteral("2023-11-14T22:14:00Z")), all.mid(1));

    QTemporaryDir empty;
    // A data folder without a store makes the export fail with 65.
    const Run none = runGateway({"export", "--data", empty.path() + "/none", "--audit"});
    QCOMPARE(none.code, 65);
}

QStringList TestGatewayCentral::gatewayArgs(const QString& name, const QString& data,
                                            const QString& conninfo) const {
    // A serial server that is not there: the bus waits for it, the database sink does not.
    QStringList args{"-p", "tcp://127.0.0.1:9", "--addresses", "150", "--data", data, "--name",
                     name};
    // Without a conninfo the gateway runs with no central database.
    if (!conninfo.isEmpty())
        args << "--postgres" << conninfo << "--postgres-password-file" << m_passwordFile;
    return args;
}

// The trail reaches korvel_list_audit once a gateway connects, every row once: a gateway that
// lost its mark (a crash between the insert and the mark) sends them again harmlessly, and rows
// added meanwhile follow.
void TestGatewayCentral::auditToCentralOnce() {
    if (!needPostgres()) return;
    QTemporaryDir dir;
    const QString data = dir.path() + QStringLiteral("/data");
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    QList<AuditRow> first{auditRow(now, "00000001", "Ağ, \"yok\""), auditRow(now, "", "")};
    QVERIFY(appendAudit(data, first));
    // Reads this gateway's rows in audit_id order with the time in ms; a failed query gives no
    // rows.
    const auto central = [this] {
        return m_pg
            .query("korvel",
                   "SELECT audit_id, gateway, bus, address, list, entry, op, outcome, detail, "
                   "source, (extract(epoch FROM done) * 1000)::bigint FROM korvel_list_audit "
                   "WHERE gateway = 'central' ORDER BY audit_id")
            .value_or(QList<QStringList>{});
    };
    // audit_id must equal the local row id, and gateway is the --name given.
    const auto expected = [](const QList<AuditRow>& rows) {
        QList<QStringList> out;
        for (const AuditRow& r : rows)
            out << QStringList{QString::number(r.id), "central", r.bus,
                               QString::number(r.address), r.list, r.entry, r.op, r.outcome,
                               r.detail, r.source, QString::number(r.timeMs)};
        return out;
    };
    // Starts a gateway, waits up to 15 seconds for the row count, and then needs a clean exit 0
    // after SIGTERM.
    const auto runUntil = [&](int rows) {
        GatewayRun g;
        if (!g.start(gatewayArgs("central", data, m_pg.conninfo()))) return false;
        const bool there = QTest::qWaitFor([&] { return central().size() >= rows; }, 15000);
        g.kill(SIGTERM);
        return g.waitForEnd(15000) && g.exitCode() == 0 && there;
    };
    QVERIFY(runUntil(2));
    QCOMPARE(central(), expected(first));

    {
        Store store;
        QVERIFY(store.open(data));
        QSqlQuery q(store.database());
        // Clearing the delivery mark makes the next run send the first rows again; exactly three
        // rows must remain centrally.
        QVERIFY(q.exec("DELETE FROM list_audit_delivered"));
    }
    QList<AuditRow> second{auditRow(now + 1, "00000002", "sonra")};
    QVERIFY(appendAudit(data, second));
    QVERIFY(runUntil(3));
    QCOMPARE(central(), expected(first + second));
}

// Retention gives up audit rows older than retention-days: at once without a central database;
// with one, only those it already has, so a database away keeps them.
void TestGatewayCentral::auditRetention_data() {
    QTest::addColumn<bool>("central");
    QTest::newRow("no central database") << false;
    QTest::newRow("central database") << true;
}

void TestGatewayCentral::auditRetention() {
    QFETCH(bool, central);
    if (central && !needPostgres()) return;
    QTemporaryDir dir;
    const QString data = dir.path() + QStringLiteral("/data");
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // One row three days old and one from now, with retention-days 1, so only the old row is due.
    QList<AuditRow> rows{auditRow(now - 3 * kDayMs, "00000001", "eski"),
                         auditRow(now, "00000002", "yeni")};
    QVERIFY(appendAudit(data, rows));
    // Gives an empty array on success and otherwise the reason with stderr, so a failed QCOMPARE
    // shows why.
    const auto runUntil = [&](const QString& conninfo, const std::function<bool(GatewayRun&)>& done) {
        GatewayRun g;
        if (!g.start(gatewayArgs("kept", data, conninfo) << "--retention-days" << "1"))
            return QByteArray("not started");
        const bool reached = QTest::qWaitFor([&] { return done(g); }, 30000);
        g.kill(SIGTERM);
        const bool ended = g.waitForEnd(15000) && g.exitCode() == 0;
        return reached && ended ? QByteArray() : "reached " + QByteArray::number(reached) +
                                                     ", ended " + QByteArray::number(ended) +
                                                     ": " + g.err();
    };
    const auto says = [](const QByteArray& text) {
        return [text](GatewayRun& g) { return g.err().contains(text); };
    };
    if (!central) {
        // Without a central database, waits until stderr mentions bus1; after the run only the new
        // row is left.
        QCOMPARE(runUntil({}, says("bus1")), QByteArray());
        QCOMPARE(auditOf(data), rows.mid(1));
        return;
    }
    // A database that is not there: nothing delivered, nothing given up.
    QCOMPARE(runUntil(QStringLiteral("host=127.0.0.1 port=%1 dbname=korvel user=gateway")
                          .arg(freePort()),
                      says("database lost")),
             QByteArray());
    // With the database unreachable, both rows stay because neither was delivered.
    QCOMPARE(auditOf(data), rows);
    // Delivered; the pass at the next start gives up the old row.
    QCOMPARE(runUntil(m_pg.conninfo(), [this](GatewayRun&) {
        return m_pg
                   .query("korvel",
                          "SELECT count(*) FROM korvel_list_audit WHERE gateway = 'kept'")
                   .value_or(QList<QStringList>{})
                   .value(0)
                   .value(0) == QLatin1String("2");
    }),
             QByteArray());
    // Second run: once connected, the row already delivered and older than a day is removed.
    QCOMPARE(runUntil(m_pg.conninfo(), says("database: connected")), QByteArray());
    QCOMPARE(auditOf(data), rows.mid(1));
}

// The server stopped: the list is unreadable; started again: read again, with what changed
// meanwhile.
void TestGatewayCentral::databaseAwayAndBack() {
    if (!needPostgres()) return;
    QString error;
    QVERIFY2(set("DELETE FROM korvel_card_lists WHERE list = 'away'; INSERT INTO "
                 "korvel_card_lists VALUES ('away', '00000001', '1', '', '', 'Önce')",
                 &error),
             qPrintable(error));
    QObject parent;
    PostgresListSource* s = source(QStringLiteral("away"), &parent);
    QSignalSpy read(s, &ListSource::read);
    QSignalSpy unreadable(s, &ListSource::unreadable);
    s->start();
    QVERIFY(read.wait(15000));
    // Stopping the server must produce exactly one fault naming the list.
    m_pg.stop();
    QTRY_COMPARE_WITH_TIMEOUT(unreadable.count(), 1, 15000);
    QVERIFY2(unreadable.at(0).at(0).toString().startsWith("postgres:away: database: "),
             qPrintable(unreadable.at(0).at(0).toString()));
    QVERIFY2(m_pg.start(), m_pg.log().constData());
    // Changed while the source reconnects; the 40-second wait allows for reconnecting.
    QVERIFY2(set("UPDATE korvel_card_lists SET name = 'Sonra' WHERE list = 'away'", &error),
             qPrintable(error));
    QTRY_VERIFY_WITH_TIMEOUT(read.count() >= 2, 40000);
    QCOMPARE(read.last().at(0).toByteArray(),
             QByteArray("id,type,expiry,asn,name\n00000001,1,,,Sonra\n"));
    // Still one fault: the outage was reported once.
    QCOMPARE(unreadable.count(), 1);
}

QTEST_GUILESS_MAIN(TestGatewayCentral)
#include "tst_gateway_central.moc"
