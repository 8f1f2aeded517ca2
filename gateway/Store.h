#pragma once

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QStringList>
#include <atomic>
#include <optional>

#include "gateway/StoredItem.h"

namespace korvel::gateway {

// The gateway's local store: an SQLite file `korvel.db` in the data folder (WAL, synchronous
// FULL), one item table with the gateway-wide sequence number and an outbox row per item and
// sink. Each thread opens its own Store (a connection belongs to the thread that opened it);
// writers in one process take turns on a mutex (SQLite's busy handler would sleep instead), and
// other processes (export) only read, which WAL never makes wait.
class Store {
public:
    Store() = default;
    ~Store();
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    // Opens (and with `create` makes) the store in `dir`. `durable`: every commit is synced
    // (synchronous FULL), as a record must be before its acknowledgement; without it (the
    // outbox's sent marks, whose loss only repeats a message) commits are synced at checkpoints.
    // False with error() when it cannot.
    // From now on every store this process opens leaves the write-ahead log's checkpoints to
    // a connection that asks for them (StoreCheckpoint), instead of the commit that finds the
    // log long enough doing one.
    static void setCheckpointsElsewhere() { s_checkpointsElsewhere = true; }
    // Moves what it can of the write-ahead log into the database file without waiting for any
    // reader or writer (a passive checkpoint). False with error().
    bool checkpoint();
    bool open(const QString& dir, bool create = true, bool durable = true);
    void close();
    QString error() const { return m_error; }

    // Stores `item` and a pending outbox row for each of `sinks`, in one durable transaction.
    // Returns the item's seq, or 0 with error().
    qint64 add(const StoredItem& item, const QStringList& sinks);
    // The oldest items still pending for `sink` with a seq above `afterSeq`, at most `limit`.
    QList<StoredItem> pending(const QString& sink, qint64 afterSeq, int limit);
    // Marks those items sent to `sink`, in one transaction. False with error().
    bool markSent(const QString& sink, const QList<qint64>& seqs);
    // The last item of `kind` stored from a terminal (its record and terminalSeq), if any.
    std::optional<StoredItem> lastItem(const QString& bus, int address, ItemKind kind);
    // Items with a seq above `afterSeq` and received at or after `sinceMs`, with their outbox
    // states, oldest first; at most `limit` from `fromSeq` on (for paging).
    QList<StoredItem> items(qint64 afterSeq, qint64 sinceMs, int limit);
    // Pending outbox rows of `sink`.
    qint64 pendingCount(const QString& sink);
    // The items with a seq above `afterSeq` are looked at in seq order, at most `limit`, up to
    // the first one received at or after `beforeMs`; those no sink still has pending are removed
    // with their outbox rows, in one transaction. False with error().
    struct Removal {
        qint64 removed = 0;
        qint64 lastSeq = 0;  // the last seq looked at: the next batch goes on after it
        bool done = false;   // no more items to look at
    };
    bool removeDelivered(qint64 beforeMs, qint64 afterSeq, int limit, Removal* result);
    // Gives the store's free pages back to the file system (a store made with incremental
    // auto-vacuum; in an older one they are reused by new items).
    bool releaseFreePages();
    // The database file and its WAL, in bytes.
    static qint64 bytes(const QString& dir);
    // The store's identity (a UUID made with the file), or empty with error().
    QString storeId();

    // A request from the broker, kept by its transaction's text so that it runs once.
    struct KeptRequest {
        QByteArray digest;                 // of its payload
        QString run;                       // the gateway's run that took it
        std::optional<QByteArray> answer;  // its response once it has one
    };
    // The request kept under `transaction` since `oldestMs`, or nullopt: none, or with *failed
    // and error().
    std::optional<KeptRequest> keptRequest(const QByteArray& transaction, qint64 oldestMs,
                                           bool* failed);
    // Keeps a request as taken (a durable commit, before it runs), and forgets the requests
    // taken before `oldestMs` and all but the `keep` newest of those not waiting in this run.
    bool keepRequest(const QByteArray& transaction, const KeptRequest& request, qint64 nowMs,
                     qint64 oldestMs, int keep);
    // Keeps the response of a kept request.
    bool answerRequest(const QByteArray& transaction, const QByteArray& answer);
    // Forgets a kept request (one refused before it reached the bus may be sent again).
    bool forgetRequest(const QByteArray& transaction);

    static QString fileName(const QString& dir);
    // Opens the store of `dir` read-only on a connection of its own, named `prefix` and a
    // number: no table is made, nothing written and no lock taken, so it reads next to a running
    // gateway. An invalid connection with *error when there is no store or it cannot be read;
    // the caller removes the connection (closeReadOnly) when done.
    static QSqlDatabase openReadOnly(const QString& dir, const QString& prefix, QString* error);
    static void closeReadOnly(QSqlDatabase& db);
    // Makes the store's folder, the owner's alone (0700), unless it is there. False when it
    // cannot.
    static bool makeFolder(const QString& dir);

    // The connection, for the store's other tables in this thread (CardLedger), and the lock
    // every write transaction in the process takes.
    QSqlDatabase database() const { return m_db; }
    static QMutex& writeMutex();

private:
    static inline std::atomic<bool> s_checkpointsElsewhere{false};
    bool exec(const QString& sql);
    // Runs a prepared write under the process's write lock; false with error().
    bool write(QSqlQuery& q);
    bool migrate();
    bool endTransaction(bool ok, QString failure);
    bool isEmpty();  // no table yet: a new file

    QString m_connection;
    QSqlDatabase m_db;
    QString m_error;
};

}  // namespace korvel::gateway
