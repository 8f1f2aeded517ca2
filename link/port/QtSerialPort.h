#pragma once

#include <QSerialPort>

#include "link/port/SerialPort.h"

namespace korvel::link {

// SerialPort on QSerialPort, for a device path. A device that fails while open
// is closed at its first error, so a vanished device cannot raise an endless stream of errors.
class QtSerialPort : public SerialPort {
    Q_OBJECT
public:
    explicit QtSerialPort(QObject* parent = nullptr);

    void setPortName(const QString& name) override { m_name = name; }
    void setSettings(const QString& settings) override;
    // Throws PortNumberInvalid when no device of that name exists, PortUnavailable (with a
    // detail naming the device) when it is busy, forbidden or no serial device at all.
    void open() override;
    void close() override;
    bool isOpen() const override { return m_port.isOpen(); }
    void write(QByteArrayView bytes) override;
    QByteArray readAll() override;
    void discardInput() override;

private:
    // Writes what the device takes at once, bypassing QSerialPort's queue; returns the number of
    // bytes written. Throws PortIoError (port closed, failed emitted) when the device has gone.
    qsizetype writeToDevice(QByteArrayView bytes);
    void onError(QSerialPort::SerialPortError error);
    void applySettings();

    QSerialPort m_port;
    QString m_name;
    qint32 m_baud = 9600;
    QSerialPort::Parity m_parity = QSerialPort::NoParity;
    QSerialPort::DataBits m_dataBits = QSerialPort::Data8;
    QSerialPort::StopBits m_stopBits = QSerialPort::OneStop;
};

}  // namespace korvel::link
