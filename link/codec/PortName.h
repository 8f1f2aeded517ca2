#pragma once

#include <QString>

namespace korvel::link {

// The forms a port name takes, for the messages that refuse one.
inline constexpr char kPortNameForms[] =
    "a port is a device path (/dev/ttyUSB0), tcp://HOST:PORT or rfc2217://HOST:PORT";

// Whether `name` can name a port at all: not empty and, when it has a scheme, a well-formed
// network port name. Otherwise false, with *error naming the text, what is wrong, and the
// accepted forms. Pure: whether the device exists is for open() to find out.
bool checkPortName(const QString& name, QString* error);

// "PATH is not a serial device: it is a regular file" (a directory, a character device that
// is no serial line, ...) when the file `path` is no serial line; empty when it is a terminal
// line or cannot be examined (missing, no permission: open() reports those). Opens a character
// device briefly.
QString notSerialDevice(const QString& path);
// The same for `path` already open as `fd`.
QString notSerialDevice(const QString& path, int fd);
// Whether an error's detail is such a refusal.
bool isNotSerialDevice(const QString& detail);

}  // namespace korvel::link
