#pragma once

#include <QByteArrayView>
#include <QString>

#include "gateway/GatewayConfig.h"

namespace korvel::gateway {

struct ConfigParse {
    GatewayConfig config;
    int errorLine = 0;  // 1-based line of the error; 0 when good
    QString error;
    bool ok() const { return error.isEmpty(); }
};

// Reads a gateway INI file: `;` or `#` comment lines, one [gateway] group, one group per bus and
// [BUS.GROUP] groups of a bus's terminals (after the bus), with the keys of the settings table
// (Settings.h). A value in double quotes is taken as written between them; otherwise a `;` or
// `#` at its start or after a space or tab starts a comment. Every key is checked; an unknown
// key, a bad value, a bus without port or addresses, two buses on one port, a terminal group of
// no bus above, without addresses or a list, with an address not on its bus or in another group
// of it, or a setting that would do nothing (ca-file without an mqtts:// broker, discovery
// without a broker) is an error naming its line. Pure.
ConfigParse parseConfig(QByteArrayView text);

}  // namespace korvel::gateway
