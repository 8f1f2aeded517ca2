#include "gateway/Store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAtomicInteger>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>
#include <QVariant>
#include <cstdio>

namespace korvel::gateway {

namespace {

// The store says who went where and when: its files are the owner's alone. SQLite gives its
// -wal and -shm files the mode of the database file, so a file made 0600 before SQLite opens it
// keeps all three private; files an older run left wider are narrowed, and that is said.
bool makePrivate(const QString& file) {
    const QByteArray name = QFile::encodeName(file);
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) return ::close(fd) == 0;
    unsigned widest = 0;
    for (const char* suffix : {"", "-wal", "-shm"}) {
        const QByteArray path = name + suffix;
        struct stat st {};
        if (::stat(path.constData(), &st) != 0 || (st.st_mode & 0077) == 0) continue;
        if (::chmod(path.constData(), 0600) != 0) return false;
        widest |= st.st_mode & 07777;
    }
    if (widest != 0)
        std::fprintf(stderr,
                     "korvel-gateway: %s: the store was open to others (mode %04o): "
                     "its files made 0600\n",
                     name.constData(), widest);
    return true;
}

// Write transactions of every Store in the process, one at a time.
QMutex& writeLock() {
    static QMutex lock;
    return lock;
}

QString nextConnectionName() {
    static QAtomicInteger<int> counter;
    return QStringLiteral("korvel-store-%1").arg(counter.fetchAndAddRelaxed(1));
}

constexpr const char* kSchema[] = {
    "CREATE TABLE IF NOT EXISTS items(seq INTEGER PRIMARY KEY AUTOINCREMENT, time_ms INTEGER NOT "
    "NULL, bus TEXT NOT NULL, address INTEGER NOT NULL, kind TEXT NOT NULL, record BLOB NOT NULL)",
    "CREATE INDEX IF NOT EXISTS items_terminal ON items(bus, address, kind, seq)",
    "CREATE TABLE IF NOT EXISTS outbox(sink TEXT NOT NULL, seq INTEGER NOT NULL, state TEXT NOT "
    "NULL, PRIMARY KEY(sink, seq))",
    "CREATE INDEX IF NOT EXISTS outbox_state ON outbox(sink, state, seq)",
    // An item's rows of every sink, for retention and export (in the order of the sinks).
    "CREATE INDEX IF NOT EXISTS outbox_item ON outbox(seq, sink)",
    // The store's identity, made once with the file: a wiped store starts its seqs at 1 again
    // under a new identity, so a central store keeps the old items and the new ones apart.
    "CREATE TABLE IF NOT EXISTS meta(key TEXT PRIMARY KEY, value TEXT NOT NULL)",
    // Requests from the broker by transaction, kept a while so that a repeat does not run again.
    "CREATE TABLE IF NOT EXISTS requests(id INTEGER PRIMARY KEY AUTOINCREMENT, transaction_text "
    "BLOB NOT NULL UNIQUE, digest BLOB NOT NULL, run TEXT NOT NULL, time_ms INTEGER NOT NULL, "
    "answer BLOB)",
};

StoredItem itemOf(const QSqlQuery& q) {
    StoredItem item;
    item.seq = q.value(0).toLongLong();
    item.timeMs = q.value(1).toLongLong();
    item.bus = q.value(2).toString();
    item.address = q.value(3).toInt();
    // The column holds only the names the store wrote; anything else is read as a log record,
    // which a sink passes on with its bytes untouched.
    item.kind = itemKindOf(q.value(4).toString().toLatin1()).value_or(ItemKind::Log);
    item.record = q.value(5).toByteArray();
    return item;
}

}  // namespace

Store::~Store() { close(); }

QString Store::fileName(const QString& dir) {
    return QDir(dir).filePath(QStringLiteral("korvel.db"));
}

