#pragma once

#include <QDeadlineTimer>
#include <QObject>
#include <QSocketNotifier>
#include <QTimer>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>

#include "gateway/Store.h"
#include "host/Backoff.h"

typedef struct pg_conn PGconn;
typedef struct pg_result PGresult;

namespace korvel::gateway {

class CentralAudit;

// The work of the PostgreSQL sink (PostgresSink), in a thread of its own: copies pending items,
// oldest first, into the central store's korvel_items in batches (one INSERT ... ON CONFLICT DO
// NOTHING each, which is one transaction; a backlog by COPY through a staging table, also one
// transaction a batch), then marks them sent. A crash between the insert and the
// mark only repeats the insert, which the unique key makes harmless. Connecting and inserting
// block, so the sink runs in a thread of its own with its own store connection, and never delays a
// bus or the broker. A lost or unreachable database, or one that refuses the login, is reported
// once, tried again after a wait that grows with each failure (up to 30 s), and reported once
// when it is back; meanwhile the items wait in the store.
class PostgresWriter : public QObject {
    Q_OBJECT
public:
    struct Options {
        QString conninfo;     // libpq's, without a password
        QByteArray password;  // from the password file; empty: libpq's PGPASSFILE or ~/.pgpass
        QString gateway;      // the gateway's name, a column of every row
        QString dataDir;
    };
    static constexpr int kBatch = 500;

    explicit PostgresWriter(Options options);
    ~PostgresWriter() override;

    // The sink's name in the outbox.
    static QString sinkName() { return QStringLiteral("postgres"); }
    // Thread-safe: ends the sink after one last delivery of what is pending, if the database is
    // connected, for at most about 2 s (an insert in flight included); then finished().
    void requestStop();

public slots:
    // In the sink's thread: opens the store and connects.
    void run();
    // New items may be pending.
    void kick();

signals:
    void connectionChanged(bool connected);
    void note(const QString& line);
    // Why the sink fails in a way that will not mend by itself (a refused login, a newer schema);
    // empty once that is over.
    void failing(const QString& why);
    // The local store failed; the gateway cannot go on.
    void failed(const QString& error);
    // `count` more items are in the database and marked sent.
    void delivered(int count);
    void finished();

private:
    enum class Problem { None, Lost, Refused, Login };

    void connectNow();
    void onReadable();
    void deliver();
    bool deliverBatch(bool* more, QDeadlineTimer deadline, const std::atomic<bool>* abandon);
    bool deliverAudit(bool* more);
    // Pending items oldest first, after `afterSeq`: a backlog's (kCopyFrom or more) up to
    // kCopyBatch with their COPY rows, else up to kBatch.
    struct Batch {
        QList<StoredItem> items;
        bool copy = false;
        QByteArray rows;    // COPY's, when copy
        bool more = false;  // more were pending than the batch holds
    };
    Batch readBatch(qint64 afterSeq);
    PGresult* copyBatch(const QByteArray& rows, QDeadlineTimer deadline,
                        const std::atomic<bool>* abandon, const std::function<void()>& meanwhile,
                        QString* error);
    QByteArray literalOf(const QByteArray& text) const;
    void lose(Problem problem, const QString& why);
    static QString loginRefusal(PGconn* connection);
    void disconnectNow();
    void stopNow();

    Options m_options;
    Store m_store;
    QString m_storeId;
    std::unique_ptr<CentralAudit> m_audit;  // the lists' audit trail, after the items
    PGconn* m_connection = nullptr;
    // Watches the idle connection, so a database that goes away is noticed without an insert.
    std::unique_ptr<QSocketNotifier> m_watch;
    QTimer m_retry;
    host::Backoff m_backoff;
    // The next batch, read and encoded while the server was busy with the one before or while
    // the database could not be reached; always the oldest pending items.
    std::optional<Batch> m_next;
    bool m_markFault = false;  // the last sent marks could not be written; said once
    Problem m_reported = Problem::None;
    bool m_everConnected = false;
    bool m_deliverQueued = false;
    bool m_stopped = false;
    std::atomic<bool> m_stopRequested = false;  // from the gateway's thread: hurry
};

}  // namespace korvel::gateway
