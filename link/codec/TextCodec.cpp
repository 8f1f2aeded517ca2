#include "link/codec/TextCodec.h"

#include <QStringDecoder>
#include <QStringEncoder>
#include <array>

namespace korvel::link {

QByteArray toWire(const QString& text) {
    QStringEncoder encoder("windows-1254");
    QByteArray whole = encoder.encode(text);
    if (!encoder.hasError() && whole.size() == text.size()) return whole;
    QByteArray out;
    out.reserve(text.size());
    // Encode character by character so that an unmappable one costs exactly one byte.
    for (qsizetype i = 0; i < text.size(); ++i) {
        const qsizetype n =
            text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate() ? 2
                                                                                             : 1;
        QStringEncoder one("windows-1254");
        const QByteArray b = one.encode(QStringView(text).sliced(i, n));
        out.append(one.hasError() || b.size() != 1 ? QByteArray("?") : b);
        i += n - 1;
    }
    return out;
}

// The code page maps every byte to one character of its own, whatever comes before or after it:
// decoding is a look-up in a table the converter fills once, instead of a converter made for
// every text (making one costs more than decoding a record).
QString fromWire(QByteArrayView bytes) {
    static const auto table = [] {
        std::array<char16_t, 256> t{};
        for (int b = 0; b < 256; ++b) {
            QStringDecoder decoder("windows-1254");
            const QString c = decoder.decode(QByteArrayView(QByteArray(1, char(b))));
            t[b] = c.size() == 1 ? c[0].unicode() : u'\uFFFD';
        }
        return t;
    }();
    QString text(bytes.size(), Qt::Uninitialized);
    char16_t* out = reinterpret_cast<char16_t*>(text.data());
    for (const char c : bytes) *out++ = table[uchar(c)];
    return text;
}

}  // namespace korvel::link
