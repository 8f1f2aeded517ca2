#include "link/port/PortByName.h"

#include "link/codec/NetPortName.h"
#include "link/port/RuntimeError.h"

namespace korvel::link {

PortByName::PortByName(NetworkPortMaker makeNetworkPort, QObject* parent)
    : SerialPort(parent), m_makeNetworkPort(std::move(makeNetworkPort)) {
    connect(&m_serial, &SerialPort::dataArrived, this, &SerialPort::dataArrived);
    connect(&m_serial, &SerialPort::failed, this, &SerialPort::failed);
}

SerialPort& PortByName::network() {
    if (m_network) return *m_network;
    std::unique_ptr<SerialPort> port = m_makeNetworkPort();
    port->setPortName(m_name);
    if (!m_settings.isNull()) port->setSettings(m_settings);
    connect(port.get(), &SerialPort::dataArrived, this, &SerialPort::dataArrived);
    connect(port.get(), &SerialPort::failed, this, &SerialPort::failed);
    m_network = std::move(port);
    return *m_network;
}

void PortByName::setPortName(const QString& name) {
    m_name = name;
    m_serial.setPortName(name);
    if (m_network) m_network->setPortName(name);
}

void PortByName::setSettings(const QString& settings) {
    // Both keep the settings for their next open(); the open one, last, also applies them now,
    // so a text refused by the first has changed nothing. Both take the same texts: a network
    // transport not made yet gets them when it is.
    SerialPort* serial = &m_serial;
    SerialPort* network = m_network.get();
    if (network && m_active == serial) std::swap(serial, network);
    serial->setSettings(settings);
    if (network) network->setSettings(settings);
    m_settings = settings;
}

void PortByName::open() {
    if (isOpen()) throw RuntimeError(PortAlreadyOpen);
    SerialPort* chosen = looksLikeNetPortName(m_name) ? &network() : &m_serial;
    chosen->open();
    m_active = chosen;
}

void PortByName::close() {
    if (m_active) m_active->close();
}

void PortByName::write(QByteArrayView bytes) {
    if (!m_active) throw RuntimeError(PortNotOpen);
    m_active->write(bytes);
}

QByteArray PortByName::readAll() { return m_active ? m_active->readAll() : QByteArray(); }

void PortByName::discardInput() {
    if (m_active) m_active->discardInput();
}

}  // namespace korvel::link
