#pragma once

#include <QString>

#include "link/Link.h"
#include "link/LinkFields.h"
#include "link/QtSerialPort.h"

namespace korvel::bench {

// The console's serial port and link with plain fields instead of a window, open on `device`
// at 115200,N,8,1; "Adres" 150, "Timeout" 1000.
class HeadlessLink {
public:
    explicit HeadlessLink(const QString& device);

    // One "Kontrol" (code 10) through SendCommand; true for ResultCode 1000 with tag "o".
    bool kontrol();

    link::PlainLinkFields fields;
    link::QtSerialPort port;
    link::Link link;
};

}  // namespace korvel::bench
