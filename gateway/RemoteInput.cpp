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
    if (!v.isDouble()) return std::nullopt;
    const double d = v.toDouble();
    // The range first: converting a double outside it to an integer is undefined.
    if (!(d >= double(low) && d <= double(high)) || std::trunc(d) != d) return std::nullopt;
    return qint64(d);
}

QJsonObject objectOf(QByteArrayView payload, QString* error) {
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(payload.toByteArray(), &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        *error = QStringLiteral("not JSON: ") + parseError.errorString();
        return {};
    }
    if (!doc.isObject()) *error = QStringLiteral("not a JSON object");
    return doc.object();
}

}  // namespace

RemoteRequest parseRequest(QByteArrayView payload) {
    RemoteRequest r;
    const QJsonObject o = objectOf(payload, &r.error);
    if (!r.ok()) return r;
    r.transaction = o.value(QLatin1String("transaction"));
    if (r.transaction.isUndefined()) r.transaction = QJsonValue::Null;
    if (!r.transaction.isString() && !r.transaction.isDouble() && !r.transaction.isNull()) {
        r.transaction = QJsonValue::Null;
        r.error = QStringLiteral("transaction: not a string or a number");
        return r;
    }
    const QJsonValue bus = o.value(QLatin1String("bus"));
    if (!bus.isUndefined() && !bus.isString()) {
        r.error = QStringLiteral("bus: not a string");
        return r;
    }
    r.bus = bus.toString();
    const auto address =
        wholeNumber(o.value(QLatin1String("address")), link::kMinAddress, link::kMaxAddress);
    if (!address) {
        r.error = QStringLiteral("address: not a number from %1 to %2")
                      .arg(link::kMinAddress)
                      .arg(link::kMaxAddress);
        return r;
    }
    r.address = int(*address);
    const QJsonValue command = o.value(QLatin1String("command"));
    if (!command.isString() || command.toString().isEmpty()) {
        r.error = QStringLiteral("command: missing or not a string");
        return r;
    }
    r.words << command.toString();
    const QJsonValue args = o.value(QLatin1String("args"));
    if (!args.isUndefined() && !args.isArray()) {
        r.error = QStringLiteral("args: not an array");
        return r;
    }
    const QJsonValue expires = o.value(QLatin1String("expires"));
    if (!expires.isUndefined()) {
        const double seconds = expires.toDouble(-1);
        // At least a millisecond: a shorter wait would be the default's 0.
        if (!expires.isDouble() || !(seconds >= 0.001 && seconds <= kMaxExpiresSeconds)) {
            r.error = QStringLiteral("expires: not a number of seconds above 0 and up to %1")
                          .arg(kMaxExpiresSeconds);
            return r;
        }
        r.expiresMs = qint64(std::llround(seconds * 1000));
    }
    const QJsonArray list = args.toArray();
    for (qsizetype i = 0; i < list.size(); ++i) {
        const QJsonValue a = list[i];
        if (a.isString()) {
            r.words << a.toString();
        } else if (const auto n = wholeNumber(a, -1000000000000LL, 1000000000000LL)) {
            r.words << QString::number(*n);
        } else {
            r.error = QStringLiteral("args[%1]: not a string or a whole number").arg(i);
            return r;
        }
    }
    return r;
}

Decision parseDecision(QByteArrayView payload) {
    Decision d;
    const QJsonObject o = objectOf(payload, &d.error);
    if (!d.ok()) return d;
    const auto seq = wholeNumber(o.value(QLatin1String("seq")), 1, (qint64(1) << 53));
    if (!seq) {
        d.error = QStringLiteral("seq: not a positive whole number");
        return d;
    }
    d.seq = *seq;
    const QJsonValue answer = o.value(QLatin1String("answer"));
    static const QRegularExpression head(QStringLiteral("^[+-][0-9]{14}"));
    if (!answer.isString() || !head.match(answer.toString()).hasMatch()) {
        d.error = QStringLiteral("answer: not \"+\" or \"-\", 14 digits, then the text");
        return d;
    }
    const protocol::Field& field = protocol::commandByCode(protocol::code::kAnswer)->fields.front();
    const QString why = protocol::checkArgument(field, answer.toString());
    if (!why.isEmpty()) {
        d.error =
            QStringLiteral("answer: argument \"%1\": %2").arg(QLatin1StringView(field.name), why);
        return d;
    }
    d.record = protocol::encodeField(field, answer.toString()).bytes;
    return d;
}

Since parseSince(const QString& text) {
    Since s;
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,18}$"));
    if (digits.match(text).hasMatch()) {
        s.afterSeq = qMax<qint64>(0, text.toLongLong() - 1);  // from that seq on
        return s;
    }
    const QDateTime time = QDateTime::fromString(text, Qt::ISODateWithMs);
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
