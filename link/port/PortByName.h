#pragma once

#include "link/port/QtSerialPort.h"
#include "link/port/SerialPort.h"
#include "link/port/TcpSerialPort.h"

namespace korvel::link {

// A port opened by its name, as pyserial's serial_for_url: at open() the name picks the
// transport, a serial device (QtSerialPort) or a network port name (TcpSerialPort); every
// other call goes to the one open. Callers never learn which one it is.
class AnyPort : public SerialPort {
    Q_OBJECT
public:
    explicit AnyPort(QObject* parent = nullptr);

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
    QString m_name;
    QtSerialPort m_serial;
    TcpSerialPort m_network;
    SerialPort* m_active = nullptr;  // the transport last opened
};

}  // namespace korvel::link
