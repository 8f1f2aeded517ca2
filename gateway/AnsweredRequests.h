#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include "gateway/Store.h"

namespace korvel::gateway {

// The requests the broker brought, by transaction, kept in the store so that a request
// delivered twice (QoS 1 is at least once, and a client that saw no answer sends again) runs
// once: a repeat gets the first one's answer, byte for byte. A request is kept before it goes
// on the bus, so that after a crash between running it and answering it a repeat is told so
// (`interrupted`) and not run again. Kept for kKeptMs, at most kKeptCount of them; used on the
// thread that opened it.
class AnsweredRequests {
public:
    // How long a transaction is remembered, and how many answered ones at most.
    static constexpr qint64 kKeptMs = 24LL * 3600 * 1000;
    static constexpr int kKeptCount = 10000;

    enum class Seen {
        New,          // not seen: kept now as taken, to be run
        Waiting,      // taken in this run, its answer still to come
        Answered,     // answered: `answer` is the response
        Interrupted,  // taken by an earlier run that stopped before answering it
        Other,        // the transaction names another request
        Failed,       // the store failed: `error`
    };
    struct Lookup {
        Seen seen = Seen::Failed;
        QByteArray answer;
        QString error;
    };

    // Opens the store in `dataDir`; false with *error.
    bool open(const QString& dataDir, QString* error);
    // What is known of `transaction`; a new one is kept as taken before this returns.
    Lookup take(const QByteArray& transaction, QByteArrayView payload, qint64 nowMs);
    // The response of a taken request: kept when it went on the bus; a request refused before
    // the bus is forgotten, so that sending it again runs it. False with error().
    bool answered(const QByteArray& transaction, const QByteArray& response, bool sent);
    QString error() const { return m_store.error(); }

private:
    Store m_store;
    QString m_run;  // this run's identity
};

}  // namespace korvel::gateway
