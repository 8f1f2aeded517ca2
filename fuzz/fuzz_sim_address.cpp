// korvel-sim's --address values ("N" or "N@BAUD") over arbitrary text: a value either names a
// bus address and one of the terminal's speeds, and reads the same again once written back, or
// is refused with a message. Input: the value as UTF-8.
#include <QString>

#include "fuzz/FuzzCheck.h"
#include "link/codec/FrameCodec.h"
#include "sim/AddressOption.h"
#include "sim/LineSignal.h"

using namespace korvel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    QString error;
    const auto option = sim::parseAddressOption(text, &error);
    if (!option) {
        KORVEL_FUZZ_CHECK(error.startsWith(QLatin1String("bad ")));
        return 0;
    }
    KORVEL_FUZZ_CHECK(error.isEmpty());
    KORVEL_FUZZ_CHECK(link::isBusAddress(option->address));
    KORVEL_FUZZ_CHECK(!option->baud || sim::terminalSpeeds().contains(*option->baud));
    QString written = QString::number(option->address);
    if (option->baud) written += '@' + QString::number(*option->baud);
    KORVEL_FUZZ_CHECK(sim::parseAddressOption(written, &error) == option);
    return 0;
}
