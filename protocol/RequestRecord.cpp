/*
 * Builds the record of one finished request from its plan, the request sent and the link's
 * outcome, and writes it as JSON. recordOf judges the outcome against the plan's vocabulary row
 * and names it. It decodes the reply only when that name is "ok". The text helpers give the time,
 * tag and round-trip forms that every output shares.
 */
#include "protocol/RequestRecord.h"

#include <QDateTime>
#include <QTimeZone>

#include "link/codec/TextCodec.h"

namespace korvel::protocol {

QString RequestRecord::timeText() const {
    // For example timeMs 0 gives "1970-01-01T00:00:00.000Z".
    return QDateTime::fromMSecsSinceEpoch(timeMs, QTimeZone::utc())
        .toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ"));
}

QString RequestRecord::tagText() const {
    // A tag of -1 gives an empty string; any other byte goes through the same wire text mapping as
    // the data.
    return tag < 0 ? QString() : link::fromWire(QByteArray(1, char(tag)));
}

QString RequestRecord::rttText() const { return QString::number(rttMs, 'f', 3); }

QString outcomeName(Verdict verdict, int resultCode) {
    // A request that awaited no reply ends as Sent and is named as if accepted, so it reads "ok".
    return verdictName(verdict == Verdict::Sent ? Verdict::Accepted : verdict, resultCode);
}

RequestRecord recordOf(const PlannedRequest& plan, const link::Request& sent,
                       const link::Outcome& outcome, const QString& port) {
    RequestRecord rec;
    rec.timeMs = outcome.sentAtMs;
    rec.port = port;
    rec.address = sent.address;
    rec.command = plan.command;
    rec.code = plan.code();
    rec.resultCode = outcome.resultCode;
    rec.tag = outcome.tag();
    rec.data = outcome.data();
    rec.rttMs = outcome.rttMs();
    rec.row = plan.row;
    rec.key = plan.key;
    rec.outcome = outcomeName(judge(plan.known, outcome), outcome.resultCode);
    // Only accepted replies are decoded, so a refusal or timeout never carries a decoded value.
    if (rec.accepted()) rec.decoded = decodeReply(plan.command, rec.tag, rec.data);
    return rec;
}

QJsonObject recordObject(const RequestRecord& r) {
    // rtt_ms is parsed back from rttText, so the JSON number is rounded like the text: 12.34567
    // becomes 12.346.
    QJsonObject o{
        {"time", r.timeText()},
        {"port", r.port},
        {"address", r.address},
        {"command", r.command},
        {"code", r.code},
        {"outcome", r.outcome},
        {"result_code", r.resultCode},
        {"tag", r.tagText()},
        {"data", link::fromWire(r.data)},
        {"data_hex", QString::fromLatin1(r.data.toHex().toUpper())},
        {"rtt_ms", r.rttText().toDouble()},
    };
    // row and key appear only for import rows, which have a CSV line above 0.
    if (r.row > 0) {
        o.insert("row", r.row);
        o.insert("key", r.key);
    }
    // Counts become JSON numbers through toLongLong; other meanings stay strings.
    if (r.decoded)
        o.insert("decoded", r.decoded->number ? QJsonValue(r.decoded->text.toLongLong())
                                              : QJsonValue(r.decoded->text));
    return o;
}

}  // namespace korvel::protocol
