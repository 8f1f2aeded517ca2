#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

namespace korvel::link {

// Field texts travel as Windows-1254 bytes, one byte per character, and replies come back the
// same way. Characters the code page lacks become '?' (one byte each), so a text never changes
// length on its way to the wire.
QByteArray toWire(const QString& text);
QString fromWire(QByteArrayView bytes);

}  // namespace korvel::link
