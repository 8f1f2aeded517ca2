// Field texts to wire bytes and back: every byte string survives a trip through text, and any
// text becomes one byte per character, each byte either the character itself in the code page
// or '?'. Input: the bytes as wire bytes, as UTF-8 text and as UTF-16 text (lone surrogates
// included).
#include <QString>

#include "fuzz/FuzzCheck.h"
#include "link/codec/TextCodec.h"

using namespace korvel::link;

namespace {

void checkText(const QString& text) {
    const QByteArray wire = toWire(text);
    qsizetype at = 0;
    for (qsizetype i = 0; i < text.size(); ++i, ++at) {
        const bool pair =
            text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate();
        KORVEL_FUZZ_CHECK(at < wire.size());
        const QString back = fromWire(wire.sliced(at, 1));
        KORVEL_FUZZ_CHECK(wire[at] == '?' || (!pair && back == text[i]));
        if (pair) ++i;
    }
    KORVEL_FUZZ_CHECK(at == wire.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArrayView bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    KORVEL_FUZZ_CHECK(toWire(fromWire(bytes)) == bytes);
    checkText(QString::fromUtf8(bytes));
    checkText(korvel::fuzz::utf16Text(data, size));
    return 0;
}
