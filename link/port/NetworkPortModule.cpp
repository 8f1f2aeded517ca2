#include "link/port/NetworkPortModule.h"

#include "link/port/TcpSerialPort.h"

// The module's one entry: a new network transport, owned by the caller.
extern "C" Q_DECL_EXPORT korvel::link::SerialPort* korvel_make_network_port() {
    return new korvel::link::TcpSerialPort;
}
