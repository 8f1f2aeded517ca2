/*
 * Classifies a broker request by its transaction, comparing a SHA-256 digest of its payload with
 * what the store kept. open() must come first: it sets the run identity that take() stores with
 * each new request and compares against later.
 */
#include "gateway/AnsweredRequests.h"

#include <QCryptographicHash>
#include <QUuid>

namespace korvel::gateway {

bool AnsweredRequests::open(const QString& dataDir, QString* error) {
    m_run = QUuid::createUuid().toString(QUuid::WithoutBraces);
    if (m_store.open(dataDir)) return true;
    *error = m_store.error();
    return false;
}

AnsweredRequests::Lookup AnsweredRequests::take(const QByteArray& transaction,
                                                QByteArrayView payload, qint64 nowMs) {
    const QByteArray digest = QCryptographicHash::hash(payload, QCryptographicHash::Sha256);
    bool failed = false;
    const auto kept = m_store.keptRequest(transaction, nowMs - kKeptMs, &failed);
    if (failed) return {Seen::Failed, {}, m_store.error()};
    if (kept && kept->digest != digest) return {Seen::Other, {}, {}};
    if (kept && kept->answer) return {Seen::Answered, *kept->answer, {}};
    // Same payload and no answer yet: if this run kept it, it is still running; if another run
    // kept it, that run stopped before answering.
    if (kept) return {kept->run == m_run ? Seen::Waiting : Seen::Interrupted, {}, {}};
    if (!m_store.keepRequest(transaction, {digest, m_run, std::nullopt}, nowMs, nowMs - kKeptMs,
                             kKeptCount))
        return {Seen::Failed, {}, m_store.error()};
    return {Seen::New, {}, {}};
}

bool AnsweredRequests::answered(const QByteArray& transaction, const QByteArray& response,
                                bool sent) {
    return sent ? m_store.answerRequest(transaction, response) : m_store.forgetRequest(transaction);
}

}  // namespace korvel::gateway
