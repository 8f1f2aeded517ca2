#include "cli/PortOpener.h"

#include "link/port/AnyPort.h"

namespace korvel::cli {

std::unique_ptr<link::SerialPort> openPort(const QString& name, int baud) {
    auto port = std::make_unique<link::AnyPort>();
    port->setPortName(name);
    port->setSettings(QStringLiteral("%1,N,8,1").arg(baud));
    port->open();
    return port;
}

}  // namespace korvel::cli
