/*
 * Reads a card list from the korvel_card_lists table in two ways. readOnce connects, reads and
 * finishes in a single blocking call, for the plan commands. As a ListSource the object drives
 * libpq without blocking: connectNow starts a connection, and socket notifiers step advanceConnect
 * until it is open. Then it sends a LISTEN, then a read whose rows are emitted as the list's CSV
 * through read(). Notifications for the list restart a quiet timer that reads again. Any failure
 * goes through lose, which drops the connection, says unreadable once until a read succeeds, and
 * retries after a growing backoff.
 */
#include "gateway/PostgresListSource.h"

#include <libpq-fe.h>

#include <QDeadlineTimer>
#include <memory>
#include <utility>

#include "gateway/CardListCsv.h"
#include "gateway/GatewayConfig.h"
#include "gateway/PostgresConninfo.h"
#include "gateway/PostgresSchema.h"
#include "gateway/PostgresStatement.h"
#include "gateway/SecretFiles.h"

namespace korvel::gateway {

namespace {

constexpr const char* kRead =
    "SELECT id, type, expiry, asn, name FROM korvel_card_lists WHERE list = $1";

// A connection to the list's database, its password read from the password file now: started
// (PQconnectStartParams) or opened, waiting at most kAnswerMs (PQconnectdbParams). Null with
// *error when the password file cannot be read; else the connection, whatever its state (the
// caller finishes it).
PGconn* connectTo(const PostgresListSource::Options& options, bool wait, QString* error) {
    // The password file is read at each connection, so a retry uses the file as it is then.
    const std::optional<QByteArray> password = readDatabasePassword(options.passwordFile, error);
    if (!password) return nullptr;
    // A started connection keeps its own time (connect_timeout is only for one opened at once).
    const ConnectParams params(options.conninfo.toUtf8(), *password,
                               PostgresListSource::kAnswerMs / 1000);
    // The final 1 is expand_dbname: the dbname value, the connection string, is parsed for its own
    // keywords.
    return wait ? PQconnectdbParams(params.keys(), params.values(), 1)
                : PQconnectStartParams(params.keys(), params.values(), 1);
}

// The rows of a kRead result as the CSV text of the list.
QByteArray csvOfRows(const PGresult* result) {
    QList<CardListRow> rows;
    rows.reserve(PQntuples(result));
    for (int i = 0; i < PQntuples(result); ++i) {
        const auto at = [&](int c) { return QString::fromUtf8(PQgetvalue(result, i, c)); };
        // The columns are taken in kRead's order: id, type, expiry, asn, name.
        rows << CardListRow{at(0), at(1), at(2), at(3), at(4)};
    }
    return cardListCsv(rows);
}

}  // namespace

std::optional<QByteArray> PostgresListSource::readOnce(const Options& options, QString* error) {
    QString why;
    // PQfinish runs on every path, including a connection that failed to open; a null connection
    // means the password file failed, and why already holds that error.
    const std::unique_ptr<PGconn, void (*)(PGconn*)> connection(connectTo(options, true, &why),
                                                                PQfinish);
    std::optional<QByteArray> csv;
    if (connection && PQstatus(connection.get()) != CONNECTION_OK) {
        why = PostgresStatement::errorOf(connection.get());
    } else if (connection) {
        PostgresStatement read(kRead);
        read.addText(options.list.toUtf8());
        PGresult* result = read.run(connection.get(), QDeadlineTimer(kAnswerMs), nullptr, &why);
        // Without a result, why keeps what run() said; a result that is not rows gives the
        // server's message on one line.
        if (result && PQresultStatus(result) == PGRES_TUPLES_OK)
            csv = csvOfRows(result);
        else if (result)
            why = QString::fromUtf8(PQresultErrorMessage(result)).simplified();
        PQclear(result);
    }
    if (!csv)
        *error = QStringLiteral("%1%2: database: %3").arg(kCentralListPrefix, options.list, why);
    return csv;
}

PostgresListSource::PostgresListSource(Options options, QObject* parent)
    : ListSource(parent),
      m_options(std::move(options)),
      m_backoff(kRetryFirstMs, kRetryCapMs) {
    // Three single-shot timers: retry reconnects, quiet reads after notifications settle, and
    // answer loses a connection that waits too long.
    m_retry.setSingleShot(true);
    connect(&m_retry, &QTimer::timeout, this, &PostgresListSource::connectNow);
    m_quiet.setSingleShot(true);
    m_quiet.setInterval(kQuietMs);
    connect(&m_quiet, &QTimer::timeout, this, &PostgresListSource::readNow);
    m_answer.setSingleShot(true);
    m_answer.setInterval(kAnswerMs);
    connect(&m_answer, &QTimer::timeout, this, [this] {
        lose(QStringLiteral("no answer from the database in %1 s").arg(kAnswerMs / 1000));
    });
}

PostgresListSource::~PostgresListSource() { disconnectNow(); }

// When Ready the list is read at once. When Idle without a pending retry a connection starts. In
// any other stage the read follows by itself once the LISTEN finishes.
void PostgresListSource::start() {
    if (m_stage == Stage::Ready) return readNow();
    if (m_stage == Stage::Idle && !m_retry.isActive()) connectNow();
}

void PostgresListSource::connectNow() {
    if (m_connection) return;
    QString error;
    m_connection = connectTo(m_options, false, &error);
    if (!m_connection && !error.isEmpty()) return lose(error);
    if (!m_connection || PQstatus(m_connection) == CONNECTION_BAD)
        return lose(PostgresStatement::errorOf(m_connection));
    m_stage = Stage::Connecting;
    m_answer.start();
    // libpq's non-blocking connect starts as if waiting to write.
    watch(QSocketNotifier::Write);
}

// The socket may change while a connection opens (another address of the host): a notifier of
// the socket as it is now, for the direction libpq waits for.
void PostgresListSource::watch(QSocketNotifier::Type type) {
    const int socket = PQsocket(m_connection);
    // The notifier is kept when both the socket and the direction are unchanged.
    if (m_socket && m_socket->socket() == socket && m_socket->type() == type) return;
    dropSocket();
    m_socket.reset(new QSocketNotifier(socket, type));
    connect(m_socket.get(), &QSocketNotifier::activated, this, &PostgresListSource::onSocket);
}

void PostgresListSource::onSocket() {
    if (!m_connection) return;
    if (m_stage == Stage::Connecting) return advanceConnect();
    onResults();
}

void PostgresListSource::advanceConnect() {
    switch (PQconnectPoll(m_connection)) {
        case PGRES_POLLING_READING:
            return watch(QSocketNotifier::Read);
        case PGRES_POLLING_WRITING:
            return watch(QSocketNotifier::Write);
        case PGRES_POLLING_OK:
            break;
        default:
            return lose(PostgresStatement::errorOf(m_connection));
    }
    // Server notices are dropped instead of going to libpq's default printer on stderr.
    PQsetNoticeProcessor(m_connection, [](void*, const char*) {}, nullptr);
    watch(QSocketNotifier::Read);
    m_stage = Stage::Listening;
    const QByteArray listen =
        QByteArray("LISTEN ") + PostgresSchema::kCardListChannel;
    if (!PQsendQuery(m_connection, listen.constData()))
        return lose(PostgresStatement::errorOf(m_connection));
    // The answer timer is restarted to bound the wait for the LISTEN's result.
    m_answer.start();
}

void PostgresListSource::onResults() {
    // A failed read of the socket or a connection that is no longer OK is lost at once.
    if (PQconsumeInput(m_connection) == 0 || PQstatus(m_connection) != CONNECTION_OK)
        return lose(PostgresStatement::errorOf(m_connection));
    // Results are taken until the statement ends: once the LISTEN ends, readNow moves the stage to
    // Reading and the loop breaks on the null result; a read that ends leaves Ready. lose may
    // clear m_connection, so it is checked after each result.
    while (m_stage != Stage::Ready && !PQisBusy(m_connection)) {
        PGresult* result = PQgetResult(m_connection);
        finishStatement(result);
        if (!result) break;
        PQclear(result);
        if (!m_connection) return;
    }
    // Notifications that arrived with this input are checked after the results.
    if (m_connection) onNotified();
}

// Takes one result of the statement in flight; null when it has given them all.
void PostgresListSource::finishStatement(PGresult* result) {
    if (result) {
        const ExecStatusType status = PQresultStatus(result);
        // Rows are kept only while reading; the LISTEN's COMMAND_OK result passes without a
        // change.
        if (status == PGRES_TUPLES_OK && m_stage == Stage::Reading) {
            m_csv = csvOfRows(result);
        } else if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) {
            // A failed result is kept until the null result ends the statement, and the connection
            // is then lost with its message.
            m_failure = QString::fromUtf8(PQresultErrorMessage(result)).simplified();
        }
        return;
    }
    m_answer.stop();
    if (!m_failure.isEmpty()) {
        const QString why = m_failure;
        m_failure.clear();
        return lose(why);
    }
    // The end of the LISTEN leads to the first read.
    if (m_stage == Stage::Listening) {
        m_stage = Stage::Ready;
        return readNow();
    }
    m_stage = Stage::Ready;
    // Only a finished read resets the backoff and lets the next failure be said again.
    m_backoff.reset();
    m_unreadableSaid = false;
    const QByteArray csv = std::exchange(m_csv, QByteArray());
    // A notification that came while reading gets one more read after the quiet time.
    if (std::exchange(m_readAgain, false)) m_quiet.start();
    emit read(csv);
}

