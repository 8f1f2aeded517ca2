#pragma once

#include <QString>

#include "link/engine/Link.h"
#include "link/port/AnyPort.h"

namespace korvel::bench {

// The console's port and link without a window, open on `device` (a device path or a network
// name) at 115200,N,8,1;
// requests go to address 150 with a 1000 ms time-out.
class HeadlessLink {
public:
    explicit HeadlessLink(const QString& device);

    // One check request (code 10); true for ResultCode 1000 with tag "o".
    bool kontrol();

    static constexpr int kAddress = 150;
    int timeoutMs = 1000;
    int lastResult = 0;  // ResultCode of the last kontrol()

    link::AnyPort port;
    link::Link link;
};

}  // namespace korvel::bench
