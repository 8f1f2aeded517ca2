#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

namespace korvel::console {

// Maps the window's port numbers ("Com Port") to port names. Numbers given with --port N=DEVICE
// win; any other number N is COM<N> on Windows and /dev/ttyS<N-1> on Linux. DEVICE is a device
// path or a network port name, tcp://HOST:PORT or rfc2217://HOST:PORT (see link/codec/PortName.h).
class PortMap {
public:
    // Parses "N=DEVICE"; returns false (and changes nothing) for a malformed entry or a
    // malformed port name, with *error saying what is wrong, naming the entry and showing the
    // accepted forms.
    bool addMapping(const QString& entry, QString* error = nullptr);
    void map(int number, const QString& device) { m_devices[number] = device; }
    QString deviceFor(int number) const;

    // One line per serial port that exists: device, then its description.
    static QStringList availablePorts();

private:
    QMap<int, QString> m_devices;
};

}  // namespace korvel::console
