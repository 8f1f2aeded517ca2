#include "gateway/PostgresWriter.h"

#include <libpq-fe.h>
#include <openssl/crypto.h>
#include <poll.h>

#include <QDateTime>
#include <QDeadlineTimer>
#include <QTimeZone>
#include <array>
#include <cstdio>

#include "gateway/CentralAudit.h"
#include "gateway/ClockJudge.h"
#include "gateway/PostgresConninfo.h"
#include "gateway/PostgresCopy.h"
#include "gateway/PostgresError.h"
#include "gateway/PostgresSchema.h"
#include "gateway/PostgresStatement.h"
#include "link/codec/TextCodec.h"

namespace korvel::gateway {

namespace {

// The most a clean stop spends on delivering what is still pending.
constexpr int kStopFlushMs = 2000;
// A database that cannot be reached or refuses is tried again after the first wait, each failure
// doubling it up to the cap.
constexpr int kRetryFirstMs = 1000;
constexpr int kRetryCapMs = 30000;
// The longest a statement may go unanswered before the database counts as lost.
constexpr int kAnswerMs = 60000;
// The longest a connection may take to open, its login included.
constexpr int kConnectMs = 10000;
// Columns of korvel_items a batch fills, after gateway and store_id; the record (bytea) is the
// one at kRecordColumn, every other one is text.
constexpr int kColumns = 9;
constexpr int kRecordColumn = 5;
const QByteArray kColumnList =
    "seq, bus, address, kind, received, record, record_text, body, clock_suspect";
// A backlog of at least kCopyFrom pending items goes in COPY's way, up to kCopyBatch items a
// transaction: several times the rows per second of the multi-row INSERT. A trickle goes as one
// INSERT per batch, which answers sooner.
constexpr int kCopyFrom = 1000;
constexpr int kCopyBatch = 5000;

// Text for a text column: PostgreSQL's text holds no NUL.
QByteArray textOf(const QString& text) {
    QString copy = text;
    copy.replace(QChar(0), QChar::ReplacementCharacter);
    return copy.toUtf8();
}

// The time in UTC as QDateTime's ISO form with milliseconds gives it
// ("2026-05-01T08:00:00.000+00:00"), written directly: QDateTime's costs several times more,
// and a backlog has thousands.
QByteArray utcText(qint64 ms) {
    constexpr qint64 kDayMs = 86400000;
    const qint64 day = ms >= 0 ? ms / kDayMs : (ms - (kDayMs - 1)) / kDayMs;
    const qint64 inDay = ms - day * kDayMs;
    int year = 0, month = 0, dayOfMonth = 0;
    QDate::fromJulianDay(2440588 + day).getDate(&year, &month, &dayOfMonth);  // 2440588: 1970-01-01
    if (year < 1 || year > 9999)
        return QDateTime::fromMSecsSinceEpoch(ms, QTimeZone::utc())
            .toString(Qt::ISODateWithMs)
            .toLatin1();
    char text[32];
    const int n = std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03d+00:00", year,
                                month, dayOfMonth, int(inDay / 3600000), int(inDay / 60000 % 60),
                                int(inDay / 1000 % 60), int(inDay % 1000));
    return QByteArray(text, n);
}

// An item's values for korvel_items' columns after gateway and store_id, in kColumnList's order;
// a null QByteArray is NULL, the record is its bytes.
std::array<QByteArray, kColumns> valuesOf(const StoredItem& item) {
    const QByteArray text = textOf(link::fromWire(item.record));
    const auto suspect = isEvent(item.kind)
                             ? std::nullopt
                             : recordClockSuspect(item.record, item.timeMs, installationZone());
    return {QByteArray::number(item.seq),
            item.bus.toUtf8(),
            QByteArray::number(item.address),
            itemKindName(item.kind),
            utcText(item.timeMs),
            item.record,
            text,
            isEvent(item.kind) ? text : QByteArray(),
            suspect ? suspect->toUtf8() : QByteArray()};
}

// One multi-row INSERT of the items: text parameters, except the record (bytea, its bytes).
PostgresStatement batchOf(const QList<StoredItem>& items, const QString& gateway,
                          const QString& storeId) {
    PostgresStatement b("INSERT INTO korvel_items(gateway, store_id, " + kColumnList + ") VALUES ");
    b.addText(gateway.toUtf8());
    b.addText(storeId.toLatin1());
    for (qsizetype i = 0; i < items.size(); ++i) {
        const int p = 3 + kColumns * int(i);
        b.sql() += (i ? ",(" : "(") + QByteArray("$1,$2");
        for (int c = 0; c < kColumns; ++c) b.sql() += ",$" + QByteArray::number(p + c);
        b.sql() += ')';
        const auto values = valuesOf(items[i]);
        for (int c = 0; c < kColumns; ++c)
            c == kRecordColumn ? b.addBytes(values[c]) : b.addText(values[c]);
    }
    b.sql() += " ON CONFLICT DO NOTHING";
    return b;
}

// The items as COPY's rows for the staging table, written in place.
QByteArray copyRowsOf(const QList<StoredItem>& items) {
    QByteArray rows;
    rows.reserve(items.size() * 256);
    for (const StoredItem& item : items) {
        const auto values = valuesOf(item);
        for (int c = 0; c < kColumns; ++c) {
            if (c) rows += '\t';
            if (c == kRecordColumn)
                postgres_copy::appendBytea(rows, values[c]);
            else if (values[c].isNull())
                postgres_copy::appendNull(rows);
            else
                postgres_copy::appendText(rows, values[c]);
        }
        rows += '\n';
    }
    return rows;
}

// Opens a connection, waiting at most until `deadline`: the connection (the caller finishes it,
// whatever its state), with *timedOut set when the server did not answer in time. Its errors
// come in libpq's verbose form, which carries the server's SQLSTATE.
PGconn* connectWithin(const char* const* keys, const char* const* values, QDeadlineTimer deadline,
                      QString* timedOut) {
    PGconn* c = PQconnectStartParams(keys, values, 1);
    if (!c || PQstatus(c) == CONNECTION_BAD) return c;
    PQsetErrorVerbosity(c, PQERRORS_VERBOSE);
    PostgresPollingStatusType state = PGRES_POLLING_WRITING;
    while (state != PGRES_POLLING_OK && state != PGRES_POLLING_FAILED) {
        const qint64 left = deadline.remainingTime();
        if (left == 0) {
            *timedOut = QStringLiteral("no answer from the server in %1 s").arg(kConnectMs / 1000);
            return c;
        }
        pollfd p{PQsocket(c), short(state == PGRES_POLLING_READING ? POLLIN : POLLOUT), 0};
        if (::poll(&p, 1, int(left < 0 ? kConnectMs : left)) == 0) continue;
        state = PQconnectPoll(c);
    }
    return c;
}

}  // namespace

