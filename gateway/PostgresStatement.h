#pragma once

#include <QByteArray>
#include <QDeadlineTimer>
#include <QString>
#include <atomic>
#include <functional>
#include <vector>

typedef struct pg_conn PGconn;
typedef struct pg_result PGresult;

namespace korvel::gateway {

// One SQL statement with its parameters, run on a connection with a bound on the wait for its
// answer: a server that stops answering (frozen, or a network that drops everything) never
// holds the sink, nor a stop, longer than the bound.
class PostgresStatement {
public:
    explicit PostgresStatement(QByteArray sql) : m_sql(std::move(sql)) {}
    // Several statements without parameters, apart by ';', sent in one message and answered
    // together: one round trip for all. The outcome is the last one's, or the first that
    // failed (the server then runs none after it); a COPY ... FROM STDIN among them stops there
    // for its data.
    static PostgresStatement several(QByteArray sql);

    // A text parameter; a null QByteArray is SQL NULL.
    void addText(const QByteArray& text);
    // A bytea parameter, sent as its bytes.
    void addBytes(const QByteArray& bytes);
    QByteArray& sql() { return m_sql; }

    static constexpr int kGraceMs = 2000;

    // Sends the statement and waits for its result until `deadline`, and at most kGraceMs more
    // once `*abandon` is true (looked at every 100 ms). `meanwhile`, if any, runs once the
    // statement has gone, while the server works on it. The result (the caller clears it), or null
    // with *error; after a null the connection is in an unknown state and is to be closed.
    PGresult* run(PGconn* connection, QDeadlineTimer deadline, const std::atomic<bool>* abandon,
                  QString* error, const std::function<void()>& meanwhile = {}) const;
    // For a COPY ... FROM STDIN without parameters: sends the statement, then `data` (rows in
    // COPY's text form), then the end of the copy, and waits for the outcome, all bounded as by
    // run(). The result (the caller clears it), or null with *error, as run()'s.
    PGresult* copyIn(PGconn* connection, const QByteArray& data, QDeadlineTimer deadline,
                     const std::atomic<bool>* abandon, QString* error) const;

    // The connection's last error as one line.
    static QString errorOf(PGconn* connection);

private:
    void add(const QByteArray& bytes, int format);
    bool send(PGconn* connection, QString* error) const;

    QByteArray m_sql;
    std::vector<QByteArray> m_data;  // the values the pointers of run() point into
    std::vector<int> m_formats;
    bool m_several = false;
};

}  // namespace korvel::gateway
