/*
 * Maps port numbers to device names. A mapping is either given as "N=device" or derived from the
 * platform's naming, and the ports the system reports can be listed.
 */
#include "link/PortMap.h"

#include <QSerialPortInfo>

namespace korvel::link {

bool PortMap::addMapping(const QString& entry) {
    const qsizetype eq = entry.indexOf(u'=');
    // eq <= 0 rejects a missing '=' or an empty number; eq at the end rejects an empty device,
    // e.g. "3=".
    if (eq <= 0 || eq == entry.size() - 1) return false;
    bool ok = false;
    const int number = entry.left(eq).toInt(&ok);
    if (!ok || number < 0) return false;
    // A later entry for the same number replaces the earlier one.
    m_devices[number] = entry.mid(eq + 1);
    return true;
}

QString PortMap::deviceFor(int number) const {
    if (auto it = m_devices.find(number); it != m_devices.end()) return it.value();
#ifdef Q_OS_WIN
    return QStringLiteral("COM%1").arg(number);
#else
    // Numbering starts at 1 here, so port 1 becomes /dev/ttyS0.
    return QStringLiteral("/dev/ttyS%1").arg(number - 1);
#endif
}

QStringList PortMap::availablePorts() {
    QStringList lines;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
        QString description = info.description();
        if (!info.manufacturer().isEmpty()) description += QStringLiteral(" (") + info.manufacturer() + QLatin1Char(')');
        lines << info.systemLocation() + u'\t' + description;
    }
    return lines;
}

}  // namespace korvel::link
