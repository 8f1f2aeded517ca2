#include "gateway/PostgresStatement.h"

#include <libpq-fe.h>
#include <poll.h>

#include <algorithm>

namespace korvel::gateway {

namespace {

// How much of a copy's data is handed to libpq at once.
constexpr qsizetype kCopyChunk = 64 * 1024;

// The bound on a wait for the server: the deadline, shortened to the grace once `*abandon` is
// true.
class Wait {
public:
    Wait(QDeadlineTimer deadline, const std::atomic<bool>* abandon)
        : m_deadline(deadline), m_abandon(abandon) {}

    // Waits up to 100 ms for `events` on the connection's socket; false once the bound is over.
    bool step(PGconn* c, short events) {
        if (m_abandon && !m_shortened && m_abandon->load()) {
            m_shortened = true;
            const QDeadlineTimer grace(PostgresStatement::kGraceMs);
            if (grace.deadline() < m_deadline.deadline()) m_deadline = grace;
        }
        if (m_deadline.hasExpired()) return false;
        const qint64 left = m_deadline.isForever() ? 100 : m_deadline.remainingTime();
        pollfd p{PQsocket(c), events, 0};
        ::poll(&p, 1, int(std::clamp<qint64>(left, 1, 100)));
        return true;
    }

private:
    QDeadlineTimer m_deadline;
    const std::atomic<bool>* m_abandon;
    bool m_shortened = false;
};

// Waits until the connection's current result is complete; false with *error when the
// connection fails or the bound is over.
bool awaitResult(PGconn* c, Wait& wait, QString* error) {
    while (true) {
        if (!PQconsumeInput(c)) {
            *error = PostgresStatement::errorOf(c);
            return false;
        }
        if (!PQisBusy(c)) return true;
        if (!wait.step(c, POLLIN)) {
            *error = QStringLiteral("no answer from the server");
            return false;
        }
    }
}

// The last of the statement's results (the outcome), each awaited within the bound; null with
// *error.
PGresult* lastResult(PGconn* c, Wait& wait, QString* error) {
    PGresult* last = nullptr;
    while (true) {
        if (!awaitResult(c, wait, error)) {
            PQclear(last);
            return nullptr;
        }
        PGresult* r = PQgetResult(c);
        if (!r) break;
        PQclear(last);
        last = r;
        if (PQresultStatus(r) == PGRES_COPY_IN) break;  // the server waits for the data
    }
    if (!last) *error = PostgresStatement::errorOf(c);
    return last;
}

// Sends what libpq holds in its buffer (nonblocking mode); false with *error as awaitResult's.
bool flushAll(PGconn* c, Wait& wait, QString* error) {
    while (true) {
        const int rc = PQflush(c);
        if (rc == 0) return true;
        if (rc < 0) {
            *error = PostgresStatement::errorOf(c);
            return false;
        }
        // The server may answer (an error) while it is sent to: read what it says meanwhile.
        if (!PQconsumeInput(c)) {
            *error = PostgresStatement::errorOf(c);
            return false;
        }
        if (!wait.step(c, POLLOUT | POLLIN)) {
            *error = QStringLiteral("no answer from the server");
            return false;
        }
    }
}

// The copy's data, then its end, sent without blocking past the bound.
bool sendCopyData(PGconn* c, const QByteArray& data, Wait& wait, QString* error) {
    for (qsizetype at = 0; at < data.size();) {
        const qsizetype n = std::min(kCopyChunk, data.size() - at);
        const int rc = PQputCopyData(c, data.constData() + at, int(n));
        if (rc < 0) {
            *error = PostgresStatement::errorOf(c);
            return false;
        }
        if (rc == 1)
            at += n;
        else if (!flushAll(c, wait, error))  // libpq's buffer is full
            return false;
    }
    int rc;
    while ((rc = PQputCopyEnd(c, nullptr)) == 0)
        if (!flushAll(c, wait, error)) return false;
    if (rc < 0) {
        *error = PostgresStatement::errorOf(c);
        return false;
    }
    return flushAll(c, wait, error);
}

}  // namespace

void PostgresStatement::add(const QByteArray& bytes, int format) {
    m_data.push_back(bytes);
    m_formats.push_back(format);
}

void PostgresStatement::addText(const QByteArray& text) { add(text, 0); }

void PostgresStatement::addBytes(const QByteArray& bytes) {
    add(bytes.isNull() ? QByteArray("") : bytes, 1);
}

QString PostgresStatement::errorOf(PGconn* connection) {
    return QString::fromUtf8(PQerrorMessage(connection)).simplified();
}

PostgresStatement PostgresStatement::several(QByteArray sql) {
    PostgresStatement s(std::move(sql));
    s.m_several = true;
    return s;
}

bool PostgresStatement::send(PGconn* c, QString* error) const {
    if (m_several) {
        if (PQsendQuery(c, m_sql.constData())) return true;
        *error = errorOf(c);
        return false;
    }
    std::vector<const char*> values;
    std::vector<int> lengths;
    for (const QByteArray& d : m_data) {
        values.push_back(d.isNull() ? nullptr : d.constData());
        lengths.push_back(int(d.size()));
    }
    if (PQsendQueryParams(c, m_sql.constData(), int(values.size()), nullptr, values.data(),
                          lengths.data(), m_formats.data(), 0))
        return true;
    *error = errorOf(c);
    return false;
}

PGresult* PostgresStatement::run(PGconn* c, QDeadlineTimer deadline,
                                 const std::atomic<bool>* abandon, QString* error,
                                 const std::function<void()>& meanwhile) const {
    if (!send(c, error)) return nullptr;
    if (meanwhile) meanwhile();
    Wait wait(deadline, abandon);
    return lastResult(c, wait, error);
}

PGresult* PostgresStatement::copyIn(PGconn* c, const QByteArray& data, QDeadlineTimer deadline,
                                    const std::atomic<bool>* abandon, QString* error) const {
    PGresult* start = run(c, deadline, abandon, error);
    if (!start || PQresultStatus(start) != PGRES_COPY_IN) return start;  // refused, or lost
    PQclear(start);
    Wait wait(deadline, abandon);
    // Nonblocking while the data goes, so a server that stops reading cannot hold us past the
    // bound; blocking again afterwards, as the other statements expect.
    PQsetnonblocking(c, 1);
    const bool sent = sendCopyData(c, data, wait, error);
    PQsetnonblocking(c, 0);
    if (!sent) return nullptr;
    return lastResult(c, wait, error);
}

}  // namespace korvel::gateway
