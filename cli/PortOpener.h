#pragma once

#include <QString>
#include <memory>

#include "link/port/SerialPort.h"

namespace korvel::cli {

// The one door to a port: opens `name` at `baud`, 8N1. Throws link::RuntimeError
// (PortNumberInvalid, PortUnavailable, PortSettingsRejected) when it cannot.
std::unique_ptr<link::SerialPort> openPort(const QString& name, int baud);

}  // namespace korvel::cli