PostgresWriter::PostgresWriter(Options options)
    : m_options(std::move(options)), m_retry(this), m_backoff(kRetryFirstMs, kRetryCapMs) {
    m_retry.setSingleShot(true);
    connect(&m_retry, &QTimer::timeout, this, &PostgresWriter::connectNow);
}

PostgresWriter::~PostgresWriter() { disconnectNow(); }

void PostgresWriter::requestStop() {
    m_stopRequested = true;  // an insert in flight gets a moment more, then its items stay pending
    QMetaObject::invokeMethod(this, &PostgresWriter::stopNow, Qt::QueuedConnection);
}

void PostgresWriter::run() {
    // Sent marks need no sync of their own: one lost with a crash only repeats an insert.
    if (!m_store.open(m_options.dataDir, true, false)) {
        emit failed(m_store.error());
        return;
    }
    m_storeId = m_store.storeId();
    if (m_storeId.isEmpty()) {
        emit failed(QStringLiteral("no store identity: ") + m_store.error());
        return;
    }
    m_audit = std::make_unique<CentralAudit>(m_store, m_options.gateway, m_storeId);
    connectNow();
}

void PostgresWriter::connectNow() {
    if (m_stopped || m_connection) return;
    // A backlog's first batch is read and encoded while there is no database to wait for, so it
    // goes as soon as one answers; it stays the oldest pending one however long that takes, and
    // is read again at each try until it is a full one.
    if (!m_next || !m_next->more) {
        m_next.reset();
        Batch first = readBatch(0);
        if (first.copy) m_next = std::move(first);
    }
    const ConnectParams params(m_options.conninfo.toUtf8(), m_options.password, 5);
    QString why;
    PGconn* connection = connectWithin(params.keys(), params.values(), QDeadlineTimer(kConnectMs), &why);
    if (PQstatus(connection) != CONNECTION_OK) {
        const QString refusal = why.isEmpty() ? loginRefusal(connection) : QString();
        if (why.isEmpty()) why = parsePostgresError(PQerrorMessage(connection)).message;
        PQfinish(connection);
        return refusal.isEmpty() ? lose(Problem::Lost, why) : lose(Problem::Login, refusal);
    }
    PQsetErrorVerbosity(connection, PQERRORS_DEFAULT);
    // The server's notices would go to stderr as they are; a lost connection is logged once.
    PQsetNoticeProcessor(
        connection, [](void*, const char*) {}, nullptr);
    const PostgresSchema::Result schema =
        PostgresSchema::prepare(connection, QDeadlineTimer(kAnswerMs), &m_stopRequested);
    if (schema.outcome != PostgresSchema::Outcome::Ready) {
        const bool stillThere = PQstatus(connection) == CONNECTION_OK;
        PQfinish(connection);
        return lose(schema.outcome == PostgresSchema::Outcome::Newer || stillThere
                        ? Problem::Refused
                        : Problem::Lost,
                    schema.error);
    }
    m_connection = connection;
    m_watch = std::make_unique<QSocketNotifier>(PQsocket(connection), QSocketNotifier::Read);
    connect(m_watch.get(), &QSocketNotifier::activated, this, &PostgresWriter::onReadable);
    if (m_reported != Problem::None)
        emit note(QStringLiteral("database back: the waiting items go now"));
    else if (!m_everConnected)
        emit note(QStringLiteral("database: connected (%1)").arg(m_options.conninfo));
    if (m_reported == Problem::Refused || m_reported == Problem::Login) emit failing(QString());
    m_backoff.reset();
    m_reported = Problem::None;
    m_everConnected = true;
    emit connectionChanged(true);
    deliver();
}

