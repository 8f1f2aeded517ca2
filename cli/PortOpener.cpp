#include "cli/PortOpener.h"

#include "link/PortMap.h"
#include "link/QtSerialPort.h"

namespace korvel::cli {

namespace {

// The port number the device is mapped to; the command line has no numbers of its own.
constexpr int kPortNumber = 1;

}  // namespace

std::unique_ptr<link::SerialPort> openPort(const QString& name, int baud) {
    link::PortMap map;
    map.map(kPortNumber, name);
    auto port = std::make_unique<link::QtSerialPort>(map);
    port->setPortNumber(kPortNumber);
    port->setSettings(QStringLiteral("%1,N,8,1").arg(baud));
    port->open();
    return port;
}

}  // namespace korvel::cli
