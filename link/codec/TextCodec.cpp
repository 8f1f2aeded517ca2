#include "link/codec/TextCodec.h"

#include <QStringDecoder>
#include <QStringEncoder>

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

QString fromWire(QByteArrayView bytes) {
    QStringDecoder decoder("windows-1254");
    return decoder.decode(bytes);
}

}  // namespace korvel::link