void PostgresWriter::onReadable() {
    // Between inserts the server only speaks to say goodbye (a shutdown, a terminated backend);
    // a dead peer shows here too, through the keep-alives.
    if (!m_connection) return;
    if (PQconsumeInput(m_connection) == 0 || PQstatus(m_connection) != CONNECTION_OK)
        return lose(Problem::Lost, PostgresStatement::errorOf(m_connection));
    while (PGnotify* n = PQnotifies(m_connection)) PQfreemem(n);
}

void PostgresWriter::kick() {
    if (m_deliverQueued || !m_connection || m_stopped) return;
    m_deliverQueued = true;
    QMetaObject::invokeMethod(this, &PostgresWriter::deliver, Qt::QueuedConnection);
}

void PostgresWriter::deliver() {
    m_deliverQueued = false;
    if (!m_connection || m_stopped) return;
    bool more = false;
    // One batch per turn of the event loop, so a stop request is seen between batches; the
    // audit trail's rows once the items are all in.
    if (!deliverBatch(&more, QDeadlineTimer(kAnswerMs), &m_stopRequested)) return;
    if (!more && !deliverAudit(&more)) return;
    if (more) kick();
}

bool PostgresWriter::deliverAudit(bool* more) {
    QString why;
    const CentralAudit::Outcome outcome =
        m_audit->deliver(m_connection, QDeadlineTimer(kAnswerMs), &m_stopRequested, more, &why);
    if (outcome == CentralAudit::Outcome::Sent) return true;
    lose(outcome == CentralAudit::Outcome::Refused ? Problem::Refused : Problem::Lost, why);
    return false;
}

