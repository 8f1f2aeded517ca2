#pragma once

namespace korvel::link {

// The network transport (TcpSerialPort) built as the module korvel-netport, for a program that
// loads it only when a port name asks for it. Its one entry point, by this name:
//   extern "C" SerialPort* korvel_make_network_port();  // a new transport, owned by the caller
constexpr const char kNetworkPortModule[] = "korvel-netport.so";
constexpr const char kNetworkPortEntry[] = "korvel_make_network_port";

}  // namespace korvel::link
