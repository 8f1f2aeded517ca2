// The simulator's control lines (its stdin and scenario files) over arbitrary text, run on a
// bus of two terminals that is never opened, then polled empty by the host. A line either acts
// or gives one "error: ..." line; whatever the lines queued, every reply the terminals then
// give must fit a frame, and every reply rendered under the faults they set must reach the wire
// as bytes the console can take apart. Input: UTF-8 text, one control line a line.
#include <QString>
#include <QStringList>

#include "fuzz/FuzzCheck.h"
#include "link/codec/FrameCodec.h"
#include "link/codec/ReplyValidator.h"
#include "sim/ControlParser.h"
#include "sim/SimulatorBus.h"

using namespace korvel;

namespace {

constexpr int kMostLines = 64;
constexpr int kMostPolls = 256;

void checkReply(sim::SimulatorBus& bus, int address, const QByteArray& reply) {
    KORVEL_FUZZ_CHECK(!reply.isEmpty() && reply.size() <= link::kMaxPayload);
    const auto chunks = bus.faults().render(quint8(address), reply, bus.faults().take());
    QByteArray wire;
    for (const auto& c : chunks) {
        KORVEL_FUZZ_CHECK(c.delayMs >= 0);
        wire += c.bytes;
    }
    KORVEL_FUZZ_CHECK(wire.size() <= 2 * (link::kMaxPayload + link::kFrameOverhead) + 12);
    if (!wire.isEmpty()) link::validateReply(wire, address);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QStringList lines =
        QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size)).split(u'\n');
    sim::SimulatorBus bus;
    bus.addTerminal(150);
    bus.addTerminal(151);
    for (const QString& line : lines.mid(0, kMostLines)) {
        const sim::ControlResult result = sim::ControlParser::execute(bus, line);
        if (!result.ok) {
            KORVEL_FUZZ_CHECK(result.lines.size() == 1);
            KORVEL_FUZZ_CHECK(result.lines[0].startsWith(QLatin1String("error: ")));
        }
    }
    // The host polls each terminal and acknowledges what it is given until nothing is left.
    for (int address : bus.addresses()) {
        sim::Terminal* t = bus.terminal(address);
        for (int i = 0; i < kMostPolls; ++i) {
            const std::optional<QByteArray> reply = t->handle("\x0B");
            KORVEL_FUZZ_CHECK(reply.has_value());
            checkReply(bus, address, *reply);
            if (*reply == "a") break;
            t->handle("o");
        }
        for (const char* request : {"\x1E", "\x16", "\xF8", "\xF9"}) {
            const std::optional<QByteArray> reply = t->handle(request);
            KORVEL_FUZZ_CHECK(reply.has_value());
            checkReply(bus, address, *reply);
        }
    }
    return 0;
}
