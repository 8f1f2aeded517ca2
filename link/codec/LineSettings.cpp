/*
 * Holds the fixed list of terminal speeds and parses the "speed,parity,data bits,stop bits" line
 * text into LineSettings. Every field is trimmed and checked, and any failure returns nothing.
 */
#include "link/codec/LineSettings.h"

#include <QStringList>

namespace korvel::link {

const QList<int>& terminalSpeeds() {
    static const QList<int> speeds = {9600, 19200, 38400, 57600, 115200};
    return speeds;
}

QString terminalSpeedText(const QString& last) {
    QStringList texts;
    for (int speed : terminalSpeeds()) texts << QString::number(speed);
    const QString tail = texts.takeLast();
    // With last " or " this gives "9600, 19200, 38400, 57600 or 115200"; the default ", " joins
    // all five with commas.
    return texts.join(QStringLiteral(", ")) + last + tail;
}

std::optional<LineSettings> parseLineSettings(const QString& text) {
    const QStringList parts = text.split(u',');
    // Exactly four fields are needed, so a trailing comma, which makes a fifth empty field, is
    // refused.
    if (parts.size() != 4) return std::nullopt;
    LineSettings s;
    bool ok = false;
    s.baud = parts[0].trimmed().toInt(&ok);
    if (!ok || s.baud <= 0) return std::nullopt;
    // Upper-casing lets "n" and "N" both mean no parity.
    const QString parity = parts[1].trimmed().toUpper();
    if (parity == u"N")
        s.parity = LineSettings::Parity::None;
    else if (parity == u"E")
        s.parity = LineSettings::Parity::Even;
    else if (parity == u"O")
        s.parity = LineSettings::Parity::Odd;
    else if (parity == u"M")
        s.parity = LineSettings::Parity::Mark;
    else if (parity == u"S")
        s.parity = LineSettings::Parity::Space;
    else
        return std::nullopt;
    s.dataBits = parts[2].trimmed().toInt(&ok);
    if (!ok || s.dataBits < 5 || s.dataBits > 8) return std::nullopt;
    // Stop bits are matched as exact text after trimming, so "1.0" is refused.
    const QString stop = parts[3].trimmed();
    if (stop == u"1")
        s.stopBits = LineSettings::StopBits::One;
    else if (stop == u"1.5")
        s.stopBits = LineSettings::StopBits::OneAndHalf;
    else if (stop == u"2")
        s.stopBits = LineSettings::StopBits::Two;
    else
        return std::nullopt;
    return s;
}

}  // namespace korvel::link
