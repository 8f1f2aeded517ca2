#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QObject>
#include <QString>

namespace korvel::link {

// A serial line, opened by its name. Every failing operation throws RuntimeError with the
// numbers of RuntimeError.h; the receive side is a signal and a read that empties the input.
class SerialPort : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~SerialPort() override = default;

    // The port the next open() opens: a device path (/dev/ttyUSB0) or a network port name
    // (tcp://HOST:PORT, rfc2217://HOST:PORT; see NetPortName.h).
    virtual void setPortName(const QString& name) = 0;
    // Line settings text "speed,parity,data bits,stop bits", e.g. "115200,N,8,1".
    // Throws InvalidPropertyValue for a text that is not of that form.
    virtual void setSettings(const QString& settings) = 0;
    // Throws PortAlreadyOpen, PortNumberInvalid, PortUnavailable or PortSettingsRejected.
    virtual void open() = 0;
    // Closes the port; closing a closed port does nothing.
    virtual void close() = 0;
    virtual bool isOpen() const = 0;
    // Hands the bytes to the device at once, not on a later pass of the event loop.
    // Throws PortNotOpen (nothing written) or PortIoError.
    virtual void write(QByteArrayView bytes) = 0;
    // Every byte received so far, removed from the port; empty when closed.
    virtual QByteArray readAll() = 0;
    // Drops every byte received so far, those the driver holds but readAll() has not seen yet
    // included; does nothing when closed.
    virtual void discardInput() = 0;

signals:
    // At least one byte has arrived.
    void dataArrived();
    // The device failed while open (unplugged, read error); the port has been closed already.
    void failed(int errorNumber);
};

}  // namespace korvel::link
