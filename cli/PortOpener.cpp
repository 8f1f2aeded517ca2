#include "cli/PortOpener.h"

#include "link/AnyPort.h"
#include "link/PortMap.h"

namespace korvel::cli {

namespace {

// The port number the name is mapped to; the command line has no numbers of its own. The name
// is a device path or a serial server (tcp://HOST:PORT, rfc2217://HOST:PORT).
constexpr int kPortNumber = 1;

}  // namespace

std::unique_ptr<link::SerialPort> openPort(const QString& name, int baud) {
    link::PortMap map;
    map.map(kPortNumber, name);
    auto port = std::make_unique<link::AnyPort>(map);
    port->setPortNumber(kPortNumber);
    port->setSettings(QStringLiteral("%1,N,8,1").arg(baud));
    port->open();
    return port;
}

}  // namespace korvel::cli