void PostgresListSource::readNow() {
    // A read is already in flight: one more is marked instead of sending a second query, since
    // libpq takes one query at a time here.
    if (m_stage == Stage::Reading) {
        m_readAgain = true;
        return;
    }
    if (m_stage != Stage::Ready) return;  // the read follows the connection
    const QByteArray list = m_options.list.toUtf8();
    const char* values[] = {list.constData()};
    if (!PQsendQueryParams(m_connection, kRead, 1, nullptr, values, nullptr, nullptr, 0))
        return lose(PostgresStatement::errorOf(m_connection));
    m_stage = Stage::Reading;
    m_answer.start();
}

void PostgresListSource::onNotified() {
    bool ours = false;
    // Every pending notification is drained. A payload equal to the list's name, or an empty one,
    // counts: for list "north", "north" and "" count while "south" does not.
    while (PGnotify* n = PQnotifies(m_connection)) {
        const QString payload = QString::fromUtf8(n->extra);
        ours = ours || payload.isEmpty() || payload == m_options.list;
        PQfreemem(n);
    }
    // Restarting the single-shot timer folds a burst of notifications into one read after
    // kQuietMs.
    if (ours) m_quiet.start();
}

void PostgresListSource::lose(const QString& why) {
    disconnectNow();
    // The unreadable message goes out once for a run of failures; later retries stay silent.
    if (!m_unreadableSaid)
        emit unreadable(QStringLiteral("%1: database: %2").arg(name(), why));
    m_unreadableSaid = true;
    m_retry.start(m_backoff.next());
}

void PostgresListSource::disconnectNow() {
    m_answer.stop();
    m_quiet.stop();
    // Every stage field is reset, so the next connectNow starts from Idle with no leftover rows,
    // failure or pending read.
    m_stage = Stage::Idle;
    m_readAgain = false;
    m_failure.clear();
    m_csv.clear();
    dropSocket();
    if (!m_connection) return;
    PQfinish(m_connection);
    m_connection = nullptr;
}

// This may run in the notifier's own signal: it goes once that is over.
void PostgresListSource::dropSocket() {
    if (!m_socket) return;
    // The notifier is disabled so it fires no more, and it is deleted later because this may run
    // inside its own activated signal.
    m_socket->setEnabled(false);
    m_socket.release()->deleteLater();
}

}  // namespace korvel::gateway
