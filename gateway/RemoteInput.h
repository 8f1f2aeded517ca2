#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QJsonValue>
#include <QString>
#include <QStringList>

namespace korvel::gateway {

// What comes into the gateway from outside: the broker's requests and decisions, and export's
// --since. Every reader is pure and has a fuzz target.

// A request read from korvel/<name>/request: the command's words as `korvel` takes them.
struct RemoteRequest {
    QJsonValue transaction;  // echoed in the response as it came (string, number or null)
    QString bus;             // empty: the only bus
    int address = 0;
    QStringList words;     // the command name, then its arguments
    qint64 expiresMs = 0;  // how long it may wait for its turn on the bus; 0: the default
    QString error;         // why it is a bad request; empty when good
    bool ok() const { return error.isEmpty(); }
};

// The longest wait a request may ask for with "expires", in seconds.
constexpr int kMaxExpiresSeconds = 3600;

// Reads {"transaction": T, "bus": B, "address": A, "command": C, "args": [...], "expires": S};
// args are strings or numbers and may be left out; expires, the seconds the request may wait for
// its turn on the bus from its arrival (above 0, up to kMaxExpiresSeconds, to the millisecond),
// may be left out too. The transaction is read even from a request that is bad
// otherwise, so that the answer can name it. Checks the shape only: the command's arguments are
// checked afterwards by the request plan the command line uses too. Pure.
RemoteRequest parseRequest(QByteArrayView payload);

// A remote decision on a card or keypad event, from korvel/<name>/<bus>/<address>/decision.
struct Decision {
    qint64 seq = 0;
    QByteArray record;  // the answer record: sign, 14 digits, the text (wire bytes)
    QString error;
    bool ok() const { return error.isEmpty(); }
};

// Reads {"seq": N, "answer": "+11251726112006TEXT"}: seq a positive integer, answer a sign "+"
// or "-", fourteen digits and the text, as `korvel answer` takes it (the same argument check).
// Pure.
Decision parseDecision(QByteArrayView payload);

// Parses export's --since: a seq (digits) or an RFC 3339 time. Pure.
struct Since {
    qint64 afterSeq = 0;
    qint64 sinceMs = 0;
    QString error;
};
Since parseSince(const QString& text);

}  // namespace korvel::gateway
