/*
 * Turns a reply's raw bytes into display text for its command. A reply that does not parse for its
 * command, and any unknown command, yields nothing.
 */
#include "cli/ReplyDecoder.h"

#include <QDateTime>
#include <algorithm>

namespace korvel::cli {

namespace {

bool allDigits(const QByteArray& data) {
    return !data.isEmpty() &&
           std::all_of(data.begin(), data.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<Decoded> clock(const QByteArray& data) {
    // There are two digits per field: hour, minute, second, a skipped pair, day, month, and the
    // year after 2000. For example, "10304503280812" gives 2012-08-28T10:30:45.
    if (data.size() != 14 || !allDigits(data)) return std::nullopt;
    auto part = [&](int at) { return data.mid(at, 2).toInt(); };
    const QTime time(part(0), part(2), part(4));
    const QDate date(2000 + part(12), part(10), part(8));
    if (!time.isValid() || !date.isValid()) return std::nullopt;
    return Decoded{QDateTime(date, time).toString(Qt::ISODate), false};
}

}  // namespace

std::optional<Decoded> decodeReply(const QString& command, const QByteArray& data) {
    if (command == QLatin1String("check")) return Decoded{QStringLiteral("ok"), false};
    if (command == QLatin1String("read-clock")) return clock(data);
    if (command == QLatin1String("card-count") || command == QLatin1String("log-count")) {
        // Nine digits at most keeps toInt within the range of int.
        if (!allDigits(data) || data.size() > 9) return std::nullopt;
        return Decoded{QString::number(data.toInt()), true};
    }
    return std::nullopt;
}

}  // namespace korvel::cli