PostgresWriter::Batch PostgresWriter::readBatch(qint64 afterSeq) {
    Batch batch;
    batch.items = m_store.pending(sinkName(), afterSeq, kCopyBatch);
    batch.copy = batch.items.size() >= kCopyFrom;
    batch.more = batch.items.size() > (batch.copy ? kCopyBatch - 1 : kBatch);
    if (batch.copy)
        batch.rows = copyRowsOf(batch.items);
    else if (batch.items.size() > kBatch)
        batch.items.resize(kBatch);
    return batch;
}

bool PostgresWriter::deliverBatch(bool* more, QDeadlineTimer deadline,
                                  const std::atomic<bool>* abandon) {
    *more = false;
    // The batch read ahead is the oldest pending one: only this sink marks its items sent.
    Batch batch = m_next ? std::move(*m_next) : readBatch(0);
    m_next.reset();
    if (batch.items.isEmpty()) return true;
    *more = batch.more;
    // While the server inserts and commits a full batch of a backlog, the next one is read and
    // encoded.
    const auto readAhead = [&] {
        if (batch.copy && batch.more) m_next = readBatch(batch.items.last().seq);
    };
    QString why;
    PGresult* r = batch.copy ? copyBatch(batch.rows, deadline, abandon, readAhead, &why)
                             : batchOf(batch.items, m_options.gateway, m_storeId)
                                   .run(m_connection, deadline, abandon, &why);
    const bool answered = r != nullptr;
    const bool ok = answered && PQresultStatus(r) == PGRES_COMMAND_OK;
    if (answered && !ok) why = QString::fromUtf8(PQresultErrorMessage(r)).simplified();
    PQclear(r);
    if (!ok) {
        *more = false;
        m_next.reset();  // follows a batch that is still pending
        // A statement left unanswered leaves the connection unusable, whatever its status; a
        // transaction left open is rolled back as the connection closes.
        const bool refused = answered && PQstatus(m_connection) == CONNECTION_OK;
        lose(refused ? Problem::Refused : Problem::Lost, why);
        return false;
    }
    QList<qint64> seqs;
    seqs.reserve(batch.items.size());
    for (const StoredItem& item : batch.items) seqs << item.seq;
    if (!m_store.markSent(sinkName(), seqs)) {
        // The database has them (a repeat is ignored there): the batch goes again later.
        m_next.reset();
        if (!m_markFault)
            emit note(QStringLiteral("database: sent marks cannot be written (%1); trying again")
                          .arg(m_store.error()));
        m_markFault = true;
        QTimer::singleShot(kRetryFirstMs, this, &PostgresWriter::kick);
        return false;
    }
    if (m_markFault) emit note(QStringLiteral("database: sent marks written again"));
    m_markFault = false;
    emit delivered(int(seqs.size()));
    return true;
}

