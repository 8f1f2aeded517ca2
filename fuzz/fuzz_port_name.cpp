// Network port names from the command line: any text is refused with a message naming it or
// parsed into a name whose canonical text parses back to the same name. Input: UTF-8 text.
#include <QString>

#include "fuzz/FuzzCheck.h"
#include "link/codec/NetPortName.h"

using namespace korvel::link;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    for (const bool anyPort : {false, true}) {
        QString error;
        const auto name = parseNetPortName(text, &error, anyPort);
        if (!name) {
            KORVEL_FUZZ_CHECK(error.contains(text));
            continue;
        }
        KORVEL_FUZZ_CHECK(!name->host.isEmpty());
        KORVEL_FUZZ_CHECK(anyPort || name->port > 0);
        KORVEL_FUZZ_CHECK(looksLikeNetPortName(text));
        const auto again = parseNetPortName(name->text(), nullptr, anyPort);
        KORVEL_FUZZ_CHECK(again && *again == *name);
    }
    return 0;
}
