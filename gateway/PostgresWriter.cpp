#include "gateway/PostgresWriter.h"

#include <libpq-fe.h>
#include <openssl/crypto.h>

#include <QDateTime>
#include <QDeadlineTimer>
#include <QTimeZone>

#include "gateway/PostgresSchema.h"
#include "gateway/PostgresStatement.h"
#include "link/codec/TextCodec.h"

namespace korvel::gateway {

namespace {

// The most a clean stop spends on delivering what is still pending.
constexpr int kStopFlushMs = 2000;
constexpr int kRetryMs = 1000;
// The longest a statement may go unanswered before the database counts as lost.
constexpr int kAnswerMs = 60000;
// Columns of korvel_items a batch fills, after $1 gateway and $2 store_id.
constexpr int kColumns = 8;

// Text for a text column: PostgreSQL's text holds no NUL.
QByteArray textOf(const QString& text) {
    QString copy = text;
    copy.replace(QChar(0), QChar::ReplacementCharacter);
    return copy.toUtf8();
}

// One multi-row INSERT of the items: text parameters, except the record (bytea, its bytes).
PostgresStatement batchOf(const QList<StoredItem>& items, const QString& gateway,
                          const QString& storeId) {
    PostgresStatement b(
        "INSERT INTO korvel_items(gateway, store_id, seq, bus, address, kind, received, record, "
        "record_text, body) VALUES ");
    b.addText(gateway.toUtf8());
    b.addText(storeId.toLatin1());
    for (qsizetype i = 0; i < items.size(); ++i) {
        const StoredItem& item = items[i];
        const int p = 3 + kColumns * int(i);
        b.sql() += (i ? ",(" : "(") + QByteArray("$1,$2");
        for (int c = 0; c < kColumns; ++c) b.sql() += ",$" + QByteArray::number(p + c);
        b.sql() += ')';
        b.addText(QByteArray::number(item.seq));
        b.addText(item.bus.toUtf8());
        b.addText(QByteArray::number(item.address));
        b.addText(itemKindName(item.kind));
        b.addText(QDateTime::fromMSecsSinceEpoch(item.timeMs, QTimeZone::utc())
                      .toString(Qt::ISODateWithMs)
                      .toLatin1());
        b.addBytes(item.record);
        const QByteArray text = textOf(link::fromWire(item.record));
        b.addText(text);
        b.addText(isEvent(item.kind) ? text : QByteArray());
    }
    b.sql() += " ON CONFLICT DO NOTHING";
    return b;
}

}  // namespace

PostgresWriter::PostgresWriter(Options options) : m_options(std::move(options)), m_retry(this) {
    m_retry.setSingleShot(true);
    m_retry.setInterval(kRetryMs);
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
    connectNow();
}

void PostgresWriter::connectNow() {
    if (m_stopped || m_connection) return;
    const QByteArray conninfo = m_options.conninfo.toUtf8();
    // Ours first, so the connection string's own values win; the password last.
    const char* keys[] = {"connect_timeout",
                          "keepalives_idle",
                          "keepalives_interval",
                          "keepalives_count",
                          "fallback_application_name",
                          "dbname",
                          "password",
                          nullptr};
    const char* values[] = {"5",
                            "10",
                            "5",
                            "3",
                            "korvel-gateway",
                            conninfo.constData(),
                            m_options.password.isEmpty() ? nullptr : m_options.password.constData(),
                            nullptr};
    PGconn* connection = PQconnectdbParams(keys, values, 1);
    if (PQstatus(connection) != CONNECTION_OK) {
        const QString why = PostgresStatement::errorOf(connection);
        PQfinish(connection);
        return lose(Problem::Lost, why);
    }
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
    // One batch per turn of the event loop, so a stop request is seen between batches.
    if (deliverBatch(&more, QDeadlineTimer(kAnswerMs), &m_stopRequested) && more) kick();
}

bool PostgresWriter::deliverBatch(bool* more, QDeadlineTimer deadline,
                                  const std::atomic<bool>* abandon) {
    *more = false;
    const QList<StoredItem> items = m_store.pending(sinkName(), 0, kBatch);
    if (items.isEmpty()) return true;
    QString why;
    PGresult* r =
        batchOf(items, m_options.gateway, m_storeId).run(m_connection, deadline, abandon, &why);
    const bool answered = r != nullptr;
    const bool ok = answered && PQresultStatus(r) == PGRES_COMMAND_OK;
    if (answered && !ok) why = QString::fromUtf8(PQresultErrorMessage(r)).simplified();
    PQclear(r);
    if (!ok) {
        // A statement left unanswered leaves the connection unusable, whatever its status.
        const bool refused = answered && PQstatus(m_connection) == CONNECTION_OK;
        lose(refused ? Problem::Refused : Problem::Lost, why);
        return false;
    }
    QList<qint64> seqs;
    seqs.reserve(items.size());
    for (const StoredItem& item : items) seqs << item.seq;
    if (!m_store.markSent(sinkName(), seqs)) {
        // The database has them (a repeat is ignored there): the batch goes again later.
        if (!m_markFault)
            emit note(QStringLiteral("database: sent marks cannot be written (%1); trying again")
                          .arg(m_store.error()));
        m_markFault = true;
        QTimer::singleShot(kRetryMs, this, &PostgresWriter::kick);
        return false;
    }
    if (m_markFault) emit note(QStringLiteral("database: sent marks written again"));
    m_markFault = false;
    emit delivered(int(seqs.size()));
    *more = items.size() == kBatch;
    return true;
}

void PostgresWriter::lose(Problem problem, const QString& why) {
    const bool wasConnected = m_connection != nullptr;
    disconnectNow();
    if (wasConnected) emit connectionChanged(false);
    if (problem != m_reported) {
        emit note(QStringLiteral("database %1: %2; the items wait in the store, trying again "
                                 "every second")
                      .arg(problem == Problem::Refused ? QStringLiteral("refused")
                                                       : QStringLiteral("lost"),
                           why));
        m_reported = problem;
    }
    if (!m_stopped) m_retry.start();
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
    m_store.close();
    // libpq's connections leave OpenSSL state in this thread (its random generators) that
    // nothing frees at the thread's end or at exit; the thread's work ends here.
    OPENSSL_thread_stop();
    emit finished();
}

}  // namespace korvel::gateway