QSqlDatabase Store::openReadOnly(const QString& dir, const QString& prefix, QString* error) {
    static QAtomicInteger<int> counter;
    const QString file = fileName(dir);
    if (!QFileInfo::exists(file)) {
        *error = QStringLiteral("%1: no store here").arg(file);
        return {};
    }
    const QString name = QStringLiteral("%1-%2").arg(prefix).arg(counter.fetchAndAddRelaxed(1));
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
    db.setDatabaseName(file);
    db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
    if (!db.open()) {
        *error = QStringLiteral("%1: %2").arg(file, db.lastError().text());
        closeReadOnly(db);
        return {};
    }
    return db;
}

void Store::closeReadOnly(QSqlDatabase& db) {
    const QString name = db.connectionName();
    db.close();
    db = QSqlDatabase();
    if (!name.isEmpty()) QSqlDatabase::removeDatabase(name);
}

// A folder the gateway makes is the owner's alone (0700), as the files in it.
bool Store::makeFolder(const QString& dir) {
    const QString path = QDir(dir).absolutePath();
    return QFileInfo::exists(path) ||
           (QDir().mkpath(QFileInfo(path).path()) &&
            QDir().mkdir(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
}

bool Store::open(const QString& dir, bool create, bool durable) {
    close();
    const QString file = fileName(dir);
    if (!create && !QFileInfo::exists(file)) {
        m_error = QStringLiteral("%1: no store here").arg(file);
        return false;
    }
    // Switching to WAL and making the tables take locks SQLite does not wait for: one opening
    // at a time in the process (the folder and the file made private included).
    QMutexLocker lock(&writeLock());
    if (create && !makeFolder(dir)) {
        m_error = QStringLiteral("%1: the folder cannot be made").arg(dir);
        return false;
    }
    if (create && !makePrivate(file)) {
        m_error = QStringLiteral("%1: cannot be made private: %2").arg(file, qt_error_string());
        return false;
    }
    m_connection = nextConnectionName();
    m_db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connection);
    m_db.setDatabaseName(file);
    // Writers in other threads or processes hold the lock for one short transaction.
    m_db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=30000"));
    if (!m_db.open()) {
        m_error = QStringLiteral("%1: %2").arg(file, m_db.lastError().text());
        close();
        return false;
    }
    // A new store gives the pages retention frees back to the file system (an older store made
    // without it reuses them for new items; switching it would take a VACUUM of the whole file).
    // Only a new one: on a store with tables the pragma would write, which a full disk refuses.
    if ((isEmpty() && !exec(QStringLiteral("PRAGMA auto_vacuum=INCREMENTAL"))) ||
        !exec(QStringLiteral("PRAGMA journal_mode=WAL")) ||
        !exec(durable ? QStringLiteral("PRAGMA synchronous=FULL")
                      : QStringLiteral("PRAGMA synchronous=NORMAL"))) {
        close();
        return false;
    }
    for (const char* statement : kSchema) {
        if (!exec(QString::fromLatin1(statement))) {
            close();
            return false;
        }
    }
    if (!migrate()) {
        close();
        return false;
    }
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    if (storeId().isEmpty() &&
        !exec(QStringLiteral("INSERT OR IGNORE INTO meta(key, value) VALUES ('store_id', '%1')")
                  .arg(id))) {
        close();
        return false;
    }
    return true;
}

bool Store::isEmpty() {
    QSqlQuery q(m_db);
    return q.exec(QStringLiteral("SELECT count(*) FROM sqlite_master")) && q.next() &&
           q.value(0).toInt() == 0;
}

// What a store made by an earlier version lacks, added in place; its items stay as they are.
bool Store::migrate() {
    QSqlQuery q(m_db);
    if (!q.exec(QStringLiteral("PRAGMA table_info(items)"))) {
        m_error = q.lastError().text();
        return false;
    }
    while (q.next())
        if (q.value(1).toString() == QLatin1String("terminal_seq")) return true;
    // The terminal's sequence digits of each item; NULL for items stored before they were kept.
    return exec(QStringLiteral("ALTER TABLE items ADD COLUMN terminal_seq INTEGER"));
}

QString Store::storeId() {
    QSqlQuery q(m_db);
    if (!q.exec(QStringLiteral("SELECT value FROM meta WHERE key = 'store_id'")) || !q.next())
        return {};
    return q.value(0).toString();
}

void Store::close() {
    if (m_connection.isEmpty()) return;
    m_db.close();
    m_db = QSqlDatabase();
    QSqlDatabase::removeDatabase(m_connection);
    m_connection.clear();
}

bool Store::exec(const QString& sql) {
    QSqlQuery q(m_db);
    if (q.exec(sql)) return true;
    m_error = QStringLiteral("%1: %2").arg(sql.section(u' ', 0, 2), q.lastError().text());
    return false;
}

qint64 Store::add(const StoredItem& item, const QStringList& sinks) {
    QMutexLocker lock(&writeLock());
    if (!m_db.transaction()) {
        m_error = m_db.lastError().text();
        return 0;
    }
    QSqlQuery q(m_db);
    q.prepare(QStringLiteral(
        "INSERT INTO items(time_ms, bus, address, kind, record, terminal_seq) VALUES (?, ?, ?, ?, "
        "?, ?)"));
    q.addBindValue(item.timeMs);
    q.addBindValue(item.bus);
    q.addBindValue(item.address);
    q.addBindValue(QString::fromLatin1(itemKindName(item.kind)));
    q.addBindValue(item.record.isNull() ? QByteArray("") : item.record);
    q.addBindValue(item.terminalSeq >= 0 ? QVariant(item.terminalSeq) : QVariant());
    bool ok = q.exec();
    QString failure = ok ? QString() : q.lastError().text();
    const qint64 seq = q.lastInsertId().toLongLong();
    for (const QString& sink : sinks) {
        if (!ok) break;
        QSqlQuery o(m_db);
        o.prepare(QStringLiteral("INSERT INTO outbox(sink, seq, state) VALUES (?, ?, 'pending')"));
        o.addBindValue(sink);
        o.addBindValue(seq);
        ok = o.exec();
        if (!ok) failure = o.lastError().text();
    }
    return endTransaction(ok, failure) ? seq : 0;
}

QList<StoredItem> Store::pending(const QString& sink, qint64 afterSeq, int limit) {
    QSqlQuery q(m_db);
    q.setForwardOnly(true);  // read once: no copy of every row kept for going back
    q.prepare(QStringLiteral(
        "SELECT i.seq, i.time_ms, i.bus, i.address, i.kind, i.record FROM outbox o JOIN items i "
        "ON i.seq = o.seq WHERE o.sink = ? AND o.state = 'pending' AND o.seq > ? ORDER BY o.seq "
        "LIMIT ?"));
    q.addBindValue(sink);
    q.addBindValue(afterSeq);
    q.addBindValue(limit);
    QList<StoredItem> list;
    if (!q.exec()) {
        m_error = q.lastError().text();
        return list;
    }
    while (q.next()) list << itemOf(q);
    return list;
}

bool Store::markSent(const QString& sink, const QList<qint64>& seqs) {
    if (seqs.isEmpty()) return true;
    // One statement for the whole batch, its seqs as a JSON array.
    QByteArray list = "[";
    for (const qint64 seq : seqs) list += QByteArray::number(seq) + ',';
    list.back() = ']';
    QSqlQuery q(m_db);
    q.prepare(
        QStringLiteral("UPDATE outbox SET state = 'sent' WHERE sink = ? AND seq IN (SELECT "
                       "value FROM json_each(?))"));
    q.addBindValue(sink);
    q.addBindValue(QString::fromLatin1(list));
    return write(q);
}

std::optional<StoredItem> Store::lastItem(const QString& bus, int address, ItemKind kind) {
    QSqlQuery q(m_db);
    q.prepare(QStringLiteral(
        "SELECT seq, time_ms, bus, address, kind, record, terminal_seq FROM items WHERE bus = ? "
        "AND address = ? AND kind = ? ORDER BY seq DESC LIMIT 1"));
    q.addBindValue(bus);
    q.addBindValue(address);
    q.addBindValue(QString::fromLatin1(itemKindName(kind)));
    if (!q.exec() || !q.next()) return std::nullopt;
    StoredItem item = itemOf(q);
    item.terminalSeq = q.value(6).isNull() ? -1 : q.value(6).toInt();
    return item;
}

QList<StoredItem> Store::items(qint64 afterSeq, qint64 sinceMs, int limit) {
    QSqlQuery q(m_db);
    q.prepare(QStringLiteral(
        "SELECT i.seq, i.time_ms, i.bus, i.address, i.kind, i.record, (SELECT "
        "group_concat(o.sink || '=' || o.state, ' ') FROM outbox o WHERE o.seq = i.seq) FROM items "
        "i WHERE i.seq > ? AND i.time_ms >= ? ORDER BY i.seq LIMIT ?"));
    q.addBindValue(afterSeq);
    q.addBindValue(sinceMs);
    q.addBindValue(limit);
    QList<StoredItem> list;
    if (!q.exec()) {
        m_error = q.lastError().text();
        return list;
    }
    while (q.next()) {
        StoredItem item = itemOf(q);
        item.state = q.value(6).toString();
        list << item;
    }
    return list;
}

bool Store::removeDelivered(qint64 beforeMs, qint64 afterSeq, int limit, Removal* result) {
    *result = Removal{0, afterSeq, false};
    QMutexLocker lock(&writeLock());
    if (!m_db.transaction()) {
        m_error = m_db.lastError().text();
        return false;
    }
    QSqlQuery q(m_db);
    q.prepare(QStringLiteral(
        "SELECT i.seq, EXISTS(SELECT 1 FROM outbox o WHERE o.seq = i.seq AND "
        "o.state = 'pending') FROM items i WHERE i.seq > ? AND i.time_ms < ? ORDER BY i.seq "
        "LIMIT ?"));
    q.addBindValue(afterSeq);
    q.addBindValue(beforeMs);
    q.addBindValue(limit);
    QList<qint64> seqs;
    int looked = 0;
    bool ok = q.exec();
    QString failure = ok ? QString() : q.lastError().text();
    // Every item old enough, in seq order: a terminal's clock set back or a record collected
    // late puts old items after young ones, so a young one does not end the pass.
    while (ok && q.next()) {
        ++looked;
        result->lastSeq = q.value(0).toLongLong();
        if (!q.value(1).toBool()) seqs << result->lastSeq;
    }
    q.finish();
    for (const char* table : {"outbox", "items"}) {
        QSqlQuery d(m_db);
        ok =
            ok &&
            d.prepare(QStringLiteral("DELETE FROM %1 WHERE seq = ?").arg(QLatin1StringView(table)));
        for (qsizetype i = 0; ok && i < seqs.size(); ++i) {
            d.addBindValue(seqs[i]);
            ok = d.exec();
        }
        if (!ok && failure.isEmpty()) failure = d.lastError().text();
    }
    if (!endTransaction(ok, failure)) {
        *result = Removal{0, afterSeq, false};
        return false;
    }
    result->removed = seqs.size();
    result->done = looked < limit;
    return true;
}

bool Store::releaseFreePages() {
    QMutexLocker lock(&writeLock());
    QSqlQuery count(m_db);
    if (!count.exec(QStringLiteral("PRAGMA freelist_count")) || !count.next()) {
        m_error = count.lastError().text();
        return false;
    }
    const qint64 free = count.value(0).toLongLong();
    count.finish();
    if (free == 0) return true;
    // Each step of the pragma gives one page back, and Qt steps a statement without a result once
    // per exec: one exec a page, all in one transaction.
    if (!m_db.transaction()) {
        m_error = m_db.lastError().text();
        return false;
    }
    QSqlQuery q(m_db);
    bool ok = q.prepare(QStringLiteral("PRAGMA incremental_vacuum"));
    for (qint64 i = 0; ok && i < free; ++i) ok = q.exec();
    const QString failure = ok ? QString() : q.lastError().text();
    q.finish();
    return endTransaction(ok, failure);
}

// Commits the open transaction when `ok`, else rolls it back with `failure` as the error; a
// commit that fails rolls back with its own error. False with error() when rolled back.
bool Store::endTransaction(bool ok, QString failure) {
    if (ok && m_db.commit()) return true;
    if (ok) failure = m_db.lastError().text();
    m_error = failure;
    m_db.rollback();
    return false;
}

qint64 Store::bytes(const QString& dir) {
    const QString file = fileName(dir);
    return QFileInfo(file).size() + QFileInfo(file + QStringLiteral("-wal")).size();
}

qint64 Store::pendingCount(const QString& sink) {
    QSqlQuery q(m_db);
    q.prepare(QStringLiteral("SELECT count(*) FROM outbox WHERE sink = ? AND state = 'pending'"));
    q.addBindValue(sink);
    if (!q.exec() || !q.next()) return -1;
    return q.value(0).toLongLong();
}

bool Store::write(QSqlQuery& q) {
    QMutexLocker lock(&writeLock());
    if (q.exec()) return true;
    m_error = q.lastError().text();
    return false;
}

std::optional<Store::KeptRequest> Store::keptRequest(const QByteArray& transaction, qint64 oldestMs,
                                                     bool* failed) {
    QSqlQuery q(m_db);
    q.prepare(QStringLiteral(
        "SELECT digest, run, answer FROM requests WHERE transaction_text = ? AND time_ms >= ?"));
    q.addBindValue(transaction);
    q.addBindValue(oldestMs);
    *failed = !q.exec();
    if (*failed) {
        m_error = q.lastError().text();
        return std::nullopt;
    }
    if (!q.next()) return std::nullopt;
    KeptRequest kept{q.value(0).toByteArray(), q.value(1).toString(), std::nullopt};
    if (!q.value(2).isNull()) kept.answer = q.value(2).toByteArray();
    return kept;
}

bool Store::keepRequest(const QByteArray& transaction, const KeptRequest& request, qint64 nowMs,
                        qint64 oldestMs, int keep) {
    QSqlQuery old(m_db);
    old.prepare(
        QStringLiteral("DELETE FROM requests WHERE time_ms < ? OR id IN (SELECT id FROM "
                       "requests WHERE answer IS NOT NULL OR run <> ? ORDER BY id DESC "
                       "LIMIT -1 OFFSET ?)"));
    old.addBindValue(oldestMs);
    old.addBindValue(request.run);
    old.addBindValue(qMax(0, keep - 1));
    if (!write(old)) return false;
    QSqlQuery q(m_db);
    q.prepare(QStringLiteral(
        "INSERT INTO requests(transaction_text, digest, run, time_ms) VALUES (?, ?, ?, ?)"));
    q.addBindValue(transaction);
    q.addBindValue(request.digest);
    q.addBindValue(request.run);
    q.addBindValue(nowMs);
    return write(q);
}

bool Store::answerRequest(const QByteArray& transaction, const QByteArray& answer) {
    QSqlQuery q(m_db);
    q.prepare(QStringLiteral("UPDATE requests SET answer = ? WHERE transaction_text = ?"));
    q.addBindValue(answer);
    q.addBindValue(transaction);
    return write(q);
}

bool Store::forgetRequest(const QByteArray& transaction) {
    QSqlQuery q(m_db);
    q.prepare(QStringLiteral("DELETE FROM requests WHERE transaction_text = ?"));
    q.addBindValue(transaction);
    return write(q);
}

QMutex& Store::writeMutex() { return writeLock(); }

}  // namespace korvel::gateway
