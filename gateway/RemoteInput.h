#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>

namespace korvel::gateway {

// What comes into the gateway from outside: the broker's requests and decisions, and export's
// --since. Every reader is pure and has a fuzz target.

// The most bytes a request or a decision may have; a longer one is refused unread.
constexpr qsizetype kMaxPayloadBytes = 8192;
// The most characters of a transaction as written (a string with its quotes, or the digits).
constexpr qsizetype kMaxTransactionChars = 128;
// The most characters of a value quoted in a message; the rest is cut and its length said.
constexpr qsizetype kMaxQuotedChars = 64;

// A request read from korvel/<name>/request: the command's words as `korvel` takes them.
struct RemoteRequest {
    // The transaction's JSON text as it came ("t-17" with its quotes, or the digits of a whole
    // number), echoed in the response byte for byte; "null" when there is none to name.
    QByteArray transaction = "null";
    QString bus;           // empty: the only bus
    int address = 0;       // 0 when it could not be read
    QStringList words;     // the command name, then its arguments
    qint64 expiresMs = 0;  // how long it may wait for its turn on the bus; 0: the default
    QString error;         // why it is a bad request; empty when good
    bool ok() const { return error.isEmpty(); }
};

// The longest wait a request may ask for with "expires", in seconds.
constexpr int kMaxExpiresSeconds = 3600;

// Reads {"transaction": T, "bus": B, "address": A, "command": C, "args": [...], "expires": S}
// of at most kMaxPayloadBytes; T, a string or a whole number, is required; args are strings or
// numbers and may be left out; expires, the seconds the request may wait for its turn on the bus
// from its arrival (above 0, up to kMaxExpiresSeconds, to the millisecond), may be left out too.
// Any other key, or a key given twice, makes it bad. The transaction, address and command are
// read even from a request that is bad otherwise, so that the answer can name them. Checks the
// shape only: the command's arguments are checked afterwards by the request plan the command
// line uses too. Pure.
RemoteRequest parseRequest(QByteArrayView payload);

// `text` in quotes for a message: at most kMaxQuotedChars of it, a longer one cut with "..."
// and its length said. Pure.
QString quoted(const QString& text);

// A message that may quote some of `words` in full, with each word longer than kMaxQuotedChars
// put as quoted() gives it. Pure.
QString withShortQuotes(QString message, const QStringList& words);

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
