/*
 * Turns the window's port numbers into device names: mappings that addMapping has checked take
 * precedence over the platform default that deviceFor builds, and availablePorts lists the serial
 * ports the system reports.
 */
#include "console/PortMap.h"

#include <QSerialPortInfo>

#include "link/codec/PortName.h"

namespace korvel::console {

bool PortMap::addMapping(const QString& entry, QString* error) {
    const qsizetype eq = entry.indexOf(u'=');
    bool ok = false;
    // Only text before the first '=' that reads as an integer passes: "=COM3" (eq 0) and "COM3"
    // (eq -1) leave ok false.
    const int number = eq > 0 ? entry.left(eq).toInt(&ok) : -1;
    // A trailing '=' names no device, so "3=" is refused.
    if (!ok || number < 0 || eq == entry.size() - 1) {
        if (error)
            *error = QStringLiteral("--port wants N=DEVICE, got '%1'; %2")
                         .arg(entry, QString::fromLatin1(link::kPortNameForms));
        return false;
    }
    const QString device = entry.mid(eq + 1);
    QString why;
    if (!link::checkPortName(device, &why)) {
        if (error) *error = QStringLiteral("--port %1: %2").arg(entry, why);
        return false;
    }
    // A later entry for the same number replaces the earlier one.
    m_devices[number] = device;
    return true;
}

QString PortMap::deviceFor(int number) const {
    if (auto it = m_devices.find(number); it != m_devices.end()) return it.value();
#ifdef Q_OS_WIN
    return QStringLiteral("COM%1").arg(number);
#else
    // Port numbers count from 1 but device files from 0: number 3 gives /dev/ttyS2.
    return QStringLiteral("/dev/ttyS%1").arg(number - 1);
#endif
}

QStringList PortMap::availablePorts() {
    QStringList lines;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
        QString description = info.description();
        if (!info.manufacturer().isEmpty())
            description += QStringLiteral(" (") + info.manufacturer() + QLatin1Char(')');
        lines << info.systemLocation() + u'\t' + description;
    }
    return lines;
}

}  // namespace korvel::console
