// The MQTT payloads the gateway reads: requests and decisions, retained discovery configs, and
// export's --since. A good request names an address on the bus and a command; a good decision
// carries an answer record with its sign and fourteen digits; a config is only ever the
// gateway's own when it is a JSON object.
#include <QJsonDocument>

#include "fuzz/FuzzCheck.h"
#include "gateway/DiscoveryMessages.h"
#include "gateway/RemoteInput.h"

using namespace korvel::gateway;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const RemoteRequest r = parseRequest(bytes);
    if (r.ok()) {
        KORVEL_FUZZ_CHECK(r.address >= 5 && r.address <= 254);
        KORVEL_FUZZ_CHECK(!r.words.isEmpty() && !r.words.first().isEmpty());
        KORVEL_FUZZ_CHECK(r.expiresMs >= 0 && r.expiresMs <= kMaxExpiresSeconds * 1000LL);
    }
    KORVEL_FUZZ_CHECK(r.transaction.isString() || r.transaction.isDouble() ||
                      r.transaction.isNull());
    const Decision d = parseDecision(bytes);
    if (d.ok()) {
        KORVEL_FUZZ_CHECK(d.seq > 0);
        KORVEL_FUZZ_CHECK(d.record.size() >= 15 && (d.record[0] == '+' || d.record[0] == '-'));
    }
    if (isOwnDiscovery(QStringLiteral("gw"), bytes))
        KORVEL_FUZZ_CHECK(QJsonDocument::fromJson(bytes).isObject());
    const Since s = parseSince(QString::fromUtf8(bytes));
    KORVEL_FUZZ_CHECK(!s.error.isEmpty() || s.afterSeq >= 0);
    return 0;
}
