/*
 * Gives an accepted reply a meaning, chosen by the command's name. Each decoder returns nothing
 * when the data does not read as that command's reply, so a caller shows no decoded value rather
 * than a wrong one. Poll replies reuse decodePoll and pollKindName, so their names match the
 * terminal protocol code.
 */
#include "protocol/ReplyDecoder.h"

#include <QDateTime>
#include <algorithm>

#include "link/codec/TextCodec.h"
#include "protocol/PollReply.h"

namespace korvel::protocol {

namespace {

bool allDigits(const QByteArray& data) {
    // Empty data is not counted as digits, so an empty count or clock is refused.
    return !data.isEmpty() &&
           std::all_of(data.begin(), data.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The layout is HHMMSSWWDDMMYY. The weekday at offset 6 is never read, and years fall in
// 2000..2099. For example "10304502280812" gives "2012-08-28T10:30:45".
std::optional<Decoded> clock(const QByteArray& data) {
    if (data.size() != 14 || !allDigits(data)) return std::nullopt;
    auto part = [&](int at) { return data.mid(at, 2).toInt(); };
    const QTime time(part(0), part(2), part(4));
    const QDate date(2000 + part(12), part(10), part(8));
    if (!time.isValid() || !date.isValid()) return std::nullopt;
    return Decoded{QDateTime(date, time).toString(Qt::ISODate), false, {}};
}

std::optional<Decoded> poll(int tag, const QByteArray& data) {
    // The tag goes back in front so decodePoll sees the reply laid out as sent. With tag 'b',
    // "01136ACB68E6" gives "card 136ACB68E6".
    const PollEvent e = decodePoll(QByteArray(1, char(tag)) + data);
    if (e.kind == PollEventKind::Unknown) return std::nullopt;
    const QString body = link::fromWire(e.body);
    const QString kind = QString::fromLatin1(pollKindName(e.kind));
    return Decoded{body.isEmpty() ? kind : kind + u' ' + body, false, {}};
}

std::optional<Decoded> value(const QByteArray& data) {
    bool ok = false;
    const quint32 bits = data.toUInt(&ok, 16);
    if (data.size() != 8 || !ok) return std::nullopt;
    // The cast reads the top bit as a sign, so "FFFFFFFE" gives -2 and is shown as "FFFFFFFE
    // (-2)".
    const QString decimal = QString::number(qint32(bits));
    return Decoded{decimal, true,
                   QStringLiteral("%1 (%2)").arg(QString::fromLatin1(data), decimal)};
}

}  // namespace

std::optional<Decoded> decodeReply(const QString& command, int tag, const QByteArray& data) {
    if (command == QLatin1String("poll")) return poll(tag, data);
    if (command == QLatin1String("read-value")) return value(data);
    // Any accepted reply to check means "ok"; its data is not looked at.
    if (command == QLatin1String("check")) return Decoded{QStringLiteral("ok"), false, {}};
    if (command == QLatin1String("read-clock")) return clock(data);
    if (command == QLatin1String("card-count") || command == QLatin1String("log-count")) {
        // At most nine digits (999999999) always fits in an int, so toInt cannot overflow.
        if (!allDigits(data) || data.size() > 9) return std::nullopt;
        return Decoded{QString::number(data.toInt()), true, {}};
    }
    return std::nullopt;
}

}  // namespace korvel::protocol
