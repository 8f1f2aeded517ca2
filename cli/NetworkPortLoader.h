#pragma once

#include <memory>

#include "link/port/SerialPort.h"

namespace korvel::cli {

// A new network transport from the module korvel-netport, loaded at the first call from the
// modules' folder beside the program's (KORVEL_MODULE_PATH from bin/); a serial port never
// loads it, nor Qt Network with it. Throws link::RuntimeError (PortUnavailable) naming the
// module when it cannot be loaded.
std::unique_ptr<link::SerialPort> loadNetworkPort();

}  // namespace korvel::cli
