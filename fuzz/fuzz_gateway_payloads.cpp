// The MQTT payloads the gateway reads: requests and decisions, retained discovery configs and
// list summaries' topics, and export's --since. A good request names a transaction, an address
// on the bus and a command; a good decision carries an answer record with its sign and fourteen
// digits; no message quotes more than a short part; a config is only ever the gateway's own when it
// is a JSON object. And what terminals say of their clocks: a read-clock reply and the terminal
// time at the start of a log record.
#include <QJsonArray>
#include <QJsonDocument>
#include <QTimeZone>

#include "fuzz/FuzzCheck.h"
#include "gateway/ClockJudge.h"
#include "gateway/DiscoveryMessages.h"
#include "gateway/ListTopic.h"
#include "gateway/RemoteInput.h"
#include "gateway/ResponseJson.h"
#include "link/codec/FrameCodec.h"

using namespace korvel::gateway;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const RemoteRequest r = parseRequest(bytes);
    if (r.ok()) {
        KORVEL_FUZZ_CHECK(r.address >= 5 && r.address <= 254);
        KORVEL_FUZZ_CHECK(!r.words.isEmpty() && !r.words.first().isEmpty());
        KORVEL_FUZZ_CHECK(r.expiresMs >= 0 && r.expiresMs <= kMaxExpiresSeconds * 1000LL);
    }
    // The transaction is echoed as written: JSON text of a string or a whole number, or null.
    const QJsonValue transaction = QJsonDocument::fromJson("[" + r.transaction + "]").array().at(0);
    KORVEL_FUZZ_CHECK(transaction.isString() || transaction.isDouble() || transaction.isNull());
    KORVEL_FUZZ_CHECK(!r.ok() || !transaction.isNull());
    KORVEL_FUZZ_CHECK(r.transaction.size() <= kMaxTransactionChars);
    KORVEL_FUZZ_CHECK(QJsonDocument::fromJson(responseJson(r.transaction, {})).isObject());
    // A message quotes a short part of what came.
    KORVEL_FUZZ_CHECK(r.error.size() <= 4 * kMaxQuotedChars + 200);
    const Decision d = parseDecision(bytes);
    // An answer as long as a frame holds, each character written \xNN at worst.
    KORVEL_FUZZ_CHECK(d.error.size() <= 4 * korvel::link::kMaxPayload + 200);
    if (d.ok()) {
        KORVEL_FUZZ_CHECK(d.seq > 0);
        KORVEL_FUZZ_CHECK(d.record.size() >= 15 && (d.record[0] == '+' || d.record[0] == '-'));
    }
    if (isOwnDiscovery(QStringLiteral("gw"), bytes))
        KORVEL_FUZZ_CHECK(QJsonDocument::fromJson(bytes).isObject());
    // A retained topic taken for one of the gateway's list summaries has their five levels.
    if (isListTopic(QStringLiteral("gw"), bytes))
        KORVEL_FUZZ_CHECK(bytes.startsWith("korvel/gw/") && bytes.count('/') == 4 &&
                          (bytes.endsWith("/cards") || bytes.endsWith("/meals")));
    const Since s = parseSince(QString::fromUtf8(bytes));
    KORVEL_FUZZ_CHECK(!s.error.isEmpty() || s.afterSeq >= 0);
    static const QTimeZone zone("Europe/Berlin");
    constexpr qint64 kNowMs = 1774746060000;  // 2026-03-29 01:01 UTC, just after a change
    const ClockJudgement j = judgeClock(kNowMs, zone, bytes, 30);
    KORVEL_FUZZ_CHECK(j.readable == parseClockText(bytes).has_value());
    KORVEL_FUZZ_CHECK(j.readable || (j.driftS == 0 && j.action == ClockAction::Correct));
    KORVEL_FUZZ_CHECK(!j.readable || qAbs(j.driftS) < 101LL * 366 * 24 * 3600);
    const auto suspect = recordClockSuspect(bytes, kNowMs, zone);
    KORVEL_FUZZ_CHECK(!suspect || *suspect == u"future" || *suspect == u"past" ||
                      *suspect == u"unreadable");
    return 0;
}
