// What the simulator puts on the line for terminals at the wrong speed or sharing an address.
// Resampling at the sender's own speed gives the bytes back, and never more bytes than the
// receiver's bit times allow; replies of several terminals at one address, overlapped, are
// never a reply the console takes. Input: byte 0 and 1 pick the two speeds, byte 2 the number
// of terminals (2..4), the rest is split into their reply payloads.
#include <QByteArray>
#include <QList>

#include "fuzz/FuzzCheck.h"
#include "link/codec/FrameCodec.h"
#include "link/codec/ReplyValidator.h"
#include "sim/LineSignal.h"

using namespace korvel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) return 0;
    const auto& speeds = sim::terminalSpeeds();
    const int from = speeds[data[0] % speeds.size()], to = speeds[data[1] % speeds.size()];
    const QByteArray rest(reinterpret_cast<const char*>(data) + 3, qsizetype(size - 3));

    const QByteArray same = sim::resample(rest, from, from);
    KORVEL_FUZZ_CHECK(same == rest);
    const QByteArray heard = sim::resample(rest, from, to);
    // Each byte heard takes at least nine and a half of the receiver's bit times.
    KORVEL_FUZZ_CHECK(heard.size() <= rest.size() * 10 * qint64(to) / (9 * qint64(from)) + 1);
    KORVEL_FUZZ_CHECK(heard == sim::resample(rest, from, to));

    const int terminals = 2 + data[2] % 3;
    const qsizetype share = rest.size() / terminals;
    QList<QByteArray> frames;
    for (int i = 0; i < terminals; ++i) {
        const QByteArray payload = rest.mid(i * share, share).left(link::kMaxPayload);
        frames << link::composeReply(150, payload.isEmpty() ? QByteArray("o") : payload);
    }
    const QByteArray line = sim::overlap(frames);
    KORVEL_FUZZ_CHECK(line.startsWith("\x02\x02"));
    const link::ReplyVerdict v = link::validateReply(line, 150);
    KORVEL_FUZZ_CHECK(v.final && v.resultCode != link::ResultOk);
    return 0;
}
