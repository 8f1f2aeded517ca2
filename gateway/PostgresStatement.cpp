#include "gateway/PostgresStatement.h"

#include <libpq-fe.h>
#include <poll.h>

#include <algorithm>

namespace korvel::gateway {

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

PGresult* PostgresStatement::run(PGconn* c, QDeadlineTimer deadline,
                                 const std::atomic<bool>* abandon, QString* error) const {
    std::vector<const char*> values;
    std::vector<int> lengths;
    for (const QByteArray& d : m_data) {
        values.push_back(d.isNull() ? nullptr : d.constData());
        lengths.push_back(int(d.size()));
    }
    if (!PQsendQueryParams(c, m_sql.constData(), int(values.size()), nullptr, values.data(),
                           lengths.data(), m_formats.data(), 0)) {
        *error = errorOf(c);
        return nullptr;
    }
    bool shortened = false;
    while (true) {
        if (!PQconsumeInput(c)) {
            *error = errorOf(c);
            return nullptr;
        }
        if (!PQisBusy(c)) break;
        if (abandon && !shortened && abandon->load()) {
            shortened = true;
            const QDeadlineTimer grace(kGraceMs);
            if (grace.deadline() < deadline.deadline()) deadline = grace;
        }
        if (deadline.hasExpired()) {
            *error = QStringLiteral("no answer from the server");
            return nullptr;
        }
        const qint64 left = deadline.isForever() ? 100 : deadline.remainingTime();
        pollfd p{PQsocket(c), POLLIN, 0};
        ::poll(&p, 1, int(std::clamp<qint64>(left, 1, 100)));
    }
    // One statement gives one result; the last one carries the outcome.
    PGresult* last = nullptr;
    while (PGresult* r = PQgetResult(c)) {
        PQclear(last);
        last = r;
    }
    if (!last) *error = errorOf(c);
    return last;
}

}  // namespace korvel::gateway
