/*
 * Turns a port error number into words, and prefers a RuntimeError's own detail text when it
 * carries one.
 */
#include "link/port/PortErrorText.h"

#include "link/port/RuntimeError.h"

namespace korvel::link {

QString portErrorText(int number) {
    switch (number) {
        case PortNumberInvalid:
            return QStringLiteral("no such device");
        case PortUnavailable:
            return QStringLiteral("cannot be opened (busy, or no permission)");
        case PortSettingsRejected:
            return QStringLiteral("the line settings were refused");
        case PortNotOpen:
        // A port that is not open shares the failed-device wording.
        case PortIoError:
            return QStringLiteral("the device failed or vanished");
        default:
            return QStringLiteral("error %1").arg(number);
    }
}

QString portErrorWords(const RuntimeError& error) {
    const QString detail = QString::fromStdString(error.what());
    // When what() is just the number in decimal digits, the fixed words for that number are
    // returned; any other what() text is returned as it stands.
    return detail == QString::number(error.number()) ? portErrorText(error.number()) : detail;
}

}  // namespace korvel::link
