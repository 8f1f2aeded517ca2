/*
 * Builds a PortByName handed loadNetworkPort, names it, sets `baud` as 8N1 (115200 gives
 * "115200,N,8,1") and opens it.
 */
#include "cli/PortOpener.h"

#include "cli/NetworkPortLoader.h"
#include "link/port/PortByName.h"

namespace korvel::cli {

std::unique_ptr<link::SerialPort> openPort(const QString& name, int baud) {
    auto port = std::make_unique<link::PortByName>(&loadNetworkPort);
    port->setPortName(name);
    port->setSettings(QStringLiteral("%1,N,8,1").arg(baud));
    port->open();
    return port;
}

}  // namespace korvel::cli
