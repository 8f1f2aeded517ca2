#include "link/port/QtSerialPort.h"

#include <QFileInfo>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#endif

#include "link/codec/LineSettings.h"
#include "link/codec/PortName.h"
#include "link/port/RuntimeError.h"

namespace korvel::link {

namespace {

// When the user may not read and write `device` (as opposed to it being busy or no serial line),
// what to do about it; empty otherwise. Serial devices are open to their group, on Debian
// dialout, so the fix is to join that group.
std::string permissionHint(const QString& device) {
#ifdef Q_OS_UNIX
    const QByteArray path = device.toLocal8Bit();
    if (::access(path.constData(), R_OK | W_OK) == 0 || errno != EACCES) return {};
    struct stat st {};
    const QString group = QFileInfo(device).group();
    if (::stat(path.constData(), &st) == 0 &&
        (st.st_mode & (S_IRGRP | S_IWGRP)) == (S_IRGRP | S_IWGRP) && !group.isEmpty())
        return QStringLiteral(
                   "no permission to open %1: add the user to the %2 group "
                   "(sudo usermod -aG %2 USER), then log in again")
            .arg(device, group)
            .toStdString();
    return QStringLiteral(
               "no permission to open %1: its mode lets no group read and write it; "
               "give it to the dialout group (mode 660), then add the user to the "
               "dialout group")
        .arg(device)
        .toStdString();
#else
    Q_UNUSED(device);
    return {};
#endif
}

// A file that is no serial line (a regular file, a directory, /dev/null) is refused as that,
// rather than as a busy device.
void refuseNonSerial(const QString& device) {
    const QString message = notSerialDevice(device);
    if (!message.isEmpty()) throw RuntimeError(PortUnavailable, message.toStdString());
}

}  // namespace

QtSerialPort::QtSerialPort(QObject* parent) : SerialPort(parent) {
    connect(&m_port, &QSerialPort::readyRead, this, &SerialPort::dataArrived);
    connect(&m_port, &QSerialPort::errorOccurred, this, &QtSerialPort::onError);
}

void QtSerialPort::setSettings(const QString& settings) {
    const auto parsed = parseLineSettings(settings);
    if (!parsed) throw RuntimeError(InvalidPropertyValue);
    using P = LineSettings::Parity;
    using S = LineSettings::StopBits;
    switch (parsed->parity) {
        case P::None:
            m_parity = QSerialPort::NoParity;
            break;
        case P::Even:
            m_parity = QSerialPort::EvenParity;
            break;
        case P::Odd:
            m_parity = QSerialPort::OddParity;
            break;
        case P::Mark:
            m_parity = QSerialPort::MarkParity;
            break;
        case P::Space:
            m_parity = QSerialPort::SpaceParity;
            break;
    }
    switch (parsed->stopBits) {
        case S::One:
            m_stopBits = QSerialPort::OneStop;
            break;
        case S::OneAndHalf:
            m_stopBits = QSerialPort::OneAndHalfStop;
            break;
        case S::Two:
            m_stopBits = QSerialPort::TwoStop;
            break;
    }
    m_baud = parsed->baud;
    m_dataBits = QSerialPort::DataBits(parsed->dataBits);
    if (m_port.isOpen()) applySettings();
}

void QtSerialPort::applySettings() {
    const bool ok = m_port.setBaudRate(m_baud) && m_port.setParity(m_parity) &&
                    m_port.setDataBits(m_dataBits) && m_port.setStopBits(m_stopBits) &&
                    m_port.setFlowControl(QSerialPort::NoFlowControl);
    if (!ok) throw RuntimeError(PortSettingsRejected);
}

void QtSerialPort::open() {
    if (m_port.isOpen()) throw RuntimeError(PortAlreadyOpen);
    const QString& device = m_name;
#ifndef Q_OS_WIN
    if (!QFileInfo::exists(device)) throw RuntimeError(PortNumberInvalid);
#endif
    m_port.setPortName(device);
    if (!m_port.open(QIODevice::ReadWrite)) {
        const auto error = m_port.error();
        m_port.clearError();
        if (error == QSerialPort::DeviceNotFoundError) throw RuntimeError(PortNumberInvalid);
        // Busy and forbidden devices both come back as PermissionError: only the latter carries
        // a detail, the fix for the operator.
        if (error == QSerialPort::PermissionError)
            throw RuntimeError(PortUnavailable, permissionHint(device));
        refuseNonSerial(device);
        throw RuntimeError(PortUnavailable);
    }
    try {
        applySettings();
    } catch (const RuntimeError&) {
        m_port.close();
        refuseNonSerial(device);
        throw;
    }
}

void QtSerialPort::close() {
    if (m_port.isOpen()) m_port.close();
}

void QtSerialPort::write(QByteArrayView bytes) {
    if (!m_port.isOpen()) throw RuntimeError(PortNotOpen);
    bytes = bytes.sliced(writeToDevice(bytes));
    if (bytes.isEmpty()) return;
    const bool queued = m_port.write(bytes.data(), bytes.size()) == bytes.size();
    m_port.flush();
    // A device that has vanished fails the flush, and onError has closed the port by now.
    if (!queued || !m_port.isOpen()) throw RuntimeError(PortIoError);
}

qsizetype QtSerialPort::writeToDevice(QByteArrayView bytes) {
#ifdef Q_OS_UNIX
    // Straight to the descriptor: QSerialPort's own write arms a write notifier that only a later
    // pass of the event loop disarms, two wake-ups and a pass per request for nothing. While
    // bytes from before wait in QSerialPort's queue, they go first: everything takes that way.
    if (m_port.bytesToWrite() > 0) return 0;
    qsizetype sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n =
            ::write(m_port.handle(), bytes.data() + sent, size_t(bytes.size() - sent));
        if (n > 0) {
            sent += n;
        } else if (n < 0 && errno == EAGAIN) {
            break;  // the driver is full: QSerialPort queues the rest
        } else if (n == 0 || errno != EINTR) {
            // The device has vanished, as a failing flush would say.
            m_port.close();
            emit failed(PortIoError);
            throw RuntimeError(PortIoError);
        }
    }
    return sent;
#else
    Q_UNUSED(bytes);
    return 0;
#endif
}

QByteArray QtSerialPort::readAll() {
    // What the read notifier has fetched. Reading only when there is some: QIODevice::readAll()
    // sets up a scratch buffer even when there is nothing.
    if (!m_port.isOpen()) return {};
    const qint64 available = m_port.bytesAvailable();
    return available > 0 ? m_port.read(available) : QByteArray();
}

void QtSerialPort::discardInput() {
    // readAll() sees only what the read notifier has fetched; clear() also flushes the driver.
    if (m_port.isOpen()) m_port.clear(QSerialPort::Input);
}

void QtSerialPort::onError(QSerialPort::SerialPortError error) {
    // Errors while opening are reported by open() itself; only a failure of an open device
    // closes the port here.
    if (error == QSerialPort::NoError || !m_port.isOpen()) return;
    if (error == QSerialPort::TimeoutError) return;
    m_port.clearError();
    if (error == QSerialPort::ResourceError || error == QSerialPort::ReadError ||
        error == QSerialPort::WriteError) {
        m_port.close();
        emit failed(PortIoError);
    }
}

}  // namespace korvel::link
