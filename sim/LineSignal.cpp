#include "sim/LineSignal.h"

#include <QtGlobal>

namespace korvel::sim {

std::optional<int> speedOfSetting(QByteArrayView setting) {
    if (setting.size() != 1 || setting[0] < '1' || setting[0] > '5') return std::nullopt;
    return terminalSpeeds().at(setting[0] - '1');
}

std::optional<QByteArray> settingOfSpeed(int baud) {
    const qsizetype i = terminalSpeeds().indexOf(baud);
    if (i < 0) return std::nullopt;
    return QByteArray(1, char('1' + i));
}

namespace {

// The sender's line level at a time counted in ticks of 1 / (fromBaud * toBaud) seconds, so
// that both bit times are whole numbers of ticks: idle high, then per byte a low start bit,
// eight data bits (least significant first) and a high stop bit.
struct SentSignal {
    QByteArrayView bytes;
    qint64 bitTicks;

    qint64 end() const { return bytes.size() * 10 * bitTicks; }
    int level(qint64 t) const {
        if (t < 0 || t >= end()) return 1;
        const qint64 byte = t / (10 * bitTicks), bit = t % (10 * bitTicks) / bitTicks;
        if (bit == 0) return 0;
        if (bit == 9) return 1;
        return (quint8(bytes[byte]) >> (bit - 1)) & 1;
    }
    // The first time at or after t when the line is low, or -1.
    qint64 nextLow(qint64 t) const {
        if (level(t) == 0) return t;
        for (qint64 b = (t / bitTicks + 1) * bitTicks; b < end(); b += bitTicks)
            if (level(b) == 0) return b;
        return -1;
    }
};

}  // namespace

QByteArray resample(QByteArrayView bytes, int fromBaud, int toBaud) {
    const SentSignal sent{bytes, qint64(toBaud)};
    const qint64 bit = fromBaud, half = qMax<qint64>(1, bit / 2);
    QByteArray out;
    for (qint64 t = 0; t < sent.end();) {
        const qint64 start = sent.nextLow(t);
        if (start < 0) break;
        if (sent.level(start + half) != 0) {  // too short for a start bit
            t = start + half;
            continue;
        }
        int value = 0;
        for (int k = 1; k <= 8; ++k) value |= sent.level(start + k * bit + half) << (k - 1);
        out.append(char(value));
        t = start + 9 * bit + half;  // the stop bit's sample; a framing error keeps the byte
    }
    return out;
}

QByteArray overlap(const QList<QByteArray>& frames) {
    QByteArray out;
    qsizetype longest = 0;
    for (const QByteArray& f : frames) longest = qMax(longest, f.size());
    for (qsizetype i = 0; i < longest; ++i)
        for (const QByteArray& f : frames)
            if (i < f.size()) out.append(f[i]);
    return out;
}

}  // namespace korvel::sim
