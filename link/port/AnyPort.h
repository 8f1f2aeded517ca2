#pragma once

#include "link/port/PortByName.h"

namespace korvel::link {

// A port opened by its name (PortByName), serial devices and network port names alike, with the
// network transport (TcpSerialPort) built in: the port of the console, the gateway and the tests.
class AnyPort : public PortByName {
    Q_OBJECT
public:
    explicit AnyPort(QObject* parent = nullptr);
};

}  // namespace korvel::link
