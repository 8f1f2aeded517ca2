#pragma once

#include <QSocketNotifier>
#include <QTimer>
#include <memory>
#include <optional>

#include "gateway/ListSource.h"
#include "host/Backoff.h"

typedef struct pg_conn PGconn;
typedef struct pg_result PGresult;

namespace korvel::gateway {

// A card list kept in the central database's korvel_card_lists, the rows of one list name. It
// listens for the table's notifications and reads its list again once a burst of changes has
// gone quiet. Everything runs on the caller's thread without blocking it: libpq's non-blocking
// connect and queries, woken by the connection's socket. A database that is away makes the list
// unreadable (said once) and is tried again after a wait that grows with each failure; the list
// is read again as soon as it is back.
class PostgresListSource : public ListSource {
    Q_OBJECT
public:
    struct Options {
        QString conninfo;     // libpq's, without a password
        QString passwordFile;  // read at each connect; empty: libpq's PGPASSFILE or ~/.pgpass
        QString list;         // the list's name in the table
    };
    // A change is read after the table has been quiet this long, so a burst gives one read.
    static constexpr int kQuietMs = 300;
    static constexpr int kRetryFirstMs = 1000;
    static constexpr int kRetryCapMs = 30000;
    // The longest a connection may take to open, or a read to be answered.
    static constexpr int kAnswerMs = 10000;

    explicit PostgresListSource(Options options, QObject* parent = nullptr);
    // Reads the list once and waits for it, at most kAnswerMs for the connection and as long
    // for the rows, on a connection of its own: for a command that plans from the list. The CSV
    // text read() would give, or nothing with "postgres:NAME: database: why" in *error.
    static std::optional<QByteArray> readOnce(const Options& options, QString* error);
    ~PostgresListSource() override;

    QString name() const override { return QStringLiteral("postgres:") + m_options.list; }
    void start() override;

private:
    enum class Stage { Idle, Connecting, Listening, Reading, Ready };

    void connectNow();
    void watch(QSocketNotifier::Type type);
    void onSocket();
    void advanceConnect();
    void onResults();
    void finishStatement(PGresult* result);
    void readNow();
    void onNotified();
    void lose(const QString& why);
    void disconnectNow();
    void dropSocket();

    Options m_options;
    PGconn* m_connection = nullptr;
    Stage m_stage = Stage::Idle;
    std::unique_ptr<QSocketNotifier> m_socket;
    QTimer m_retry;
    QTimer m_quiet;
    QTimer m_answer;
    host::Backoff m_backoff;
    QString m_failure;         // the statement's error, once its results are all in
    QByteArray m_csv;          // the list just read
    bool m_readAgain = false;  // a change came while a read was in flight
    bool m_unreadableSaid = false;
};

}  // namespace korvel::gateway
