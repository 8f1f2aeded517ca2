#pragma once

#include <functional>
#include <memory>

#include "link/port/QtSerialPort.h"
#include "link/port/SerialPort.h"

namespace korvel::link {

// A port opened by its name, as pyserial's serial_for_url: at open() the name picks the
// transport, a serial device (QtSerialPort) or a network port name (a TcpSerialPort, made by
// the maker it is given at the first open() of such a name); every other call goes to the one
// open. Callers never learn which one it is. AnyPort is this with TcpSerialPort built in; a
// program that must not load Qt Network for a serial port passes a maker that loads it.
class PortByName : public SerialPort {
    Q_OBJECT
public:
    // Makes the network transport. Throws RuntimeError (PortUnavailable) when it cannot.
    using NetworkPortMaker = std::function<std::unique_ptr<SerialPort>()>;

    explicit PortByName(NetworkPortMaker makeNetworkPort, QObject* parent = nullptr);

    // The name the next open() opens.
    void setPortName(const QString& name) override;
    // Throws as QtSerialPort::setSettings and TcpSerialPort::setSettings.
    void setSettings(const QString& settings) override;
    // Throws as the open() of the transport the name picks.
    void open() override;
    // Closes the transport last opened; closing a closed port does nothing.
    void close() override;
    bool isOpen() const override { return m_active && m_active->isOpen(); }
    // Throws PortNotOpen, PortIoError.
    void write(QByteArrayView bytes) override;
    // As the open transport's; empty, or nothing done, when closed.
    QByteArray readAll() override;
    void discardInput() override;

private:
    // The network transport, made now if it is not yet, with the name and settings so far.
    SerialPort& network();

    QString m_name;
    QString m_settings;  // the last accepted, for a network transport made after it
    QtSerialPort m_serial;
    NetworkPortMaker m_makeNetworkPort;
    std::unique_ptr<SerialPort> m_network;
    SerialPort* m_active = nullptr;  // the transport last opened
};

}  // namespace korvel::link
