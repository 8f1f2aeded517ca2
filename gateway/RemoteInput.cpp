/*
 * Turns the broker's request and decision payloads, and export's --since text, into checked
 * values, each reader putting its fault in an error string. A payload is parsed twice:
 * QJsonDocument decides whether it is valid JSON and gives the typed values, then membersOf walks
 * the same bytes to recover what a QJsonObject loses, which is the order of the keys, keys given
 * twice and the exact text of each value. parseRequest checks in a fixed order and stops at the
 * first fault, but it fills the transaction, address and command before the later checks, so a
 * refusal can still name them.
 */
#include "gateway/RemoteInput.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <cmath>

#include "link/codec/FrameCodec.h"
#include "protocol/ArgumentEncoding.h"
#include "protocol/RequestPlan.h"

namespace korvel::gateway {

namespace {

// A JSON number that is a whole number in [low, high].
std::optional<qint64> wholeNumber(const QJsonValue& v, qint64 low, qint64 high) {
    // Only JSON numbers count, so a numeric string such as "7" is refused.
    if (!v.isDouble()) return std::nullopt;
    const double d = v.toDouble();
    // The range first: converting a double outside it to an integer is undefined.
    if (!(d >= double(low) && d <= double(high)) || std::trunc(d) != d) return std::nullopt;
    // NaN fails both comparisons, so the negated test refuses it as well; 3.5 is refused because
    // trunc gives 3, while 3.0 comes back as 3.
    return qint64(d);
}

QJsonObject objectOf(QByteArrayView payload, QString* error) {
    // The size is checked before any parsing, so 8193 bytes is refused unread and 8192 is parsed.
    if (payload.size() > kMaxPayloadBytes) {
        *error = QStringLiteral("the payload is %1 bytes, more than %2")
                     .arg(payload.size())
                     .arg(kMaxPayloadBytes);
        return {};
    }
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(payload.toByteArray(), &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        *error = QStringLiteral("not JSON: ") + parseError.errorString();
        return {};
    }
    // A valid document that is an array or a scalar sets the error but still returns an empty
    // object, so callers must test the error, not the object.
    if (!doc.isObject()) *error = QStringLiteral("not a JSON object");
    return doc.object();
}

// One member of an object's top level as written: its key and the text of its value.
struct Member {
    QString key;
    QByteArray value;
};

qsizetype skipSpace(QByteArrayView text, qsizetype i) {
    while (i < text.size() &&
           (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r'))
        ++i;
    return i;
}

// The end of the string that starts at `i` (its opening quote), past its closing quote.
qsizetype skipString(QByteArrayView text, qsizetype i) {
    // A backslash skips the character after it, so an escaped quote does not end the string; an
    // unterminated string runs to the end of the text.
    for (++i; i < text.size(); ++i) {
        if (text[i] == '\\')
            ++i;
        else if (text[i] == '"')
            return i + 1;
    }
    return text.size();
}

// The end of the value that starts at `i`.
qsizetype skipValue(QByteArrayView text, qsizetype i) {
    // Both kinds of bracket share one depth, which works because the text has already parsed as
    // JSON. For [1, {"a": 2}], 3 the depth goes 1, 2, 1, 0 and the value ends just past the
    // closing bracket, before the comma.
    int depth = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c == '"') {
            i = skipString(text, i);
            if (depth == 0) return i;
            continue;
        }
        if (c == '{' || c == '[') ++depth;
        if (c == '}' || c == ']') {
            // A closing bracket at depth 0 belongs to the enclosing object, so a last scalar, such
            // as the 7 in {"a": 7}, ends there.
            if (depth == 0) return i;
            if (--depth == 0) return i + 1;
        }
        // A scalar (number, true, false, null) ends at the first comma or whitespace outside any
        // bracket.
        if (depth == 0 && (c == ',' || c == ' ' || c == '\t' || c == '\n' || c == '\r')) return i;
        ++i;
    }
    return i;
}

// The members of the object `text` is, in the order written. `text` is JSON that QJsonDocument
// has read as an object, so only its layout is looked at here.
QList<Member> membersOf(QByteArrayView text) {
    QList<Member> members;
    qsizetype i = skipSpace(text, 0) + 1;  // past "{"
    while (true) {
        i = skipSpace(text, i);
        // For a valid object this stops at its closing brace, or at once for {}.
        if (i >= text.size() || text[i] != '"') return members;
        const qsizetype keyEnd = skipString(text, i);
        const QByteArray keyText = "[" + text.sliced(i, keyEnd - i).toByteArray() + "]";
        const QString key = QJsonDocument::fromJson(keyText).array().at(0).toString();
        i = skipSpace(text, keyEnd) + 1;  // past ":"
        i = skipSpace(text, i);
        const qsizetype valueEnd = skipValue(text, i);
        // The value's text is kept byte for byte, so transactionText can echo a transaction
        // exactly as it was written.
        members << Member{key, text.sliced(i, valueEnd - i).toByteArray()};
        i = skipSpace(text, valueEnd);
        if (i >= text.size() || text[i] != ',') return members;
        ++i;
    }
}

const QStringList& requestKeys() {
    static const QStringList keys{QStringLiteral("transaction"), QStringLiteral("bus"),
                                  QStringLiteral("address"),     QStringLiteral("command"),
                                  QStringLiteral("args"),        QStringLiteral("expires")};
    return keys;
}

// A key given twice, or one a request does not have; empty when there is none.
QString strayKey(const QList<Member>& members) {
    // Keys are checked in written order, so the message names the first fault; a duplicate is
    // caught on its second occurrence.
    QStringList seen;
    for (const Member& m : members) {
        if (seen.contains(m.key)) return QStringLiteral("key %1 given twice").arg(quoted(m.key));
        if (!requestKeys().contains(m.key))
            return QStringLiteral("unknown key %1 (a request has %2)")
                .arg(quoted(m.key), requestKeys().join(QStringLiteral(", ")));
        seen << m.key;
    }
    return {};
}

// The transaction as written: a string or a whole number of at most kMaxTransactionChars;
// empty with `error` when it is neither.
QByteArray transactionText(const QByteArray& text, const QJsonValue& value, QString* error) {
    static const QRegularExpression whole(QStringLiteral("^-?[0-9]+$"));
    // The parsed value decides the type and the raw text decides the form: 17 passes, while 17.0
    // or 1e3, though numbers to JSON, fail the pattern.
    if (!value.isString() && !(value.isDouble() && whole.match(QLatin1String(text)).hasMatch())) {
        *error = QStringLiteral("transaction: not a string or a whole number");
        return {};
    }
    if (value.isString() && value.toString().isEmpty()) {
        *error = QStringLiteral("transaction: empty");
        return {};
    }
    // The limit counts bytes of the text as written, quotes and escapes included, so a string
    // transaction has at most 126 bytes between its quotes.
    if (text.size() > kMaxTransactionChars) {
        *error = QStringLiteral("transaction: %1 characters, more than %2")
                     .arg(text.size())
                     .arg(kMaxTransactionChars);
        return {};
    }
    return text;
}

}  // namespace

QString quoted(const QString& text) {
    if (text.size() <= kMaxQuotedChars) return u'"' + text + u'"';
    return QStringLiteral("\"%1...\" (%2 characters)")
        .arg(text.left(kMaxQuotedChars))
        .arg(text.size());
}

QString withShortQuotes(QString message, const QStringList& words) {
    for (const QString& word : words)
        if (word.size() > kMaxQuotedChars) {
            // The quoted form is replaced first, so a word already in quotes does not get a second
            // pair. The cut text no longer holds the whole word, so the bare replace that follows
            // does not touch it again.
            message.replace(u'"' + word + u'"', quoted(word));
            message.replace(word, quoted(word));
        }
    return message;
}

RemoteRequest parseRequest(QByteArrayView payload) {
    RemoteRequest r;
    const QJsonObject o = objectOf(payload, &r.error);
    if (!r.ok()) return r;
    const QList<Member> members = membersOf(payload);
    const QJsonValue transaction = o.value(QLatin1String("transaction"));
    // The raw text comes from the written members and the type from the parsed value; both go to
    // transactionText.
    for (const Member& m : members)
        if (m.key == QLatin1String("transaction") && !transaction.isUndefined())
            r.transaction = transactionText(m.value, transaction, &r.error);
    if (r.transaction.isEmpty()) r.transaction = "null";
    // A missing or refused transaction is answered as null, and a refused one ends the reading
    // here, before any other key.
    if (!r.ok()) return r;
    if (const QString stray = strayKey(members); !stray.isEmpty()) {
        r.error = stray;
        return r;
    }
    const QJsonValue bus = o.value(QLatin1String("bus"));
    if (!bus.isUndefined() && !bus.isString()) {
        r.error = QStringLiteral("bus: not a string");
        return r;
    }
    // An absent bus gives an empty string, which RequestRouter::check takes to mean the only bus.
    r.bus = bus.toString();
    const QJsonValue addressValue = o.value(QLatin1String("address"));
    const auto address = wholeNumber(addressValue, link::kMinAddress, link::kMaxAddress);
    if (!address) {
        // A missing address and one that is out of range, fractional or not a number get different
        // messages.
        r.error = addressValue.isUndefined() ? QStringLiteral("address: missing")
                                             : QStringLiteral("address: not a number from %1 to %2")
                                                   .arg(link::kMinAddress)
                                                   .arg(link::kMaxAddress);
        return r;
    }
    r.address = int(*address);
    const QJsonValue command = o.value(QLatin1String("command"));
    if (!command.isString() || command.toString().isEmpty()) {
        r.error = command.isUndefined() ? QStringLiteral("command: missing")
                                        : QStringLiteral("command: not a command's name");
        return r;
    }
    // The command is the first word and the arguments follow it, as on the command line.
    r.words << command.toString();
    const QJsonValue args = o.value(QLatin1String("args"));
    if (!args.isUndefined() && !args.isArray()) {
        r.error = QStringLiteral("args: not an array");
        return r;
    }
    const QJsonValue expires = o.value(QLatin1String("expires"));
    if (!expires.isUndefined()) {
        // With -1 as the fallback, a value that is not a number also falls outside the accepted
        // range.
        const double seconds = expires.toDouble(-1);
        // At least a millisecond: a shorter wait would be the default's 0.
        if (!expires.isDouble() || !(seconds >= 0.001 && seconds <= kMaxExpiresSeconds)) {
            r.error = QStringLiteral("expires: not a number of seconds above 0 and up to %1")
                          .arg(kMaxExpiresSeconds);
            return r;
        }
        // Rounds to the nearest millisecond: 1.5 s gives 1500 and 0.0014 s gives 1.
        r.expiresMs = qint64(std::llround(seconds * 1000));
    }
    // A missing args becomes an empty array, so the command alone makes up the words.
    const QJsonArray list = args.toArray();
    for (qsizetype i = 0; i < list.size(); ++i) {
        const QJsonValue a = list[i];
        if (a.isString() && a.toString().size() > link::kMaxPayload) {
            // No argument is longer than a frame holds.
            r.error = QStringLiteral("args[%1]: %2 is longer than any argument")
                          .arg(i)
                          .arg(quoted(a.toString()));
            return r;
        }
        if (a.isString()) {
            r.words << a.toString();
        } else if (const auto n = wholeNumber(a, -1000000000000LL, 1000000000000LL)) {
            r.words << QString::number(*n);
        } else {
            r.error = QStringLiteral("args[%1]: not a string or a whole number").arg(i);
            return r;
        }
    }
    // Reported last, after every other field has been read, so the refusal still carries the
    // address and command.
    if (transaction.isUndefined())
        r.error = QStringLiteral(
            "transaction: missing; a request needs one (a string or a whole number) to name its "
            "answer");
    return r;
}

Decision parseDecision(QByteArrayView payload) {
    Decision d;
    const QJsonObject o = objectOf(payload, &d.error);
    if (!d.ok()) return d;
    // 2^53 is the largest integer a double holds exactly, so any accepted seq is the integer that
    // was sent.
    const auto seq = wholeNumber(o.value(QLatin1String("seq")), 1, (qint64(1) << 53));
    if (!seq) {
        d.error = QStringLiteral("seq: not a positive whole number");
        return d;
    }
    d.seq = *seq;
    const QJsonValue answer = o.value(QLatin1String("answer"));
    // The pattern anchors only the start; the text after the fourteen digits is left to the
    // field's own check below.
    static const QRegularExpression head(QStringLiteral("^[+-][0-9]{14}"));
    if (!answer.isString() || !head.match(answer.toString()).hasMatch()) {
        d.error = QStringLiteral("answer: not \"+\" or \"-\", 14 digits, then the text");
        return d;
    }
    // The answer command's first field supplies the width limit, the argument check and the
    // encoding used below.
    const protocol::Field& field = protocol::commandByCode(protocol::code::kAnswer)->fields.front();
    if (answer.toString().size() > field.maxWidth) {
        d.error = QStringLiteral("answer: %1 characters, more than %2")
                      .arg(answer.toString().size())
                      .arg(field.maxWidth);
        return d;
    }
    const QString why = protocol::checkArgument(field, answer.toString());
    if (!why.isEmpty()) {
        d.error = withShortQuotes(
            QStringLiteral("answer: argument \"%1\": %2").arg(QLatin1StringView(field.name), why),
            {answer.toString()});
        return d;
    }
    d.record = protocol::encodeField(field, answer.toString()).bytes;
    return d;
}

Since parseSince(const QString& text) {
    Since s;
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,18}$"));
    if (digits.match(text).hasMatch()) {
        // A seq names the first item wanted, while afterSeq excludes its value: "5" gives 4, and
        // "0" or "1" give 0. At most 18 digits fit in a qint64, so toLongLong cannot overflow.
        s.afterSeq = qMax<qint64>(0, text.toLongLong() - 1);  // from that seq on
        return s;
    }
    const QDateTime time = QDateTime::fromString(text, Qt::ISODateWithMs);
    // A time without an offset reads as local time and is refused, so the same text means the same
    // instant on any host.
    if (!time.isValid() || time.timeSpec() == Qt::LocalTime) {
        s.error = QStringLiteral(
                      "--since: \"%1\" is neither a seq nor an RFC 3339 time with an "
                      "offset (2026-05-01T12:00:00Z)")
                      .arg(text);
        return s;
    }
    s.sinceMs = time.toMSecsSinceEpoch();
    return s;
}

}  // namespace korvel::gateway
