#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <optional>

#include "link/engine/Request.h"
#include "protocol/ReplyDecoder.h"
#include "protocol/RequestPlan.h"
#include "protocol/Verdict.h"

namespace korvel::protocol {

// What one request did: what `korvel` prints in every format and the gateway answers over MQTT.
struct RequestRecord {
    qint64 timeMs = 0;  // when it was sent, ms since the Unix epoch
    QString port;
    int address = 0;
    QString command;
    int code = 0;
    QString outcome;  // ok, refused, timeout, no-start, wrong-address, bad-address-byte, bad-frame
    int resultCode = 0;  // 1000 valid reply, 2000..2004 link failures, 0 no reply awaited
    int tag = -1;        // the reply's first byte, -1 without a reply
    QByteArray data;     // the reply after its tag
    double rttMs = 0;
    std::optional<Decoded> decoded;
    int row = 0;  // an import's CSV line, 0 for other requests
    QString key;  // an import row's key
    bool accepted() const { return outcome == QLatin1String("ok"); }
    // The fields as every output writes them: the time in RFC 3339 UTC with milliseconds, the
    // tag as its character (empty without a reply), the round trip in ms with three decimals.
    QString timeText() const;
    QString tagText() const;
    QString rttText() const;
};

// The outcome name of a judged request: verdictName's, with a request that awaited no reply
// counted "ok".
QString outcomeName(Verdict verdict, int resultCode);

// The record of `plan`, sent as `sent` on `port`, that ended in `outcome`: judged by the plan's
// vocabulary row, its reply decoded when accepted. Pure.
RequestRecord recordOf(const PlannedRequest& plan, const link::Request& sent,
                       const link::Outcome& outcome, const QString& port);

// The record as one JSON object: time, port, address, command, code, outcome, result_code, tag,
// data, data_hex, rtt_ms; row and key for an import's row; decoded when the reply has a meaning.
QJsonObject recordObject(const RequestRecord& record);

}  // namespace korvel::protocol
