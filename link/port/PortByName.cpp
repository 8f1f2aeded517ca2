#include "link/port/AnyPort.h"

#include "link/codec/NetPortName.h"
#include "link/port/RuntimeError.h"

namespace korvel::link {

AnyPort::AnyPort(QObject* parent) : SerialPort(parent) {
    for (SerialPort* port :
         {static_cast<SerialPort*>(&m_serial), static_cast<SerialPort*>(&m_network)}) {
        connect(port, &SerialPort::dataArrived, this, &SerialPort::dataArrived);
        connect(port, &SerialPort::failed, this, &SerialPort::failed);
    }
}

void AnyPort::setPortName(const QString& name) {
    m_name = name;
    m_serial.setPortName(name);
    m_network.setPortName(name);
}

void AnyPort::setSettings(const QString& settings) {
    // Both keep the settings for their next open(); the open one, last, also applies them now,
    // so a text refused by the first has changed nothing.
    SerialPort* serial = &m_serial;
    SerialPort* network = &m_network;
    if (m_active == serial) std::swap(serial, network);
    serial->setSettings(settings);
    network->setSettings(settings);
}

void AnyPort::open() {
    if (isOpen()) throw RuntimeError(PortAlreadyOpen);
    SerialPort* chosen =
        looksLikeNetPortName(m_name) ? static_cast<SerialPort*>(&m_network) : &m_serial;
    chosen->open();
    m_active = chosen;
}

void AnyPort::close() {
    if (m_active) m_active->close();
}

void AnyPort::write(QByteArrayView bytes) {
    if (!m_active) throw RuntimeError(PortNotOpen);
    m_active->write(bytes);
}

QByteArray AnyPort::readAll() { return m_active ? m_active->readAll() : QByteArray(); }

void AnyPort::discardInput() {
    if (m_active) m_active->discardInput();
}

}  // namespace korvel::link
