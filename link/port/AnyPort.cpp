/*
 * Gives PortByName a maker that builds a TcpSerialPort when first needed.
 */
#include "link/port/AnyPort.h"

#include "link/port/TcpSerialPort.h"

namespace korvel::link {

AnyPort::AnyPort(QObject* parent)
    : PortByName([] { return std::make_unique<TcpSerialPort>(); }, parent) {}

}  // namespace korvel::link