// Rows in one transaction: COPY into a staging table of this connection, then one INSERT ...
// SELECT in seq order, so the rows' ids follow the seqs as the batches' do, and a repeat meets
// the unique key as a batch's does. Two round trips: the transaction's start, the staging table
// and the copy go in one message, the insert and the commit in another, `meanwhile` run while
// the server works on them. The outcome of the last statement run (the caller clears it), or
// null with *error as PostgresStatement::run's.
PGresult* PostgresWriter::copyBatch(const QByteArray& rows, QDeadlineTimer deadline,
                                    const std::atomic<bool>* abandon,
                                    const std::function<void()>& meanwhile, QString* error) {
    PGresult* r =
        PostgresStatement::several(
            "BEGIN; CREATE TEMP TABLE IF NOT EXISTS korvel_staging(seq bigint, bus text, address "
            "integer, kind text, received timestamptz, record bytea, record_text text, body text, "
            "clock_suspect text) ON COMMIT DELETE ROWS; COPY korvel_staging(" +
            kColumnList + ") FROM STDIN")
            .copyIn(m_connection, rows, deadline, abandon, error);
    if (!r || PQresultStatus(r) != PGRES_COMMAND_OK) return r;
    PQclear(r);
    const QByteArray gateway = literalOf(m_options.gateway.toUtf8());
    const QByteArray storeId = literalOf(m_storeId.toLatin1());
    if (gateway.isNull() || storeId.isNull()) {
        *error = PostgresStatement::errorOf(m_connection);
        return nullptr;
    }
    return PostgresStatement::several("INSERT INTO korvel_items(gateway, store_id, " + kColumnList +
                                      ") SELECT " + gateway + "::text, " + storeId + "::uuid, " +
                                      kColumnList +
                                      " FROM korvel_staging ORDER BY seq ON CONFLICT DO NOTHING; "
                                      "COMMIT")
        .run(m_connection, deadline, abandon, error, meanwhile);
}

// `text` as an SQL literal of this connection, quoted and escaped; null when libpq cannot (text
// that is not valid in the connection's encoding).
QByteArray PostgresWriter::literalOf(const QByteArray& text) const {
    char* quoted = PQescapeLiteral(m_connection, text.constData(), size_t(text.size()));
    if (!quoted) return {};
    const QByteArray literal(quoted);
    PQfreemem(quoted);
    return literal;
}

void PostgresWriter::lose(Problem problem, const QString& why) {
    const bool wasConnected = m_connection != nullptr;
    disconnectNow();
    if (wasConnected) emit connectionChanged(false);
    if (problem != m_reported) {
        // A login refused, or a database that refuses our statements, will not mend by itself.
        const QString what = problem == Problem::Login ? why
                             : problem == Problem::Refused
                                 ? QStringLiteral("database refused: ") + why
                                 : QStringLiteral("database lost: ") + why;
        emit note(QStringLiteral("%1; the items wait in the store, trying again in %2 s, then less "
                                 "often, up to every %3 s")
                      .arg(what)
                      .arg(kRetryFirstMs / 1000)
                      .arg(kRetryCapMs / 1000));
        emit failing(problem == Problem::Lost ? QString() : what);
        m_reported = problem;
    }
    if (!m_stopped) m_retry.start(m_backoff.next());
}

// Why the server would not let us in, in words, when the login itself failed: no password for a
// server that wants one, or one it refused; empty for any other failure (no server, no route, no
// such database).
QString PostgresWriter::loginRefusal(PGconn* connection) {
    const QString user = QString::fromUtf8(PQuser(connection));
    const PostgresError error = parsePostgresError(PQerrorMessage(connection));
    if (PQconnectionNeedsPassword(connection))
        return QStringLiteral("database wants a password for user %1 and none was given: %2")
            .arg(user, error.message);
    if (error.loginRefused())
        return QStringLiteral("database refused the login of user %1: %2").arg(user, error.message);
    return {};
}

void PostgresWriter::disconnectNow() {
    m_watch.reset();
    if (!m_connection) return;
    PQfinish(m_connection);
    m_connection = nullptr;
}

void PostgresWriter::stopNow() {
    if (m_stopped) return;
    m_retry.stop();
    // What is pending goes now if the database answers in time; the rest at the next start.
    const QDeadlineTimer deadline(kStopFlushMs);
    bool more = m_connection != nullptr;
    while (more && m_connection && !deadline.hasExpired())
        if (!deliverBatch(&more, deadline, nullptr)) break;
    m_stopped = true;
    m_retry.stop();
    if (m_connection) {
        disconnectNow();
        emit connectionChanged(false);
    }
    m_audit.reset();  // holds the store's connection
    m_store.close();
    // libpq's connections leave OpenSSL state in this thread (its random generators) that
    // nothing frees at the thread's end or at exit; the thread's work ends here.
    OPENSSL_thread_stop();
    emit finished();
}

}  // namespace korvel::gateway
