/*
 * Opens the configured port at construction and sends single check requests through the link.
 */
#include "bench/HeadlessLink.h"

#include "link/codec/ReplyValidator.h"

namespace korvel::bench {

HeadlessLink::HeadlessLink(const QString& device) : link(port) {
    port.setPortName(device);
    port.setSettings(QStringLiteral("115200,N,8,1"));
    port.open();
}

bool HeadlessLink::kontrol() {
    link::Request request;
    request.address = kAddress;
    request.payload = QByteArrayLiteral("\x0A");
    request.timeoutMs = timeoutMs;
    const link::Outcome outcome = link.send(request);
    lastResult = outcome.resultCode;
    // lastResult holds the code whether or not the check passes.
    return outcome.ok() && outcome.tag() == 'o';
}

}  // namespace korvel::bench
