/*
 * Parses a terminal's command-line option, "N" or "N@BAUD", with one regular expression, then
 * checks the address against the bus range and the speed against the terminal speeds.
 */
#include "sim/AddressOption.h"

#include <QRegularExpression>

#include "link/codec/FrameCodec.h"
#include "sim/LineSignal.h"

namespace korvel::sim {

std::optional<AddressOption> parseAddressOption(const QString& text, QString* error) {
    static const QRegularExpression form("^(\\d{1,3})(?:@(\\d{1,6}))?$");
    const QRegularExpressionMatch m = form.match(text);
    // A text that fails to match gives 0, which the bus-address check rejects, so malformed text
    // and a bad number share one error.
    const int address = m.hasMatch() ? m.captured(1).toInt() : 0;
    if (!link::isBusAddress(address)) {
        *error = QStringLiteral("bad address %1: N or N@BAUD, N in 5..254").arg(text);
        return std::nullopt;
    }
    AddressOption option{address, std::nullopt};
    if (m.hasCaptured(2)) {
        option.baud = m.captured(2).toInt();
        if (!settingOfSpeed(*option.baud)) {
            *error =
                QStringLiteral("bad speed in %1: 9600, 19200, 38400, 57600 or 115200").arg(text);
            return std::nullopt;
        }
    }
    return option;
}

}  // namespace korvel::sim
